// Peer: decodes the audio stream of a file with FFmpeg's libraries into
// interleaved float blocks, the type and layout our reader delivers for AAC.
#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "BenchCommon.hpp"

// Pulls decoded frames, regroups their samples into blocks of BLOCK samples per channel, adds each
// block to a checksum and prints the frame count with the sum. The loop asks the decoder first and
// reads a packet only when the decoder answers EAGAIN; at the end of the input a null packet
// drains what the decoder still holds. The copy loop and flushBlock share one buffer and its fill
// level, so decoded frame sizes need not match BLOCK.
int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);  // quiet, as our plug-ins keep FFmpeg
    if (argc != 3) bench::fail("usage: ffmpeg_audio_read FILE BLOCK");
    const std::size_t block = bench::parseCount(argv[2]);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[1], nullptr, nullptr) < 0) bench::fail("cannot open");
    if (avformat_find_stream_info(format, nullptr) < 0) bench::fail("no stream info");
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0) bench::fail("no audio stream");
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, format->streams[index]->codecpar);
    dec->pkt_timebase = format->streams[index]->time_base;
    if (avcodec_open2(dec, codec, nullptr) < 0) bench::fail("cannot open decoder");
    const std::size_t ch = static_cast<std::size_t>(dec->ch_layout.nb_channels);
    std::vector<float> buf(block * ch);
    std::size_t filled = 0;
    std::uint64_t frames = 0;
    bench::StreamChecksum sum;
    // Adds just the filled part, so a short last block brings in no stale samples; 4 is the size
    // of a float.
    const auto flushBlock = [&] {
        sum.add(reinterpret_cast<unsigned char*>(buf.data()), filled * ch * 4);
        frames += filled;
        filled = 0;
    };
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool flushed = false;
    for (;;) {
        int rc = avcodec_receive_frame(dec, frame);
        if (rc == 0) {
            const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
            // Planar float maps to packed float here and passes too, since the copy below handles
            // both layouts.
            if (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format)) != AV_SAMPLE_FMT_FLT)
                bench::fail("decoder does not give float samples");
            std::size_t done = 0;
            const std::size_t n = static_cast<std::size_t>(frame->nb_samples);
            while (done < n) {
                // A run stops where the decoded frame or the block ends. With 1024 decoded samples
                // and a block of 1000, the first run is 1000 and flushes, the second puts 24 at
                // the start of the next block.
                const std::size_t run = std::min(n - done, block - filled);
                float* out = buf.data() + filled * ch;
                for (std::size_t c = 0; c < ch; ++c) {
                    // Planar input has an array per channel, read with step 1; packed input keeps
                    // the channels in one array, so channel c starts at c and steps by ch.
                    const float* in = planar ? reinterpret_cast<const float*>(frame->extended_data[c]) + done
                                             : reinterpret_cast<const float*>(frame->data[0]) + done * ch + c;
                    const std::size_t step = planar ? 1 : ch;
                    for (std::size_t i = 0; i < run; ++i) out[i * ch + c] = in[i * step];
                }
                filled += run;
                done += run;
                if (filled == block) flushBlock();
            }
            av_frame_unref(frame);
            continue;
        }
        if (rc == AVERROR_EOF) break;
        if (rc != AVERROR(EAGAIN)) bench::fail("decoding failed");
        if (flushed) break;
        rc = av_read_frame(format, packet);
        if (rc < 0) {
            // The null packet starts draining; flushed then keeps the loop from reading again.
            avcodec_send_packet(dec, nullptr);
            flushed = true;
            continue;
        }
        if (packet->stream_index == index) avcodec_send_packet(dec, packet);
        av_packet_unref(packet);
    }
    if (filled > 0) flushBlock();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&format);
    bench::report("ffmpeg_audio_read", frames, sum.value());
    return 0;
}
