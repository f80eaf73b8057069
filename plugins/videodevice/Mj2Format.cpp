// Motion JPEG 2000: OpenJPEG (through FFmpeg's libopenjpeg wrapper) in an ISO
// media file of brand 'mjp2'; lossless with the reversible 5/3 wavelet unless
// asked for lossy, then the 9/7 wavelet at the compression ratio.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "EncoderFormat.hpp"

namespace vmm {
namespace video {
namespace {

class MotionJpeg2000 final : public FragmentedIsoFormat {
public:
    static constexpr double DEFAULT_COMPRESSION_RATIO = 10;
    static constexpr int MAX_RESOLUTIONS = 6;

    const char* muxer() const override { return "mov"; }
    const char* brand() const override { return "mjp2"; }
    const char16_t* frameType() const override { return u"PlanarRow"; }
    std::vector<std::string> encoders() const override { return {"libopenjpeg", "jpeg2000"}; }
    AVPixelFormat pixelFormat(const RowFrame& first, const std::string& encoder) const override {
        const bool wide = first.type == VIDEO_UINT16 || first.type == VIDEO_INT16;
        if (first.bands == 1) return wide ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8;
        // FFmpeg's own encoder has no planar RGB.
        if (encoder == "jpeg2000") return wide ? AV_PIX_FMT_RGB48 : AV_PIX_FMT_RGB24;
        return wide ? AV_PIX_FMT_GBRP16 : AV_PIX_FMT_GBRP;
    }
    void configure(AVCodecContext* context, const std::string& encoder, const WriterSettings& settings,
                   AVDictionary** options) const override {
        if (encoder == "jpeg2000") {
            av_dict_set(options, "pred", settings.lossy ? "dwt97int" : "dwt53", 0);
            return;
        }
        // Every resolution level halves the picture; tiny frames allow fewer.
        int resolutions = 1;
        for (int side = std::min(context->width, context->height); side >= 2 && resolutions < MAX_RESOLUTIONS; side /= 2)
            ++resolutions;
        av_dict_set_int(options, "numresolution", resolutions, 0);
        if (settings.lossy) {
            const double ratio = settings.compressionRatio > 1 ? settings.compressionRatio : DEFAULT_COMPRESSION_RATIO;
            // The wrapper asks OpenJPEG for a rate of twice the compression level.
            context->compression_level = std::max(1, static_cast<int>(std::lround(ratio / 2)));
            av_dict_set_int(options, "irreversible", 1, 0);
        } else {
            context->compression_level = 0;  // rate 0: every bit kept
            av_dict_set_int(options, "irreversible", 0, 0);
        }
    }
};

}  // namespace

std::unique_ptr<EncoderFormat> makeMj2Format() { return std::make_unique<MotionJpeg2000>(); }

}  // namespace video
}  // namespace vmm
