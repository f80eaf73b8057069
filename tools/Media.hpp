#pragma once
// The library's readers and writers as the commands use them: the file's
// properties first, then blocks or frames in the layouts the tool needs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vennet/multimedia.hpp>

#include "Support.hpp"

namespace vmm {

/** Extensions the writers can make, by medium. mp4 is both. */
bool isAudioOutputExtension(const std::string& ext);
bool isVideoOutputExtension(const std::string& ext);

class AudioInput {
public:
    AudioInput(const std::string& path, const Plugins& plugins);
    ~AudioInput();

    /** Up to `frames` samples per channel, interleaved, into `block`; 0 at the end. */
    std::size_t read(std::vector<unsigned char>& block, std::size_t frames);
    /** The next read starts at sample `sample` (per channel). */
    void seek(std::uint64_t sample);
    void close();

    vennet::multimedia::AudioProperties properties;
    AudioDataType type;
    std::size_t channels;
    std::size_t sampleBytes;
    double sampleRate;

private:
    std::unique_ptr<vennet::multimedia::fmmfb2audioreader> reader;
};

class VideoInput {
public:
    VideoInput(const std::string& path, const Plugins& plugins);
    /**
     * Opened at frame `index`, or at the frame shown at `*seconds` when that
     * is given: the open decodes from the target's key frame only, not
     * frame 0 first as an open and a seek would.
     */
    VideoInput(const std::string& path, const Plugins& plugins, std::uint64_t index, std::optional<double> seconds);
    ~VideoInput();

    /** The next frame (column-major planes) into `frame`; false at the end. */
    bool read(std::vector<unsigned char>& frame);
    /** The next read gives frame `index`, counted from 0 in presentation order. */
    void seek(std::uint64_t index);
    /** The next read gives the frame shown at `seconds`. */
    void seekTime(double seconds);
    /** Index of the frame the next read gives. */
    std::uint64_t tell() const;
    /** Time in seconds of the frame last read; NaN when unknown. */
    double frameTime() const;
    bool atEnd();
    void close();

    vennet::multimedia::VideoProperties properties;
    std::size_t width, height, bands, elementSize;
    VideoDataType type;
    std::size_t frameBytes() const { return width * height * bands * elementSize; }

private:
    void describe(const std::string& path);

    std::unique_ptr<vennet::multimedia::fmmfb2videoreader> reader;
};

struct AudioOutputSettings {
    std::optional<AudioDataType> fileType;  ///< --type / --bits
    std::optional<double> bitRate;          ///< MPEG-4 audio, bits per second
    std::optional<double> quality;          ///< OGG, 0 to 1
};

/** An open writer for planar samples of `inputType`. */
std::unique_ptr<vennet::multimedia::tmmfb2audiowriter> openAudioWriter(
    const std::string& path, const Plugins& plugins, double sampleRate, std::size_t channels,
    AudioDataType inputType, const AudioOutputSettings& settings);

struct VideoOutputSettings {
    double frameRate = 0;
    std::size_t quality = 0;           ///< 1 to 100; 0 leaves it to the device
    std::size_t compressionRatio = 0;  ///< lossy .mj2; 0 leaves it to the device
    bool lossy = false;  ///< .mj2 only
    bool mjpeg = false;  ///< .avi only
};

/** An open writer for (height, width, bands) column-major frames of `type`. */
std::unique_ptr<vennet::multimedia::tmmfb2videowriter> openVideoWriter(
    const std::string& path, const Plugins& plugins, std::size_t width, std::size_t height,
    std::size_t bands, VideoDataType type, const VideoOutputSettings& settings);

/** Writes one reader-layout frame: the planes lie one after the other. */
void writeFrame(vennet::multimedia::tmmfb2videowriter& writer, const unsigned char* frame,
                std::size_t width, std::size_t height, std::size_t bands, std::size_t elementSize);

}  // namespace vmm
