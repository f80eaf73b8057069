// Encoding and muxing shared by every output format: the file is created at
// open, the encoder and the header wait for the first frame (only then are
// size, bands and element type known), close flushes and writes the trailer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "EncoderFormat.hpp"
#include "FfmpegCompat.hpp"
#include "VideoBackends.hpp"
#include "pellorplugin/Plugin.hpp"
#include "vmmff/FragmentedMp4.hpp"

namespace vmm {
namespace video {

using pellorplugin::PluginError;

AVRational exactFrameRate(double fps) {
    const double whole = std::round(fps);
    if (whole >= 1 && whole <= std::numeric_limits<int>::max() && std::fabs(fps - whole) <= 1e-9 * whole)
        return {static_cast<int>(whole), 1};
    // 29.97, 23.976, 59.94 ... as written by people: within a few millionths of n * 1000 / 1001.
    const double ntsc = std::round(fps * 1.001);
    if (ntsc >= 1 && ntsc * 1000 <= std::numeric_limits<int>::max() &&
        std::fabs(fps - ntsc * 1000 / 1001) <= 5e-6 * fps)
        return {static_cast<int>(ntsc) * 1000, 1001};
    return av_d2q(fps, 1000000);
}

namespace {

AVPixelFormat planarFormatOf(const RowFrame& frame) {
    const bool wide = frame.type == VIDEO_UINT16 || frame.type == VIDEO_INT16;
    if (frame.bands == 1) return wide ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8;
    return wide ? AV_PIX_FMT_GBRP16 : AV_PIX_FMT_GBRP;
}

class FfmpegVideoWriter final : public VideoWriterBackend {
public:
    FfmpegVideoWriter(std::string path, std::unique_ptr<EncoderFormat> format)
        : path_(std::move(path)),
          format_(std::move(format)),
          packed_(std::u16string(format_->frameType()) == u"PackedRowBGR8") {
        prepareFfmpeg();
    }

    ~FfmpegVideoWriter() override { reset(); }

    const char16_t* expectedFrameType() const override { return format_->frameType(); }

    void open(const WriterSettings& settings) override {
        reset();
        if (!(settings.frameRate > 0) || !std::isfinite(settings.frameRate))
            throw PluginError(keys::invalidFrameRate, "frame rate " + std::to_string(settings.frameRate) + " is not positive");
        settings_ = settings;
        rate_ = exactFrameRate(settings.frameRate);
        if (rate_.num <= 0 || rate_.den <= 0)
            throw PluginError(keys::invalidFrameRate, "frame rate " + std::to_string(settings.frameRate) + " has no rational form");

        AVFormatContext* raw = nullptr;
        int rc = avformat_alloc_output_context2(&raw, nullptr, format_->muxer(), path_.c_str());
        if (rc < 0 || raw == nullptr)
            throw PluginError(keys::couldNotInitFile, std::string("no ") + format_->muxer() + " muxer: " + errorText(rc));
        OutputFormatPtr muxer(raw);
        if (format_->brand() != nullptr) av_opt_set(muxer->priv_data, "brand", format_->brand(), 0);
        rc = avio_open(&muxer->pb, path_.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) throw PluginError(keys::couldNotOpenFile, "cannot create '" + path_ + "': " + errorText(rc));
        muxer_ = std::move(muxer);
    }

    void write(const RowFrame& frame) override {
        if (!muxer_) throw PluginError(keys::couldNotWriteFrame, "the file is not open");
        if (failed_) throw PluginError(keys::couldNotWriteFrame, "an earlier failure ended this file");
        try {
            if (!encoder_)
                startEncoding(frame);
            else if (frame.width != width_ || frame.height != height_ || frame.bands != bands_ || frame.type != type_)
                throw PluginError(keys::couldNotWriteFrame, "frame size or type differs from the first frame's");
            encodeFrame(frame);
        } catch (...) {
            failed_ = true;
            keepWholeFragments();
            throw;
        }
    }

