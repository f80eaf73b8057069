#pragma once
// FFmpeg glue shared by the backends: owning handles for every FFmpeg object
// we create, and the few calls whose shape differs between FFmpeg releases.
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vmm {
namespace video {

struct InputFormatDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct OutputFormatDeleter {
    void operator()(AVFormatContext* context) const {
        if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct BufferRefDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct BufferPoolDeleter {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
/** Owns an option dictionary that FFmpeg calls may replace through `&value`. */
struct Dictionary {
    AVDictionary* value = nullptr;
    Dictionary() = default;
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    ~Dictionary() { av_dict_free(&value); }
};

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

inline std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// Codec lookups return const pointers from FFmpeg 5 on.
#if LIBAVFORMAT_VERSION_MAJOR >= 59
using CodecHandle = const AVCodec*;
using OutputFormatHandle = const AVOutputFormat*;
#else
using CodecHandle = AVCodec*;
using OutputFormatHandle = AVOutputFormat*;
#endif

/**
 * Readies FFmpeg for a backend. Before 4.0 every format and codec had to be
 * registered. A plug-in writes no log of its own: FFmpeg is quietened unless
 * the host has chosen a level.
 */
inline void prepareFfmpeg() {
#if LIBAVFORMAT_VERSION_MAJOR < 58
    av_register_all();
#endif
    // Once per process: FFmpeg's level is a plain global that devices on
    // several threads would otherwise race on.
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_QUIET);
    });
}

namespace detail {
inline SwsContext* initScaler(int width, int height, AVPixelFormat source, int targetWidth, int targetHeight,
                              AVPixelFormat target, int flags, int threads) {
    SwsContext* context = sws_alloc_context();
    if (context == nullptr) return nullptr;
    av_opt_set_int(context, "srcw", width, 0);
    av_opt_set_int(context, "srch", height, 0);
    av_opt_set_int(context, "src_format", source, 0);
    av_opt_set_int(context, "dstw", targetWidth, 0);
    av_opt_set_int(context, "dsth", targetHeight, 0);
    av_opt_set_int(context, "dst_format", target, 0);
    av_opt_set_int(context, "sws_flags", flags, 0);
#if LIBSWSCALE_VERSION_INT >= AV_VERSION_INT(6, 1, 100)
    av_opt_set_int(context, "threads", threads, 0);
#else
    (void)threads;
#endif
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        return nullptr;
    }
    return context;
}
}  // namespace detail

/**
 * A scaler from `width` x `height` pictures in `source` to `targetWidth` x
 * `targetHeight` pictures in `target`, or null when libswscale refuses them. Since
 * libswscale 6.1 it cuts each picture into slices converted on `threads`
 * threads (0: one per core) when driven through `scaleFrame`.
 */
inline SwsContext* makeScaler(int width, int height, AVPixelFormat source, int targetWidth, int targetHeight,
                              AVPixelFormat target, int flags, int threads) {
    SwsContext* single = detail::initScaler(width, height, source, targetWidth, targetHeight, target, flags, 1);
    if (single == nullptr || threads == 1) return single;
    // A threaded scaler whose slice fails to initialise keeps that slice out
    // of its count, and sws_freeContext never frees it (libswscale 6.x). Each
    // slice is initialised as the one-thread scaler is, so only sizes the
    // one-thread scaler took reach the threaded one.
    sws_freeContext(single);
    return detail::initScaler(width, height, source, targetWidth, targetHeight, target, flags, threads);
}

/** The same size on both sides. */
inline SwsContext* makeScaler(int width, int height, AVPixelFormat source, AVPixelFormat target, int flags,
                              int threads) {
    return makeScaler(width, height, source, width, height, target, flags, threads);
}

/** Converts `source` into `target`, whose buffers are allocated; negative on failure. */
inline int scaleFrame(SwsContext* context, AVFrame* target, const AVFrame* source) {
#if LIBSWSCALE_VERSION_INT >= AV_VERSION_INT(6, 1, 100)
    return sws_scale_frame(context, target, source);
#else
    return sws_scale(context, source->data, source->linesize, 0, source->height, target->data, target->linesize);
#endif
}

}  // namespace video
}  // namespace vmm
