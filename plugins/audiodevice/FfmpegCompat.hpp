#pragma once
// The FFmpeg API differences that only the audio backend meets (channel
// layouts, the encoder's rates); what both devices share is vmmff/Ffmpeg.hpp.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/version.h>
}

namespace vmmaudiodevice {
namespace ffcompat {

// The AVChannelLayout API arrived in libavutil 57.28 and replaced the
// channels / channel_layout fields, which FFmpeg 7 removed.
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 28, 100)
#  define VMM_FF_CH_LAYOUT 1
#else
#  define VMM_FF_CH_LAYOUT 0
#endif

inline int channels(const AVCodecParameters* par) {
#if VMM_FF_CH_LAYOUT
    return par->ch_layout.nb_channels;
#else
    return par->channels;
#endif
}

inline int channels(const AVCodecContext* ctx) {
#if VMM_FF_CH_LAYOUT
    return ctx->ch_layout.nb_channels;
#else
    return ctx->channels;
#endif
}

inline int channels(const AVFrame* frame) {
#if VMM_FF_CH_LAYOUT
    return frame->ch_layout.nb_channels;
#else
    return frame->channels;
#endif
}

/** Sets the default layout for `count` channels on an encoder and a frame. */
inline void setDefaultLayout(AVCodecContext* ctx, int count) {
#if VMM_FF_CH_LAYOUT
    av_channel_layout_uninit(&ctx->ch_layout);
    av_channel_layout_default(&ctx->ch_layout, count);
#else
    ctx->channels = count;
    ctx->channel_layout = static_cast<uint64_t>(av_get_default_channel_layout(count));
#endif
}

/** Sets the default layout for `count` channels on a stream's parameters. */
inline void setDefaultLayout(AVCodecParameters* par, int count) {
#if VMM_FF_CH_LAYOUT
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, count);
#else
    par->channels = count;
    par->channel_layout = static_cast<uint64_t>(av_get_default_channel_layout(count));
#endif
}

inline int copyLayout(AVFrame* frame, const AVCodecContext* ctx) {
#if VMM_FF_CH_LAYOUT
    return av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
#else
    frame->channels = ctx->channels;
    frame->channel_layout = ctx->channel_layout;
    return 0;
#endif
}

// The encoder's rates from its AVCodec field, which FFmpeg 7.1 deprecates
// for avcodec_get_supported_config; the FFmpeg we build with (5.1) has the
// field only.
inline const int* supportedSampleRates(const AVCodec* codec) { return codec->supported_samplerates; }

}  // namespace ffcompat
}  // namespace vmmaudiodevice