    void close() override {
        if (!muxer_) return;
        if (failed_) {
            // Already reported; what was written stays as it is.
            reset();
            return;
        }
        if (!encoder_) {
            // No frame came, so there is no stream to describe (a video file
            // takes its size from the first frame): leave no half-made file
            // behind, and say so rather than let the host believe it wrote one.
            reset();
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::u8path(path_), ignored);
            throw PluginError(keys::couldNotInitFile, "no frame was written to '" + path_ +
                                                          "': its size is the first frame's, so no file is left");
        }
        try {
            send(nullptr);
            int rc = av_write_trailer(muxer_.get());
            if (rc < 0) throw PluginError(keys::couldNotWriteFrame, "cannot finish '" + path_ + "': " + errorText(rc));
            avio_flush(muxer_->pb);
            if (muxer_->pb->error < 0)
                throw PluginError(keys::couldNotWriteFrame, "cannot write '" + path_ + "': " + errorText(muxer_->pb->error));
            rc = avio_closep(&muxer_->pb);
            if (rc < 0) throw PluginError(keys::couldNotWriteFrame, "cannot close '" + path_ + "': " + errorText(rc));
        } catch (...) {
            keepWholeFragments();
            reset();
            throw;
        }
        reset();
    }

private:
    void reset() {
        sws_.reset();
        packetPool_.reset();  // buffers still referenced outlive the pool
        uncompressed_ = false;
        frame_.reset();
        packet_.reset();
        encoder_.reset();
        muxer_.reset();  // closes the file if still open
        stream_ = nullptr;
        failed_ = false;
        nextPts_ = 0;
        fragmentFrames_ = 0;
        packetsWritten_ = 0;
        fragments_.reset();
        maxPts_ = -1;
    }

    /**
     * After a failure the file keeps only the fragments written whole: a
     * fragment cut short by a full disk would hand decoders a damaged frame,
     * or a frame whose display-order neighbours are gone. The file is closed
     * first, so that no buffered byte lands after the cut.
     */
    void keepWholeFragments() {
        if (fragmentFrames_ != 0) fragments_.keepWholeFragments(muxer_.get(), path_);
    }

    /** The packets so far as one fragment, on disk. */
    void cutFragment() {
        const int rc = fragments_.cut(muxer_.get(), packetsWritten_);
        if (rc < 0) throw PluginError(keys::couldNotWriteFrame, "cannot write to '" + path_ + "': " + errorText(rc));
    }

    void startEncoding(const RowFrame& frame) {
        if ((frame.bands != 1 && frame.bands != 3) || frame.width == 0 || frame.height == 0 || frame.data == nullptr)
            throw PluginError(keys::invalidInputs, "frames need 1 or 3 bands and a non-empty size");
        if (frame.type != VIDEO_UINT8 && frame.type != VIDEO_INT8 && frame.type != VIDEO_UINT16 && frame.type != VIDEO_INT16)
            throw PluginError(keys::invalidInputs, "frames must hold 8- or 16-bit elements");
        if (frame.width > 65536 || frame.height > 65536)
            throw PluginError(keys::invalidInputs, "frame of " + std::to_string(frame.width) + "x" +
                                                       std::to_string(frame.height) + " is too large");
        if (packed_ && frame.type != VIDEO_UINT8)
            throw PluginError(keys::invalidInputs, "packed frames must hold uint8 elements");
        width_ = frame.width;
        height_ = frame.height;
        bands_ = frame.bands;
        type_ = frame.type;
        int codedWidth = static_cast<int>(width_);
        int codedHeight = static_cast<int>(height_);
        if (format_->needsEvenSize()) {
            // Chroma subsampled by two both ways: an odd size gets one black column or row.
            codedWidth += codedWidth & 1;
            codedHeight += codedHeight & 1;
        }

        std::string refusal = "no encoder available";
        for (const std::string& name : format_->encoders()) {
            CodecHandle codec = avcodec_find_encoder_by_name(name.c_str());
            if (codec == nullptr) continue;
            CodecContextPtr context(avcodec_alloc_context3(codec));
            if (!context) throw PluginError(keys::unexpectedError, "out of memory");
            context->width = codedWidth;
            context->height = codedHeight;
            context->pix_fmt = format_->pixelFormat(frame, name);
            context->time_base = av_inv_q(rate_);
            context->framerate = rate_;
            context->thread_count = 0;
            if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            Dictionary options;
            format_->configure(context.get(), name, settings_, &options.value);
            int rc = avcodec_open2(context.get(), codec, &options.value);
            if (rc >= 0) {
                encoder_ = std::move(context);
                break;
            }
            refusal = name + " refused " + std::to_string(codedWidth) + "x" + std::to_string(codedHeight) + " at " +
                      std::to_string(rate_.num) + "/" + std::to_string(rate_.den) + " fps: " + errorText(rc);
        }
        if (!encoder_) throw PluginError(keys::invalidInputs, refusal);

        stream_ = avformat_new_stream(muxer_.get(), nullptr);
        if (stream_ == nullptr) throw PluginError(keys::unexpectedError, "out of memory");
        stream_->time_base = encoder_->time_base;
        stream_->avg_frame_rate = rate_;
        stream_->r_frame_rate = rate_;
        if (avcodec_parameters_from_context(stream_->codecpar, encoder_.get()) < 0)
            throw PluginError(keys::unexpectedError, "cannot describe the stream");
        Dictionary muxerOptions;
        format_->muxerOptions(&muxerOptions.value);
        int rc = avformat_write_header(muxer_.get(), &muxerOptions.value);
        if (rc < 0) throw PluginError(keys::couldNotInitFile, "cannot write the header of '" + path_ + "': " + errorText(rc));
        if (format_->fragmentSeconds() > 0) {
            const double frames = std::ceil(format_->fragmentSeconds() * av_q2d(rate_));
            fragmentFrames_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(frames));
            fragments_.markWhole(muxer_.get());
        }

        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) throw PluginError(keys::unexpectedError, "out of memory");
        frame_->format = encoder_->pix_fmt;
        frame_->width = codedWidth;
        frame_->height = codedHeight;
        if (av_frame_get_buffer(frame_.get(), 0) < 0) throw PluginError(keys::unexpectedError, "out of memory");

