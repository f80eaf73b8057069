// Peer: encodes the same generated frames with FFmpeg's libraries at the
// settings our video device uses for each format (encoder, pixel format,
// quantiser or CRF, colour tags, threads), from row-major R, G, B planes.
#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "BenchCommon.hpp"

namespace {

// Prepares a few distinct pictures in memory, then encodes them in rotation into the container and
// codec chosen by the format word. Making the pictures beforehand keeps their cost out of the
// encoding loop. Each turn brings a picture into the encoder's pixel format, through the scaler or
// by plain copy, and passes it to encode, which moves finished packets to the muxer. The four
// objects here are shared by main and encode and must be set up, with the header written, before
// the first frame is sent.
AVFormatContext* muxer = nullptr;
AVCodecContext* enc = nullptr;
AVStream* stream = nullptr;
AVPacket* packet = nullptr;

// Sends one frame and writes whatever packets are ready. An encoder with lookahead or frame
// threads may return none for a while and several later; a null frame makes it give up the rest.
void encode(const AVFrame* frame) {
    if (avcodec_send_frame(enc, frame) < 0) bench::fail("encoder refused a frame");
    while (avcodec_receive_packet(enc, packet) == 0) {
        av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(muxer, packet) < 0) bench::fail("write failed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);  // quiet, as our plug-ins keep FFmpeg
    if (argc != 6) bench::fail("usage: ffmpeg_video_write OUT raw|mjpeg|h264|mj2 WIDTH HEIGHT FRAMES");
    const std::string path = argv[1], kind = argv[2];
    const int w = static_cast<int>(bench::parseCount(argv[3])), h = static_cast<int>(bench::parseCount(argv[4]));
    const std::size_t count = bench::parseCount(argv[5]);
    // The cast comes before the product, so it is computed in size_t and not in int.
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    // G, B, R planes, rows one after the other: FFmpeg's planar RGB.
    std::vector<std::vector<unsigned char>> frames(bench::kPatternFrames, std::vector<unsigned char>(plane * 3));
    // Maps plane to band: plane 0 takes band 1 (G), plane 1 band 2 (B) and plane 2 band 0 (R).
    static constexpr std::size_t gbrBand[3] = {1, 2, 0};
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (std::size_t p = 0; p < 3; ++p)
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) frames[f][p * plane + r * w + c] = bench::pixel(r, c, gbrBand[p], f);

    const char* muxerName = kind == "h264" ? "mp4" : kind == "mj2" ? "mov" : "avi";
    const char* encoderName = kind == "h264" ? "libx264" : kind == "mj2" ? "libopenjpeg" : kind == "mjpeg" ? "mjpeg" : "rawvideo";
    if (avformat_alloc_output_context2(&muxer, nullptr, muxerName, path.c_str()) < 0) bench::fail("no muxer");
    // The brand goes into the file header, so it has to be set before avformat_write_header.
    if (kind == "mj2") av_opt_set(muxer->priv_data, "brand", "mjp2", 0);
    if (avio_open(&muxer->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) bench::fail("cannot create file");
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (codec == nullptr) bench::fail(std::string("no encoder ") + encoderName);
    enc = avcodec_alloc_context3(codec);
    enc->width = w;
    enc->height = h;
    // One tick is one frame, which lets the loop use the frame index as the timestamp.
    enc->time_base = AVRational{1, 30};
    enc->framerate = AVRational{30, 1};
    enc->thread_count = 0;
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (kind == "h264") {
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->colorspace = AVCOL_SPC_SMPTE170M;
        enc->color_range = AVCOL_RANGE_MPEG;
        av_dict_set_int(&options, "crf", 18, 0);
    } else if (kind == "mjpeg") {
        enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        // Quality is given in lambda units, so quantiser 4 is scaled by FF_QP2LAMBDA; the QSCALE
        // flag asks for this fixed quantiser instead of a bit rate.
        enc->global_quality = 4 * FF_QP2LAMBDA;  // quality 90
        enc->color_range = AVCOL_RANGE_JPEG;
        enc->colorspace = AVCOL_SPC_BT470BG;
    } else if (kind == "mj2") {
        // The same layout as the prepared pictures, so this format needs no scaler.
        enc->pix_fmt = AV_PIX_FMT_GBRP;
        enc->compression_level = 0;  // lossless
        av_dict_set_int(&options, "numresolution", 6, 0);
        av_dict_set_int(&options, "irreversible", 0, 0);
    } else {
        enc->pix_fmt = AV_PIX_FMT_BGR24;
    }
    // Takes the options it recognises out of the dictionary and leaves the others, which are freed
    // next.
    if (avcodec_open2(enc, codec, &options) < 0) bench::fail("cannot open encoder");
    av_dict_free(&options);
    stream = avformat_new_stream(muxer, nullptr);
    stream->time_base = enc->time_base;
    stream->avg_frame_rate = enc->framerate;
    stream->r_frame_rate = enc->framerate;
    // Must follow the opening of the encoder, which fills in the codec headers copied here.
    avcodec_parameters_from_context(stream->codecpar, enc);
    if (avformat_write_header(muxer, nullptr) < 0) bench::fail("cannot write header");

    AVFrame* frame = av_frame_alloc();
    frame->format = enc->pix_fmt;
    frame->width = w;
    frame->height = h;
    if (av_frame_get_buffer(frame, 0) < 0) bench::fail("out of memory");
    packet = av_packet_alloc();
    SwsContext* sws = nullptr;
    if (enc->pix_fmt != AV_PIX_FMT_GBRP)
        sws = sws_getContext(w, h, AV_PIX_FMT_GBRP, w, h, enc->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                             nullptr, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
        // Frame 10 shows picture 10 % 8 = 2.
        const unsigned char* src = frames[i % frames.size()].data();
        const std::uint8_t* planes[4] = {src, src + plane, src + 2 * plane, nullptr};
        const int strides[4] = {w, w, w, 0};
        // The encoder may still hold the buffer of an earlier frame; writing into it directly
        // could alter a picture not yet encoded.
        if (av_frame_make_writable(frame) < 0) bench::fail("out of memory");
        if (sws != nullptr) {
            sws_scale(sws, planes, strides, 0, h, frame->data, frame->linesize);
        } else {
            // The source rows are w bytes apart while the frame's rows may be padded to linesize,
            // so each plane is copied with both strides.
            for (int p = 0; p < 3; ++p) av_image_copy_plane(frame->data[p], frame->linesize[p], planes[p], w, w, h);
        }
        frame->pts = static_cast<std::int64_t>(i);
        // With a fixed quantiser the encoder reads the quality from each frame, so setting it on
        // the context alone is not enough.
        if (kind == "mjpeg") frame->quality = enc->global_quality;
        encode(frame);
    }
    encode(nullptr);
    if (av_write_trailer(muxer) < 0) bench::fail("cannot write trailer");
    avio_closep(&muxer->pb);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&enc);
    avformat_free_context(muxer);
    bench::report("ffmpeg_video_write", count, 0);
    return 0;
}
