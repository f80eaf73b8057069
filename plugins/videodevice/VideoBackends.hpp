#pragma once
// What the device expects of a file backend, and the table that picks one
// from a file name's extension.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pellorplugin/Plugin.hpp"
#include "vennet/DataTypes.hpp"

namespace vmm {
namespace video {

// Keys of the video error table that the backends report.
namespace keys {
inline const char* const invalidFileName = "invalidFileName";
inline const char* const invalidCharInFileName = "invalidCharInFileName";
inline const char* const invalidFrameRate = "invalidFrameRate";
inline const char* const couldNotOpenFile = "couldNotOpenFile";
inline const char* const couldNotInitFile = "couldNotInitFile";
inline const char* const couldNotWriteFrame = "couldNotWriteFrame";
inline const char* const invalidInputs = "invalidInputs";
inline const char* const unexpectedError = "unexpectedError";
}  // namespace keys

/** What a reading backend learned of the file; a negative number or empty text is unknown. */
struct StreamInfo {
    double width = -1;
    double height = -1;
    double bands = -1;
    VideoDataType dataType = VIDEO_INVALID;
    double frameRate = -1;
    double numberOfFrames = -1;
    bool numberOfFramesExact = false;
    /** Clockwise quarter turn (0, 90, 180, 270) the frames got to come out upright; width and height are upright. */
    int rotation = 0;
    double duration = -1;
    std::string fileFormat;
    std::string codec;
};

/** Decodes one file. Throws `pellorplugin::PluginError` with a video key on failure. */
class VideoReaderBackend {
public:
    virtual ~VideoReaderBackend() = default;
    virtual const StreamInfo& info() const = 0;
    /** Goes back to the first frame. */
    virtual void restart() = 0;
    /**
     * The next `next()` gives frame `frame`, counted in presentation order
     * from 0 as a full read gives them; past the last frame it gives null.
     */
    virtual void seekFrame(std::uint64_t frame) = 0;
    /** The next `next()` gives the frame shown at `seconds` (frame times as the records carry them). */
    virtual void seekTime(double seconds) = 0;
    /**
     * The next frame as an owned video input record, or null at the end.
     * Past the five entries of the reader's layout, entry 5 is the frame's
     * presentation time in seconds from the stream's start (a double, NaN
     * when the file gives none) and entry 6 its index (a double).
     */
    virtual pellorplugin::Record* next() = 0;
    /**
     * As `next`, and the frame may be converted straight into `target` (the
     * host's, `bytes` long): the record then refers to it (entry 0 a
     * `const unsigned char*`, which releasing the record leaves alone).
     * By default the frame's own block, as `next`.
     */
    virtual pellorplugin::Record* nextInto(unsigned char* target, std::size_t bytes) {
        (void)target;
        (void)bytes;
        return next();
    }
    /**
     * A block of `bytes` that held an earlier frame, which the host has
     * given back: a backend may fill it with a later frame instead of a new
     * one. By default it is freed.
     */
    virtual void reuseBlock(std::unique_ptr<unsigned char[]> block, std::size_t bytes) {
        (void)block;
        (void)bytes;
    }
};

/** A frame as the device receives it from the filter: planes stored row by row. */
struct RowFrame {
    /// plane b, row r, column c at element c + width * (r + height * b); for the frame type
    /// "PackedRowBGR8", pixel (r, c) at bytes 3 * (c + width * r), B, G, R (one band: c + width * r)
    const unsigned char* data = nullptr;
    std::size_t height = 0;
    std::size_t width = 0;
    std::size_t bands = 0;  ///< 1 or 3 (R, G, B)
    VideoDataType type = VIDEO_INVALID;
};

struct WriterSettings {
    double frameRate = 0;
    double quality = 0;           ///< 0 to 100; 0 picks the format's default
    double compressionRatio = 0;  ///< lossy Motion JPEG 2000 only; 0 picks the default
    bool lossy = false;
};

/** Encodes one file. Throws `pellorplugin::PluginError` with a video key on failure. */
class VideoWriterBackend {
public:
    virtual ~VideoWriterBackend() = default;
    /** The frame type the filter is asked for (a name of plugins/README.md). */
    virtual const char16_t* expectedFrameType() const = 0;
    virtual void open(const WriterSettings& settings) = 0;
    virtual void write(const RowFrame& frame) = 0;
    /** Flushes the encoder and finalises the file. */
    virtual void close() = 0;
};

/** `stopRequested`, when given, ends the reader's blocking reads once it answers true. */
std::unique_ptr<VideoReaderBackend> openVideoReader(const std::string& path, bool useHardware,
                                                    std::function<bool()> stopRequested = {});
/** `fileFormat` is the init option "FileFormat" ("MotionJpeg" or empty). */
std::unique_ptr<VideoWriterBackend> makeVideoWriter(const std::string& path, const std::u16string& fileFormat);

}  // namespace video
}  // namespace vmm
