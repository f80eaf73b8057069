// AVI: uncompressed RGB24 (or 8-bit gray for one band), or Motion JPEG.
#include <algorithm>
#include <cmath>
#include <memory>

#include "EncoderFormat.hpp"

namespace vmm {
namespace video {
namespace {

class UncompressedAvi final : public EncoderFormat {
public:
    const char* muxer() const override { return "avi"; }
    // The filter packs the pixels in its pass from columns to rows: they go to the file as they come.
    const char16_t* frameType() const override { return u"PackedRowBGR8"; }
    std::vector<std::string> encoders() const override { return {"rawvideo"}; }
    AVPixelFormat pixelFormat(const RowFrame& first, const std::string&) const override {
        // BGR24 is what uncompressed RGB means in an AVI; one band stays gray ('Y800').
        return first.bands == 1 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR24;
    }
    void configure(AVCodecContext*, const std::string&, const WriterSettings&, AVDictionary**) const override {}
};

class MotionJpegAvi final : public EncoderFormat {
public:
    // Quality 0 asks for the default, high enough that frames look like their source.
    static constexpr double DEFAULT_QUALITY = 90;

    const char* muxer() const override { return "avi"; }
    const char16_t* frameType() const override { return u"PlanarRow8"; }
    std::vector<std::string> encoders() const override { return {"mjpeg"}; }
    AVPixelFormat pixelFormat(const RowFrame&, const std::string&) const override { return AV_PIX_FMT_YUVJ420P; }
    // The encoder's slice threads keep the cores busy; two conversion threads
    // beside them keep pace and cost about a seventh less CPU than one per core.
    int scalerThreads() const override { return 2; }
    void configure(AVCodecContext* context, const std::string&, const WriterSettings& settings,
                   AVDictionary**) const override {
        const double quality = settings.quality > 0 ? std::min(settings.quality, 100.0) : DEFAULT_QUALITY;
        // Quality 100 is quantiser 1 (finest), quality 1 about 31 (coarsest).
        const int qscale = std::clamp(static_cast<int>(std::lround(1 + (100 - quality) * 30 / 100)), 1, 31);
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = qscale * FF_QP2LAMBDA;
        context->color_range = AVCOL_RANGE_JPEG;
        context->colorspace = AVCOL_SPC_BT470BG;
    }
    void prepareFrame(const AVCodecContext* context, AVFrame* frame) const override {
        frame->quality = context->global_quality;
    }
};

}  // namespace

std::unique_ptr<EncoderFormat> makeAviFormat(bool motionJpeg) {
    if (motionJpeg) return std::make_unique<MotionJpegAvi>();
    return std::make_unique<UncompressedAvi>();
}

}  // namespace video
}  // namespace vmm
