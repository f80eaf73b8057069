#pragma once
// FFmpeg glue shared by the devices: owning handles for the FFmpeg objects
// they create, error text, log quieting, and the few types whose shape
// differs between FFmpeg releases.
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace vmmff {

struct InputFormatDeleter {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct OutputFormatDeleter {
    void operator()(AVFormatContext* context) const noexcept {
        if (context->pb != nullptr && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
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

/** FFmpeg's words for an error code. */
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
 * Readies FFmpeg before a file is opened. Before 4.0 every format and codec
 * had to be registered. A plug-in writes no log of its own: FFmpeg is
 * quietened unless the host has chosen a level (its default is AV_LOG_INFO).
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

}  // namespace vmmff
