// MPEG-4: H.264 in yuv420p, libx264 first, then whatever H.264 encoder opens.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "EncoderFormat.hpp"

namespace vmm {
namespace video {
namespace {

class H264Mp4 final : public FragmentedIsoFormat {
public:
    // Quality 0 asks for the default: CRF 18, visually lossless for x264.
    static constexpr int DEFAULT_CRF = 18;

    const char* muxer() const override { return "mp4"; }
    const char16_t* frameType() const override { return u"PlanarRow8"; }
    std::vector<std::string> encoders() const override {
        return {"libx264", "h264_nvenc", "h264_qsv", "h264_vaapi", "h264_v4l2m2m", "h264_omx"};
    }
    AVPixelFormat pixelFormat(const RowFrame&, const std::string& encoder) const override {
        return encoder == "h264_qsv" ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    }
    bool needsEvenSize() const override { return true; }
    void configure(AVCodecContext* context, const std::string& encoder, const WriterSettings& settings,
                   AVDictionary** options) const override {
        // The scaler converts RGB with the BT.601 matrix into limited range; say so.
        context->colorspace = AVCOL_SPC_SMPTE170M;
        context->color_range = AVCOL_RANGE_MPEG;
        if (encoder == "libx264") {
            // Quality 100 is CRF 0, quality 1 about CRF 51.
            const int crf = settings.quality > 0
                                ? std::clamp(static_cast<int>(std::lround(51 * (100 - std::min(settings.quality, 100.0)) / 100)), 0, 51)
                                : DEFAULT_CRF;
            av_dict_set_int(options, "crf", crf, 0);
        }
    }
};

}  // namespace

std::unique_ptr<EncoderFormat> makeMp4Format() { return std::make_unique<H264Mp4>(); }

}  // namespace video
}  // namespace vmm
