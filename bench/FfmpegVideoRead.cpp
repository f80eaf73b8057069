// Peer: decodes every frame with FFmpeg's libraries, frame threads on every
// core, and converts it as a host would: "planar" turns the scaler's packed
// RGB rows into our column-major planes (element (r, c, b) at
// r + h * (c + w * b)); "packed" stops at packed RGB rows.
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "BenchCommon.hpp"

// Decodes a video stream to its end, converts each frame to RGB and adds a sparse checksum of the
// result to a running sum. The decoder is asked for a frame first and fed a packet only on EAGAIN;
// a null packet at the end drains the frames it still holds. Both modes go through the same packed
// RGB buffer, and "planar" adds the reordering into a second one, so the two runs differ by the
// cost of that step.
int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);  // quiet, as our plug-ins keep FFmpeg
    if (argc != 3) bench::fail("usage: ffmpeg_video_read FILE planar|packed");
    const bool planar = std::string(argv[2]) == "planar";
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[1], nullptr, nullptr) < 0) bench::fail("cannot open");
    if (avformat_find_stream_info(format, nullptr) < 0) bench::fail("no stream info");
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0) bench::fail("no video stream");
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, format->streams[index]->codecpar);
    dec->pkt_timebase = format->streams[index]->time_base;
    // Zero lets FFmpeg pick the thread count; both settings count only if made before the decoder
    // is opened. Frame threads delay output, so several packets may go in before the first frame
    // comes out, and the drain at the end matters more.
    dec->thread_count = 0;
    dec->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(dec, codec, nullptr) < 0) bench::fail("cannot open decoder");
    const std::size_t w = static_cast<std::size_t>(dec->width), h = static_cast<std::size_t>(dec->height);
    std::vector<unsigned char> rgb(w * h * 3);
    std::vector<unsigned char> out(planar ? w * h * 3 : 0);
    SwsContext* sws = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::uint64_t frames = 0, sum = 0;
    bool flushed = false;
    for (;;) {
        int rc = avcodec_receive_frame(dec, frame);
        if (rc == 0) {
            // The context is reused while size and pixel format stay the same and rebuilt when
            // they change, so the setup cost is not paid per frame.
            sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr,
                                       nullptr);
            uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
            // Rows are w * 3 bytes with no padding, which the row offset r * w * 3 below and the
            // checksum over the whole buffer rely on.
            int dstStride[4] = {static_cast<int>(w * 3), 0, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            if (planar) {
                // Row by row, as the scaler left them.
                for (std::size_t r = 0; r < h; ++r) {
                    const unsigned char* in = rgb.data() + r * w * 3;
                    // With h = 2 and w = 3, red of row 1, column 2 goes to 1 + 2 * 2 = 5, and
                    // green of the same pixel to 1 + 2 * (2 + 3) = 11, one plane of six bytes
                    // further.
                    for (std::size_t c = 0; c < w; ++c)
                        for (std::size_t b = 0; b < 3; ++b) out[r + h * (c + w * b)] = in[3 * c + b];
                }
                sum += bench::frameChecksum(out.data(), out.size());
            } else {
                // The checksum weights bytes by their position, so a packed sum is to be compared
                // with other packed runs, not with a planar one.
                sum += bench::frameChecksum(rgb.data(), rgb.size());
            }
            ++frames;
            av_frame_unref(frame);
            continue;
        }
        if (rc == AVERROR_EOF) break;
        if (rc != AVERROR(EAGAIN)) bench::fail("decoding failed");
        if (flushed) break;
        rc = av_read_frame(format, packet);
        if (rc < 0) {
            avcodec_send_packet(dec, nullptr);
            flushed = true;
            continue;
        }
        if (packet->stream_index == index) avcodec_send_packet(dec, packet);
        av_packet_unref(packet);
    }
    // Accepts null, the case when no frame was decoded.
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&format);
    bench::report(planar ? "ffmpeg_video_read_planar" : "ffmpeg_video_read_packed", frames, sum);
    return 0;
}
