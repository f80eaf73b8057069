#pragma once
// The video backends' FFmpeg glue: what both devices use comes from
// vmmff/Ffmpeg.hpp; here the scaler and the buffer handles, which only video
// needs.
#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "vmmff/Ffmpeg.hpp"

namespace vmm {
namespace video {

// What both devices share, under the names the video backends use.
using vmmff::CodecContextPtr;
using vmmff::CodecHandle;
using vmmff::Dictionary;
using vmmff::errorText;
using vmmff::FramePtr;
using vmmff::InputFormatPtr;
using vmmff::OutputFormatHandle;
using vmmff::OutputFormatPtr;
using vmmff::PacketPtr;
using vmmff::prepareFfmpeg;

struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct BufferRefDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct BufferPoolDeleter {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, BufferRefDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

/** The stream's display matrix (nine 16.16 and 2.30 fixed-point numbers), or null when it has none. */
inline const std::int32_t* displayMatrixOf(const AVStream* stream) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVPacketSideData* side = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                           stream->codecpar->nb_coded_side_data,
                                                           AV_PKT_DATA_DISPLAYMATRIX);
    if (side == nullptr || side->size < 9 * sizeof(std::int32_t)) return nullptr;
    return reinterpret_cast<const std::int32_t*>(side->data);
#else
    size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data == nullptr || size < 9 * sizeof(std::int32_t)) return nullptr;
    return reinterpret_cast<const std::int32_t*>(data);
#endif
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
