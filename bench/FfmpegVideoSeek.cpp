// Peer: seeks accurately with FFmpeg's libraries, as a careful host does:
// the demuxer goes to the key frame before the target's timestamp (frame i of
// a constant-rate file is at start + i / rate), the decoder runs forward to
// the frame at that timestamp, and that frame is converted into our planes.
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "BenchCommon.hpp"

// Jumps to a repeatable series of frame numbers and, for each, decodes forward from a key frame
// until the wanted timestamp is reached, then converts that one picture and adds it to the
// checksum. Decoder, scaler and buffers are set up once and reused, so each target has to clear
// the decoder after moving the demuxer. A target that yields no frame ends the program with an
// error, so a printed result covers every seek.
int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    if (argc != 3) bench::fail("usage: ffmpeg_video_seek FILE SEEKS");
    const std::size_t seeks = bench::parseCount(argv[2]);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[1], nullptr, nullptr) < 0) bench::fail("cannot open");
    if (avformat_find_stream_info(format, nullptr) < 0) bench::fail("no stream info");
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0) bench::fail("no video stream");
    AVStream* stream = format->streams[index];
    // Both are needed: the frame count bounds the random targets, and the rate turns a frame
    // number into a timestamp.
    if (stream->nb_frames <= 0 || stream->avg_frame_rate.num <= 0) bench::fail("no frame count or rate");
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, stream->codecpar);
    dec->pkt_timebase = stream->time_base;
    dec->thread_count = 0;
    dec->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(dec, codec, nullptr) < 0) bench::fail("cannot open decoder");
    const std::size_t w = static_cast<std::size_t>(dec->width), h = static_cast<std::size_t>(dec->height);
    std::vector<unsigned char> rgb(w * h * 3), out(w * h * 3);
    SwsContext* sws = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Some streams do not begin at timestamp 0; without this offset the targets would land too
    // early.
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    std::uint64_t frames = 0, sum = 0;
    for (const std::uint64_t target : bench::seekTargets(static_cast<std::uint64_t>(stream->nb_frames), seeks)) {
        // The frame number is counted in units of one frame duration and rescaled to the stream's
        // time base. At 30 frames a second and a time base of 1/15360, target 45 becomes 45 * 512
        // = 23040, plus start.
        const std::int64_t ts =
            start + av_rescale_q(static_cast<std::int64_t>(target), av_inv_q(stream->avg_frame_rate), stream->time_base);
        if (av_seek_frame(format, index, ts, AVSEEK_FLAG_BACKWARD) < 0) bench::fail("cannot seek");
        // Drops frames and references left from the previous position, and also ends a drain, so
        // the decoder takes packets again.
        avcodec_flush_buffers(dec);
        bool found = false, flushed = false;
        while (!found) {
            int rc = avcodec_receive_frame(dec, frame);
            if (rc == 0) {
                // Frames between the key frame and the target must be decoded as references but
                // are dropped before the costly conversion. If no frame has exactly this
                // timestamp, the first later one is taken.
                if (frame->best_effort_timestamp < ts) {
                    av_frame_unref(frame);
                    continue;
                }
                sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                           frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr,
                                           nullptr, nullptr);
                uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
                int dstStride[4] = {static_cast<int>(w * 3), 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                for (std::size_t r = 0; r < h; ++r) {
                    const unsigned char* in = rgb.data() + r * w * 3;
                    // With h = 2 and w = 4, blue of row 1, column 3 goes to 1 + 2 * (3 + 4 * 2) =
                    // 23, the last of the 24 bytes.
                    for (std::size_t c = 0; c < w; ++c)
                        for (std::size_t b = 0; b < 3; ++b) out[r + h * (c + w * b)] = in[3 * c + b];
                }
                sum += bench::frameChecksum(out.data(), out.size());
                ++frames;
                av_frame_unref(frame);
                found = true;
                continue;
            }
            if (rc == AVERROR_EOF) break;
            if (rc != AVERROR(EAGAIN)) bench::fail("decoding failed");
            if (flushed) break;
            rc = av_read_frame(format, packet);
            if (rc < 0) {
                // A target near the end may still be inside the decoder when the packets run out;
                // draining brings it out.
                avcodec_send_packet(dec, nullptr);
                flushed = true;
                continue;
            }
            if (packet->stream_index == index) avcodec_send_packet(dec, packet);
            av_packet_unref(packet);
        }
        // Reached when the stream ended before a frame at or after the timestamp came out.
        if (!found) bench::fail("no frame " + std::to_string(target));
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&format);
    bench::report("ffmpeg_video_seek", frames, sum);
    return 0;
}
