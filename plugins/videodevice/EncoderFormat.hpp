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
    /** Options for the muxer's header. */
    virtual void muxerOptions(AVDictionary** /*options*/) const {}
    /**
     * Seconds of frames in each fragment of a fragmented file; 0 when the
     * muxer lays the file out itself. The writer cuts a fragment at the first
     * frame past this at which every frame before it in display order is
     * written, and only whole fragments stay in the file.
     */
    virtual double fragmentSeconds() const { return 0; }
};

/**
 * ISO media (MPEG-4, Motion JPEG 2000) written as fragments: the index of an
 * unfragmented movie is written at close, so a file cut short (a full disk, a
 * crash) would hold no readable frame; each fragment carries its own index.
 */
class FragmentedIsoFormat : public EncoderFormat {
public:
    // About a second per fragment costs 0.02 % at 1280x720 H.264 (9 % at
    // 64x48); one per frame cost 3 % (290 % at 64x48). A full disk loses up
    // to that second.
    static constexpr double FRAGMENT_SECONDS = 1;

    void muxerOptions(AVDictionary** options) const override {
        // frag_custom: the writer cuts the fragments. delay_moov: the header
        // waits for the first fragment, so its edit list still hides the
        // B-frame delay and the movie starts at zero.
        av_dict_set(options, "movflags", "frag_custom+delay_moov+default_base_moof", 0);
    }
    double fragmentSeconds() const override { return FRAGMENT_SECONDS; }
};

std::unique_ptr<EncoderFormat> makeAviFormat(bool motionJpeg);
std::unique_ptr<EncoderFormat> makeMp4Format();
std::unique_ptr<EncoderFormat> makeMj2Format();

std::unique_ptr<VideoWriterBackend> makeFfmpegVideoWriter(const std::string& path, std::unique_ptr<EncoderFormat> format);
/** `stopRequested`, when given, ends FFmpeg's blocking reads once it answers true. */
std::unique_ptr<VideoReaderBackend> makeFfmpegVideoReader(const std::string& path, bool useHardware,
                                                          std::function<bool()> stopRequested = {});

/** The frame rate as FFmpeg's rational: integers and the NTSC rates (29.97 ...) exactly. */
AVRational exactFrameRate(double framesPerSecond);

}  // namespace video
}  // namespace vmm