        // An uncompressed frame is its packet: the pixels are interleaved
        // straight into a pooled packet buffer, with no encoder copy after.
        uncompressed_ = encoder_->codec_id == AV_CODEC_ID_RAWVIDEO;
        if (uncompressed_) {
            const int size = av_image_get_buffer_size(encoder_->pix_fmt, codedWidth, codedHeight, 1);
            if (size <= 0) throw PluginError(keys::invalidInputs, "no packet size for the encoder's pixel format");
            packetBytes_ = static_cast<std::size_t>(size);
            packetPool_.reset(av_buffer_pool_init(size, nullptr));
            if (!packetPool_) throw PluginError(keys::unexpectedError, "out of memory");
        }

        sourceFormat_ = packed_ && frame.bands == 3 ? AV_PIX_FMT_BGR24 : planarFormatOf(frame);
        if (sourceFormat_ != encoder_->pix_fmt) {
            // Interleaving planes is a plain copy, not worth waking threads for;
            // a colour conversion takes the format's slice threads.
            const int threads = uncompressed_ ? 1 : format_->scalerThreads();
            sws_.reset(makeScaler(codedWidth, codedHeight, sourceFormat_, encoder_->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND,
                                  threads));
            if (!sws_) throw PluginError(keys::invalidInputs, "cannot convert frames to the encoder's pixel format");
        }
    }

    /** The frame's planes as one uncompressed packet, as the raw video encoder would make it, to the muxer. */
    void writeUncompressed(const std::uint8_t* const planes[4], const int linesizes[4]) {
        if (packed_ && !sws_ && static_cast<std::size_t>(linesizes[0]) * static_cast<std::size_t>(encoder_->height) ==
                                    packetBytes_) {
            writeBorrowedPacket(planes[0]);
            return;
        }
        BufferRefPtr buffer(av_buffer_pool_get(packetPool_.get()));
        if (!buffer) throw PluginError(keys::unexpectedError, "out of memory");
        const auto format = encoder_->pix_fmt;
        const int width = encoder_->width, height = encoder_->height;
        std::uint8_t* target[4] = {};
        int targetLinesizes[4] = {};
        if (av_image_fill_arrays(target, targetLinesizes, buffer->data, format, width, height, 1) < 0)
            throw PluginError(keys::unexpectedError, "cannot lay out an uncompressed frame");
        if (sws_) {
            if (sws_scale(sws_.get(), planes, linesizes, 0, height, target, targetLinesizes) != height)
                throw PluginError(keys::couldNotWriteFrame, "cannot convert a frame for the file");
        } else {
            av_image_copy(target, targetLinesizes, const_cast<const std::uint8_t**>(planes), linesizes, format, width,
                          height);
        }
        av_packet_unref(packet_.get());
        packet_->buf = buffer.release();
        packet_->data = packet_->buf->data;
        packet_->size = static_cast<int>(packetBytes_);
        packet_->pts = packet_->dts = nextPts_++;
        packet_->duration = 1;
        packet_->flags |= AV_PKT_FLAG_KEY;
        writePacket();
    }

