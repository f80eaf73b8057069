#pragma once
// One output format (container plus codec) for the FFmpeg writer. Each
// format lives in its own file; FfmpegVideoWriter.cpp does the encoding and
// muxing that they share.
#include <memory>
#include <string>
#include <vector>

#include "FfmpegCompat.hpp"
#include "VideoBackends.hpp"

namespace vmm {
namespace video {

class EncoderFormat {
public:
    virtual ~EncoderFormat() = default;
    /** FFmpeg muxer name. */
    virtual const char* muxer() const = 0;
    /** Major brand for ISO media muxers; null for the muxer's own. */
    virtual const char* brand() const { return nullptr; }
    /** Frame type the device asks the filter for (see plugins/README.md). */
    virtual const char16_t* frameType() const = 0;
    /** Encoder names, best first; the writer takes the first that opens. */
    virtual std::vector<std::string> encoders() const = 0;
    /** The encoder's pixel format for frames like `first`. */
    virtual AVPixelFormat pixelFormat(const RowFrame& first, const std::string& encoder) const = 0;
    /** True when the pixel format needs an even width and height (4:2:0 chroma). */
    virtual bool needsEvenSize() const { return false; }
    /** Threads of the scaler that converts frames for the encoder (0: one per core). */
    virtual int scalerThreads() const { return 0; }
    /**
     * Sets rate control, colour tags and private options on `context`, whose
     * size, pixel format and time base are already set.
     */
    virtual void configure(AVCodecContext* context, const std::string& encoder, const WriterSettings& settings,
                           AVDictionary** options) const = 0;
    /** Per-frame settings (for example a fixed quantiser). */
    virtual void prepareFrame(const AVCodecContext* /*context*/, AVFrame* /*frame*/) const {}
};

std::unique_ptr<EncoderFormat> makeAviFormat(bool motionJpeg);
std::unique_ptr<EncoderFormat> makeMp4Format();
std::unique_ptr<EncoderFormat> makeMj2Format();

std::unique_ptr<VideoWriterBackend> makeFfmpegVideoWriter(const std::string& path, std::unique_ptr<EncoderFormat> format);
std::unique_ptr<VideoReaderBackend> makeFfmpegVideoReader(const std::string& path, bool useHardware);

/** The frame rate as FFmpeg's rational: integers and the NTSC rates (29.97 ...) exactly. */
AVRational exactFrameRate(double framesPerSecond);

}  // namespace video
}  // namespace vmm
