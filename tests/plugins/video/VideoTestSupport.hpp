#pragma once
// Helpers of the video plug-in tests: loading the plug-ins just built, option
// maps, media made and checked with ffmpeg / ffprobe, frame comparisons.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "pellorplugin/sdk.hpp"
#include "support/OptionMaps.hpp"
#include "support/Shell.hpp"
#include "vennet/DataTypes.hpp"

namespace videotest {

/** An object made by a plug-in; the plug-in's library stays loaded for the whole run. */
template <class Interface>
using PluginPtr = std::shared_ptr<Interface>;

PluginPtr<pellorplugin::IDevice> makeDevice();
PluginPtr<pellorplugin::IConverter> makeConverter();
PluginPtr<pellorplugin::IFilter> makeFilter();

std::string pluginPath(const std::string& name);

using vmmtest::Options;

/** Init results: the receiver deletes every value. */
struct Results {
    pellorplugin::OptionMap map;
    Results() = default;
    Results(const Results&) = delete;
    Results& operator=(const Results&) = delete;
    ~Results();
    template <class T>
    std::optional<T> get(const std::string& key) const {
        return pellorplugin::findOption<T>(map, key);
    }
};

/** A frame as the device delivers it: planes stored column by column. */
struct Frame {
    std::vector<unsigned char> data;
    std::size_t height = 0;
    std::size_t width = 0;
    std::size_t bands = 0;
    VideoDataType type = VIDEO_INVALID;
    double time = -1;   ///< presentation time in seconds, as the device gives it
    double index = -1;  ///< place in presentation order
};

/** A fresh folder for the test's files, removed at exit. */
const std::string& tempDir();
std::string tempPath(const std::string& name);

/** Runs a shell command; true when it exits with 0. */
bool run(const std::string& command);
using vmmtest::ffmpegHasEncoder;
std::string quote(const std::string& path);

/** ffprobe's view of the first video stream, with frames counted by decoding. */
std::map<std::string, std::string> probe(const std::string& file);

/**
 * ffmpeg's own decode of every frame (no frame dropped or doubled) in
 * `pixelFormat` ("rgb24", "gbrp", "gray", "rgb48le", "gray16le"), turned into our
 * layout: planes stored column by column.
 */
std::vector<Frame> referenceFrames(const std::string& file, const std::string& pixelFormat, std::size_t width,
                                   std::size_t height);

struct ReadOutcome {
    bool initOk = false;
    bool openOk = false;
    bool produceOk = true;
    std::string error;  ///< identifier of the first failure
    std::vector<Frame> frames;
};
/** Reads every frame through the device; each record released through the converter. */
ReadOutcome readAll(const std::string& file, bool useHardware = false, Results* results = nullptr);

/** Checks an input record's layout and copies it out. */
Frame copyRecord(const pellorplugin::Record& record);

/** The writer's side of one file: frames in its layout, the options the writer derives. */
struct WriteJob {
    std::string file;
    std::u16string fileFormat;
    std::u16string inputFrameType = u"RawPlanarColumn";
    std::u16string outputDataType = u"invalid";
    double frameRate = 25;
    double quality = 0;
    double compressionRatio = 0;
    bool lossy = false;
    std::size_t width = 0;
    std::size_t height = 0;
    VideoDataType type = VIDEO_UINT8;
    FourCCType fourcc = FOURCC_RAW_3_PLANES;
    std::vector<std::vector<std::vector<unsigned char>>> frames;  ///< frame, plane, bytes (column by column)
};
/** Writes through filter and device as a channel would; empty on success, else the failure's identifier. */
std::string writeAll(const WriteJob& job);

/** Smooth test picture, intensity in [0, 1] of element (r, c, band b) in frame k. */
double pattern(std::size_t r, std::size_t c, std::size_t b, std::size_t k);
/** `count` frames of the pattern as uint8 (or uint16) column planes. */
std::vector<std::vector<std::vector<unsigned char>>> patternFrames(std::size_t count, std::size_t height, std::size_t width,
                                                                   std::size_t bands, VideoDataType type);
/** Concatenates a frame's planes, the device's input-record layout. */
std::vector<unsigned char> joinPlanes(const std::vector<std::vector<unsigned char>>& planes);

/** Peak signal-to-noise ratio of two 8-bit buffers of equal size, in dB. */
double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

}  // namespace videotest