    void encodeFrame(const RowFrame& frame) {
        if (frame.data == nullptr) throw PluginError(keys::couldNotWriteFrame, "frame without data");
        const std::size_t elementSize = frame.type == VIDEO_UINT16 || frame.type == VIDEO_INT16 ? 2 : 1;
        const auto codedWidth = static_cast<std::size_t>(frame_->width);
        const auto codedHeight = static_cast<std::size_t>(frame_->height);
        const unsigned char* source = frame.data;
        const bool signedType = frame.type == VIDEO_INT8 || frame.type == VIDEO_INT16;
        if ((signedType || codedWidth != width_ || codedHeight != height_) && packed_)
            throw PluginError(keys::unexpectedError, "packed frames are neither signed nor padded");
        if (signedType || codedWidth != width_ || codedHeight != height_) {
            // Signed elements move up by half the range (the top bit flips), as the
            // filter maps signed to unsigned; padding is black (zero).
            const std::size_t rowBytes = width_ * elementSize;
            scratch_.assign(codedWidth * codedHeight * bands_ * elementSize, 0);
            for (std::size_t b = 0; b < bands_; ++b)
                for (std::size_t r = 0; r < height_; ++r) {
                    const unsigned char* in = frame.data + (b * height_ + r) * rowBytes;
                    unsigned char* out = scratch_.data() + (b * codedHeight + r) * codedWidth * elementSize;
                    std::memcpy(out, in, rowBytes);
                    if (signedType)
                        for (std::size_t i = elementSize - 1; i < rowBytes; i += elementSize) out[i] ^= 0x80;
                }
            source = scratch_.data();
        }

        std::size_t planeBytes = codedWidth * codedHeight * elementSize;
        std::size_t planeCount = bands_;
        const std::uint8_t* planes[4] = {};
        int linesizes[4] = {};
        int stride = static_cast<int>(codedWidth * elementSize);
        if (packed_) {
            // One plane of pixels, B, G, R side by side (or gray), rows without padding.
            planeCount = 1;
            stride *= static_cast<int>(bands_);
            planeBytes *= bands_;
            planes[0] = source;
            linesizes[0] = stride;
        } else if (bands_ == 3) {
            // Our bands are R, G, B; FFmpeg's planar RGB keeps G, B, R.
            planes[0] = source + planeBytes;
            planes[1] = source + 2 * planeBytes;
            planes[2] = source;
            linesizes[0] = linesizes[1] = linesizes[2] = stride;
        } else {
            planes[0] = source;
            linesizes[0] = stride;
        }

        if (uncompressed_) {
            writeUncompressed(planes, linesizes);
            return;
        }
        int rc = av_frame_make_writable(frame_.get());
        if (rc < 0) throw PluginError(keys::unexpectedError, "out of memory");
        if (sws_) {
            // The scaler takes frames; this one borrows the planes (a buffer that frees nothing, so none is copied).
            FramePtr borrowed(av_frame_alloc());
            if (!borrowed) throw PluginError(keys::unexpectedError, "out of memory");
            borrowed->buf[0] = av_buffer_create(const_cast<std::uint8_t*>(source), planeBytes * planeCount,
                                                [](void*, std::uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
            if (borrowed->buf[0] == nullptr) throw PluginError(keys::unexpectedError, "out of memory");
            borrowed->format = sourceFormat_;
            borrowed->width = frame_->width;
            borrowed->height = frame_->height;
            for (int p = 0; p < 4; ++p) {
                borrowed->data[p] = const_cast<std::uint8_t*>(planes[p]);
                borrowed->linesize[p] = linesizes[p];
            }
            if (scaleFrame(sws_.get(), frame_.get(), borrowed.get()) < 0)
                throw PluginError(keys::couldNotWriteFrame, "cannot convert a frame for the encoder");
        } else {
            for (std::size_t p = 0; p < planeCount; ++p)
                av_image_copy_plane(frame_->data[p], frame_->linesize[p], planes[p], linesizes[p], stride, frame_->height);
        }
        frame_->pts = nextPts_++;
        format_->prepareFrame(encoder_.get(), frame_.get());
        send(frame_.get());
    }

    void send(const AVFrame* frame) {
        int rc = avcodec_send_frame(encoder_.get(), frame);
        if (rc < 0) throw PluginError(keys::couldNotWriteFrame, "the encoder refused a frame: " + errorText(rc));
        for (;;) {
            rc = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
            if (rc < 0) throw PluginError(keys::couldNotWriteFrame, "the encoder failed: " + errorText(rc));
            writePacket();
        }
    }

    /**
     * Packed pixels are the packet already: it borrows them (a buffer that
     * frees nothing). av_write_frame hands the packet to the AVI muxer, which
     * writes it before returning and keeps no reference, as the interleaving
     * queue might; one stream needs no interleaving.
     */
    void writeBorrowedPacket(const std::uint8_t* pixels) {
        av_packet_unref(packet_.get());
        packet_->buf = av_buffer_create(const_cast<std::uint8_t*>(pixels), packetBytes_, [](void*, std::uint8_t*) {},
                                        nullptr, AV_BUFFER_FLAG_READONLY);
        if (packet_->buf == nullptr) throw PluginError(keys::unexpectedError, "out of memory");
        packet_->data = const_cast<std::uint8_t*>(pixels);
        packet_->size = static_cast<int>(packetBytes_);
        packet_->pts = packet_->dts = nextPts_++;
        packet_->duration = 1;
        packet_->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        const int rc = av_write_frame(muxer_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (rc < 0) throw PluginError(keys::couldNotWriteFrame, "cannot write to '" + path_ + "': " + errorText(rc));
        if (muxer_->pb->error < 0)
            throw PluginError(keys::couldNotWriteFrame, "cannot write to '" + path_ + "': " + errorText(muxer_->pb->error));
    }

    /** packet_, stamped in the encoder's time base, to the muxer, which takes its reference. */
    void writePacket() {
        const std::int64_t pts = packet_->pts;  // frame number: frames are stamped 0, 1, 2 ...
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        const int rc = av_interleaved_write_frame(muxer_.get(), packet_.get());
        if (rc < 0) throw PluginError(keys::couldNotWriteFrame, "cannot write to '" + path_ + "': " + errorText(rc));
        if (muxer_->pb->error < 0)
            throw PluginError(keys::couldNotWriteFrame, "cannot write to '" + path_ + "': " + errorText(muxer_->pb->error));
        if (fragmentFrames_ == 0) return;
        ++packetsWritten_;
        if (pts != AV_NOPTS_VALUE) maxPts_ = std::max(maxPts_, pts);
        // Packets come in decoding order: with B-frames a later frame comes
        // before earlier ones. Only where the packets so far are frames 0 to
        // n - 1 exactly does a fragment end without a hole in display order.
        if (maxPts_ == packetsWritten_ - 1 && packetsWritten_ - fragments_.packetsCut() >= fragmentFrames_) cutFragment();
    }

    std::string path_;
    std::unique_ptr<EncoderFormat> format_;
    const bool packed_;  // frames come as rows of packed pixels, not as planes
    WriterSettings settings_;
    AVRational rate_{0, 1};
    OutputFormatPtr muxer_;
    CodecContextPtr encoder_;
    AVStream* stream_ = nullptr;  // owned by muxer_
    FramePtr frame_;
    PacketPtr packet_;
    SwsPtr sws_;
    BufferPoolPtr packetPool_;  // uncompressed packets, reused once the muxer is done with them
    std::size_t packetBytes_ = 0;
    bool uncompressed_ = false;
    AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE;
    std::vector<unsigned char> scratch_;
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::size_t bands_ = 0;
    VideoDataType type_ = VIDEO_INVALID;
    std::int64_t nextPts_ = 0;
    bool failed_ = false;
    std::int64_t fragmentFrames_ = 0;  // frames a fragment holds at least; 0: not fragmented
    std::int64_t packetsWritten_ = 0;
    std::int64_t maxPts_ = -1;
    vmmff::FragmentCuts fragments_;
};

}  // namespace

std::unique_ptr<VideoWriterBackend> makeFfmpegVideoWriter(const std::string& path, std::unique_ptr<EncoderFormat> format) {
    return std::make_unique<FfmpegVideoWriter>(path, std::move(format));
}

}  // namespace video
}  // namespace vmm
