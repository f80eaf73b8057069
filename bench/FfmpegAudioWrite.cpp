// Peer: encodes the same generated audio to AAC in MPEG-4 with FFmpeg's
// libraries, at our writer's default settings (native encoder, 128 kb/s).
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "BenchCommon.hpp"

namespace {

// Cuts blocks of generated planar float audio into frames of the encoder's size, encodes them and
// muxes the packets into an MP4 file. These four objects are shared: main creates them and encode
// uses them, so they must exist and the header must be written before the first frame is sent.
// Timestamps count samples, and the end of the run has a fixed order: partial frame, drain,
// trailer, close.
AVFormatContext* muxer = nullptr;
AVCodecContext* enc = nullptr;
AVStream* stream = nullptr;
AVPacket* packet = nullptr;

// Sends one frame, then writes the packets that are ready, which may be none or several. A null
// frame starts the drain, after which the encoder takes no more frames.
void encode(const AVFrame* frame) {
    if (avcodec_send_frame(enc, frame) < 0) bench::fail("encoder refused a frame");
    while (avcodec_receive_packet(enc, packet) == 0) {
        // The muxer may replace the stream's time base when the header is written, so timestamps
        // are converted from the encoder's unit to the one in force.
        av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(muxer, packet) < 0) bench::fail("write failed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);  // quiet, as our plug-ins keep FFmpeg
    if (argc != 4) bench::fail("usage: ffmpeg_audio_write OUT BLOCK SECONDS");
    const std::string path = argv[1];
    const std::size_t block = bench::parseCount(argv[2]);
    const std::size_t total = bench::parseCount(argv[3]) * bench::kRate;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) bench::fail("no aac encoder");
    if (avformat_alloc_output_context2(&muxer, nullptr, "mp4", path.c_str()) < 0) bench::fail("no mp4 muxer");
    enc = avcodec_alloc_context3(codec);
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = bench::kRate;
    enc->bit_rate = 128000;
    enc->time_base = AVRational{1, static_cast<int>(bench::kRate)};
    av_channel_layout_default(&enc->ch_layout, bench::kChannels);
    // MP4 keeps codec headers in the file header rather than in the packets; the encoder must know
    // this before it is opened.
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, codec, nullptr) < 0) bench::fail("cannot open encoder");
    stream = avformat_new_stream(muxer, nullptr);
    stream->time_base = enc->time_base;
    avcodec_parameters_from_context(stream->codecpar, enc);
    if (avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) bench::fail("cannot create file");
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", bench::kRate, 0);
    if (avformat_write_header(muxer, &options) < 0) bench::fail("cannot write header");
    av_dict_free(&options);
    packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // A frame size of 0 means the encoder accepts any length, so 1024 is then just a working size.
    const std::size_t frameSize = enc->frame_size > 0 ? static_cast<std::size_t>(enc->frame_size) : 1024;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    frame->nb_samples = static_cast<int>(frameSize);
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) bench::fail("out of memory");

    // The host's data arrives in blocks of planar float; the encoder takes
    // frames of its own size, so blocks are cut into them.
    const bench::SignalTable table;
    std::vector<float> planar(block * bench::kChannels);
    std::size_t filled = 0;
    std::int64_t pts = 0;
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(block, total - done);
        bench::planarBlock(table.single, done, n, planar.data());
        for (std::size_t used = 0; used < n;) {
            // The encoder may still hold the buffer sent last, so a new frame starts by making it
            // writable. Later pieces of the same frame need no check, as nothing was sent in
            // between.
            if (filled == 0 && av_frame_make_writable(frame) < 0) bench::fail("out of memory");
            // With BLOCK 1000 and frames of 1024, the first block fills 1000, the second gives 24
            // to complete the frame, and its other 976 begin the next one.
            const std::size_t run = std::min(frameSize - filled, n - used);
            for (std::size_t c = 0; c < bench::kChannels; ++c)
                std::memcpy(reinterpret_cast<float*>(frame->extended_data[c]) + filled, planar.data() + c * n + used,
                            run * sizeof(float));
            filled += run;
            used += run;
            if (filled == frameSize) {
                frame->pts = pts;
                pts += static_cast<std::int64_t>(filled);
                encode(frame);
                filled = 0;
            }
        }
        done += n;
    }
    if (filled > 0) {
        // One second with frames of 1024 makes 46 full frames and leaves 896 samples, so the last
        // frame is shortened instead of padded.
        frame->nb_samples = static_cast<int>(filled);
        frame->pts = pts;
        encode(frame);
    }
    // Packets still inside the encoder must reach the muxer before the trailer is written.
    encode(nullptr);
    if (av_write_trailer(muxer) < 0) bench::fail("cannot write trailer");
    avio_closep(&muxer->pb);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&enc);
    avformat_free_context(muxer);
    bench::report("ffmpeg_audio_write", total, 0);
    return 0;
}
