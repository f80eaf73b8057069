// Reading any video file FFmpeg opens: demux the best video stream, decode
// with frame threads (or a hardware decoder when asked and present), and turn
// each frame into R, G, B (or gray) planes stored column by column.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FfmpegCompat.hpp"
#include "FrameIndex.hpp"
#include "PlaneRotation.hpp"
#include "VideoBackends.hpp"
#include "SharedThreads.hpp"
#include "pellorplugin/Plugin.hpp"
#include "vmmff/BoundedOpen.hpp"
#include "vmmiso/BoxTables.hpp"
#include "vmmvideo/PlaneTranspose.hpp"

namespace vmm {
namespace video {
namespace {

using pellorplugin::PluginError;
using pellorplugin::Record;

// Beyond this a "frame" is a hostile header, not a picture we can hold.
constexpr std::size_t MAX_EXTENT = 32768;
constexpr std::size_t MAX_FRAME_BYTES = std::size_t{1} << 31;
// Counting packets reads the whole file; above this size we trust the container or estimate.
constexpr std::int64_t MAX_COUNTED_FILE_BYTES = std::int64_t{512} << 20;
// Planes from this size on are transposed on a thread each: handing a band to
// a waiting thread costs far less than moving a quarter megabyte through the cache.
constexpr std::size_t PARALLEL_PLANE_BYTES = std::size_t{256} << 10;
// Frames a reader converts at once on the process's shared threads, each
// with a one-thread scaler, while it decodes the next: whole frames side by
// side cost less CPU than one frame cut into slices. Readers side by side
// share the threads, and each takes fewer frames in flight (at least one), so
// that memory grows with the machine, not with the readers.
constexpr std::size_t MAX_FRAMES_IN_FLIGHT = 3;
constexpr int SCALER_THREADS = 1;
// Rows converted to packed RGB at a time, then unpacked into the planes while
// they are still in cache; a multiple of the unpacking's 16-row tiles and of
// every chroma subsampling. A whole 720p frame of packed RGB (2.6 MiB) went
// out to memory and came back, and the unpacking waited on it.
constexpr int SLICE_ROWS = 32;
// Parts of a large frame converted side by side, each on a thread.
constexpr std::size_t FRAME_PARTS = 3;
// A decoder that fails this many frames in a row has nothing more to give.
constexpr int MAX_CONSECUTIVE_DECODE_ERRORS = 64;

/** Bytes of a height x width x bands frame of `elementSize`, or 0 when it is too large to hold. */
std::size_t frameBytes(std::size_t height, std::size_t width, std::size_t bands, std::size_t elementSize) {
    if (height == 0 || width == 0 || height > MAX_EXTENT || width > MAX_EXTENT) return 0;
    std::size_t bytes = 0;
    using vennet::multimedia::multiplySizes;
    if (!multiplySizes(height, width, bytes) || !multiplySizes(bytes, bands, bytes) ||
        !multiplySizes(bytes, elementSize, bytes) || bytes > MAX_FRAME_BYTES)
        return 0;
    return bytes;
}

struct PlaneFormat {
    std::size_t bands;
    VideoDataType type;
    AVPixelFormat target;  ///< GBRP or GRAY, 8 or 16 bits native-endian
};

PlaneFormat planeFormatOf(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr) return {3, VIDEO_UINT8, AV_PIX_FMT_GBRP};
    const bool gray = desc->nb_components <= 2 && !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
    const bool deep = desc->comp[0].depth > 8;
    if (gray) return {1, deep ? VIDEO_UINT16 : VIDEO_UINT8, deep ? AV_PIX_FMT_GRAY16 : AV_PIX_FMT_GRAY8};
    return {3, deep ? VIDEO_UINT16 : VIDEO_UINT8, deep ? AV_PIX_FMT_GBRP16 : AV_PIX_FMT_GBRP};
}

/**
 * The clockwise quarter turn that shows the stream's pictures upright, as
 * ffmpeg turns them by default; 0 without a display matrix, and for angles
 * that are no quarter turn (those pictures are left as stored).
 */
int quarterTurnOf(const AVStream* stream) {
    const std::int32_t* matrix = displayMatrixOf(stream);
    if (matrix == nullptr) return 0;
    // The matrix turns counter-clockwise.
    double theta = -av_display_rotation_get(matrix);
    if (std::isnan(theta)) return 0;
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    for (int turn : {90, 180, 270})
        if (std::fabs(theta - turn) < 1.0) return turn;
    return 0;
}

/**
 * True when libswscale turns `format` into packed RGB of the same size with
 * its unscaled converters: every output row from its own luma row and its
 * chroma row alone, so slices of rows give the bytes the whole frame would.
 * It takes them for these formats and an even height only; the scaled path
 * filters chroma across rows, so everything else goes through whole.
 */
bool convertsRowByRow(AVPixelFormat format, int height) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
            return height > 0 && height % 2 == 0;
        default:
            return false;
    }
}

/**
 * True when the frame's transpose converts as the frame does: 4:2:0 turned
 * over is 4:2:0, and libswscale's unscaled converter works out each pixel
 * from its own luma and chroma samples alone, so converting the transposed
 * planes gives the transposed picture, byte for byte. Both sides even, so
 * that the transpose takes the unscaled path as the frame itself would.
 */
bool convertsColumnByColumn(AVPixelFormat format, int width, int height) {
    switch (format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
        default:
            return false;
    }
}

bool isFullRangeFormat(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

/** Frees a frame record as its receiver would: the planes with delete[], then the record. */
void freeRecord(Record* record) {
    std::unique_ptr<Record> owned(record);
    if (owned && !owned->empty())
        if (auto* data = boost::any_cast<unsigned char*>(&(*owned)[0])) delete[] *data;
}

/** Rows of packed native-endian 16-bit R, G, B into three row-major planes of `width` columns. */
void splitRgb48Rows(const std::uint8_t* rows, std::ptrdiff_t stride, std::size_t height, std::size_t width,
                    std::uint16_t* const planes[3]) {
    for (std::size_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(rows + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint16_t* const r = planes[0] + y * width;
        std::uint16_t* const g = planes[1] + y * width;
        std::uint16_t* const b = planes[2] + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            r[x] = row[3 * x];
            g[x] = row[3 * x + 1];
            b[x] = row[3 * x + 2];
        }
    }
}

/**
 * The planes of `in` turned clockwise by `rotation` into `out` (made or
 * remade to the turned size), as ffmpeg's transpose and flips turn a
 * decoded frame before its conversion. False, leaving `out`, for layouts
 * they take otherwise: packed ones, and chroma subsampled more one way than
 * the other for a quarter turn.
 */
bool turnPlanes(const AVFrame& in, int rotation, FramePtr& out) {
    const auto format = static_cast<AVPixelFormat>(in.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)))
        return false;
    const bool quarter = rotation != 180;
    if (quarter && desc->log2_chroma_w != desc->log2_chroma_h) return false;
    const int step = desc->comp[0].step;
    if (step != 1 && step != 2) return false;
    for (int i = 0; i < desc->nb_components; ++i)
        if (desc->comp[i].step != step) return false;
    const int width = quarter ? in.height : in.width, height = quarter ? in.width : in.height;
    if (!out || out->width != width || out->height != height || out->format != in.format) {
        out.reset(av_frame_alloc());
        if (!out) throw PluginError(keys::unexpectedError, "out of memory");
        out->format = in.format;
        out->width = width;
        out->height = height;
        if (av_frame_get_buffer(out.get(), 0) < 0) throw PluginError(keys::unexpectedError, "out of memory");
    }
    out->colorspace = in.colorspace;
    out->color_range = in.color_range;
    out->color_primaries = in.color_primaries;
    out->color_trc = in.color_trc;
    out->chroma_location = in.chroma_location;
    const int planes = av_pix_fmt_count_planes(format);
    for (int p = 0; p < planes; ++p) {
        const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int cols = chroma ? AV_CEIL_RSHIFT(in.width, desc->log2_chroma_w) : in.width;
        const int rows = chroma ? AV_CEIL_RSHIFT(in.height, desc->log2_chroma_h) : in.height;
        const std::uint8_t* from = in.data[p];
        std::uint8_t* to = out->data[p];
        const std::ptrdiff_t fromStride = in.linesize[p], toStride = out->linesize[p];
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                // Stored (r, c) shows at upright (c, rows-1-r) turned 90, at
                // (cols-1-c, r) turned 270, at (rows-1-r, cols-1-c) turned over.
                int ur, uc;
                if (rotation == 90) {
                    ur = c;
                    uc = rows - 1 - r;
                } else if (rotation == 270) {
                    ur = cols - 1 - c;
                    uc = r;
                } else {
                    ur = rows - 1 - r;
                    uc = cols - 1 - c;
                }
                std::memcpy(to + ur * toStride + uc * step, from + r * fromStride + c * step, static_cast<std::size_t>(step));
            }
        }
    }
    return true;
}

/**
 * The video stream that ffmpeg's program decodes when given no stream: the
 * largest picture, with a stream marked default and one whose packets came
 * while probing counted ahead (by FFmpeg's own weights), the first of
 * equals; -1 when there is none. Attached pictures (cover art) are no video.
 * FFmpeg's library choice (av_find_best_stream) goes by packets and bit rate
 * instead, and took the small one of two unmarked Matroska video tracks,
 * or a one-frame picture track over the video beside it, where ffmpeg shows
 * the other.
 */
int pickVideoStream(const AVFormatContext& format) {
    int best = -1;
    std::int64_t bestScore = 0;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* st = format.streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        const std::int64_t score = std::int64_t{std::max(st->codecpar->width, 0)} * std::max(st->codecpar->height, 0) +
                                   ((st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) ? 100000000 : 0) +
                                   ((st->disposition & AV_DISPOSITION_DEFAULT) ? 5000000 : 0);
        if (best < 0 || score > bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
        }
    }
    return best;
}

template <class T>
void transposePlane(const std::uint8_t* plane, int linesize, std::size_t rows, std::size_t cols, unsigned char* out) {
    transposeToColumns(reinterpret_cast<const T*>(plane), static_cast<std::ptrdiff_t>(linesize / int(sizeof(T))), rows,
                       cols, reinterpret_cast<T*>(out));
}

class FfmpegVideoReader final : public VideoReaderBackend {
public:
    FfmpegVideoReader(std::string path, bool useHardware, std::function<bool()> stopRequested)
        : path_(std::move(path)), useHardware_(useHardware), interrupt_(std::move(stopRequested)) {
        prepareFfmpeg();
        openSession();
        describe();
    }

    FfmpegVideoReader(const FfmpegVideoReader&) = delete;
    FfmpegVideoReader& operator=(const FfmpegVideoReader&) = delete;
    ~FfmpegVideoReader() override { dropInFlight(); }

    const StreamInfo& info() const override { return info_; }

    void restart() override {
        // Opening afresh is the one way back to frame 0 that works for every
        // container, seekable or not, and costs little next to decoding.
        if (started_) {
            dropInFlight();
            openSession();
        }
    }

    void seekFrame(std::uint64_t frame) override {
        clearTimeSeek();
        tailRetries_ = 0;
        earlierKeyTried_ = false;
        if (frame == 0) {
            restart();
            return;
        }
        ensureIndex();
        if (!indexValid_) {
            // No times to find the frame by: count it from the start.
            restart();
            started_ = true;
            seeking_ = true;
            skipFrames_ = frame;
            nextIndex_ = frame;
            depth_ = 1;
            return;
        }
        if (frame >= index_.frames()) {
            dropInFlight();
            started_ = true;
            finished_ = true;
            damaged_ = 0;
            seeking_ = false;
            nextIndex_ = frame;
            return;
        }
        positionBefore(index_.timestampOf(frame), frame);
    }

    void seekTime(double seconds) override {
        clearTimeSeek();
        tailRetries_ = 0;
        earlierKeyTried_ = false;
        ensureIndex();
        const AVStream* stream = format_->streams[streamIndex_];
        // Times beyond any stream are the end or the start, as a frame past the last is the end.
        constexpr double FAR = static_cast<double>(std::int64_t{1} << 60);
        const double ticks = std::clamp(seconds / av_q2d(stream->time_base), -FAR, FAR);
        if (std::isnan(ticks)) throw PluginError(keys::invalidInputs, "StartTime is not a number");
        // A time the records gave comes back to its own frame, whatever the rounding of the division.
        const auto timestamp = static_cast<std::int64_t>(
            std::clamp(static_cast<double>(startTimestamp()) + std::floor(ticks + 1e-6), -2 * FAR, 2 * FAR));
        if (!indexValid_) {
            // Packets without times (an MPEG program stream, B-frames packed
            // in AVI): the decoded frames have them, so decode from the start
            // and keep the last frame shown at the target.
            restart();
            started_ = true;
            seeking_ = true;
            byTime_ = true;
            fromStart_ = true;
            targetTimestamp_ = timestamp;
            depth_ = 1;
            return;
        }
        // Once the last frame's showing is over no frame is shown: the end,
        // as a seek past the last frame.
        // A stream that states no duration (an animated PNG) ends a frame after its last one.
        const std::int64_t lastFrame = index_.timestampOf(index_.frames() - 1);
        const std::int64_t stated = streamEnd();
        const std::int64_t end = stated != AV_NOPTS_VALUE ? stated : lastFrame + frameTicks();
        if (timestamp >= std::max(end, lastFrame + 1)) {
            seekFrame(index_.frames());
            return;
        }
        seekFrame(index_.frameAt(timestamp));
    }

    // A pipeline: the frames before this one are converted on stage threads
    // while this thread decodes the next; they are handed back in order.
    // After a seek the target goes out alone and the pipeline deepens from
    // there, doubling with each frame: a host that seeks to read a frame or
    // two does not wait for, or pay for, a full pipeline behind them.
    Record* next() override { return nextFrame(nullptr, 0); }

    // Into the host's frame only when nothing is in flight: the frame this
    // call returns is then the one converted, alone (the decoder's frame
    // threads still decode ahead). Frames already in flight come first, in
    // their own blocks.
    Record* nextInto(unsigned char* target, std::size_t bytes) override {
        const bool direct = target != nullptr && inFlight_ == 0 && rotation_ == 0 && outPlanes_ &&
                            bytes == frameBytes(static_cast<std::size_t>(outHeight_), static_cast<std::size_t>(outWidth_),
                                                outPlanes_->bands, outPlanes_->type == VIDEO_UINT16 ? 2 : 1);
        return direct ? nextFrame(target, bytes) : nextFrame(nullptr, 0);
    }

    // Kept for the frames to come, as many as can be in flight: a fresh
    // block's pages fault in one by one as the conversion writes them.
    void reuseBlock(std::unique_ptr<unsigned char[]> block, std::size_t bytes) override {
        if (bytes != spareBytes_) {
            spareBlocks_.clear();
            spareBytes_ = bytes;
        }
        if (spareBlocks_.size() < converters_.size()) spareBlocks_.push_back(std::move(block));
    }

private:
    Record* nextFrame(unsigned char* target, std::size_t targetBytes) {
        started_ = true;
        const std::size_t depth = target != nullptr ? 1 : std::min(depth_, framesInFlight());
        for (;;) {
            while (inFlight_ < depth && decodeNext()) {
                if (seeking_ && (byTime_ ? dropBeforeTime() : dropBeforeTarget())) continue;
                launchConversion(target, targetBytes);
            }
            if (seeking_ && byTime_ && finished_) endTimeSeek();
            // The stream ended before the target came: the decoder waits for
            // a key frame after the seek point and found none (an MPEG-TS
            // with one key frame at its start, an open GOP's last pictures).
            // Decoded from the start, the target comes.
            if (seeking_ && !fromStart_ && skipFrames_ == 0 && finished_ && inFlight_ == 0) {
                seekFromStart();
                continue;
            }
            if (!tailLost()) break;
        }
        if (target == nullptr) depth_ = std::min(converters_.size(), depth * 2);
        if (inFlight_ == 0) {
            // Packets and not one picture from them, read from the start: a
            // decoder on frame threads drops a packet it cannot split
            // without a word (a Matroska block whose NAL size runs past it).
            // Packets the container hides (outside an MPEG-4 edit list) give none by design.
            if (damaged_ == 0 && countedFromStart_ && !seeking_ && nextIndex_ == 0 && shownPacketsRead_ > 0)
                noteDamage("no picture came of the " + std::to_string(shownPacketsRead_) + " packets read");
            // Every good frame is out: now the damage, if any, instead of an
            // end that would pass the file off as a shorter, clean one.
            if (damaged_ > 0)
                throw PluginError(keys::unexpectedError,
                                  "reading '" + path_ + "': " + std::to_string(damaged_) +
                                      (damaged_ == 1 ? " packet" : " packets") +
                                      " could not be read or decoded, the first: " + firstDamage_ +
                                      "; every frame decoded was delivered");
            return nullptr;
        }
        return collectConversion();
    }

    /** One thread's share of a frame converted slice by slice: its scalers and its slice of packed rows. */
    struct RowPart {
        SwsPtr full;  // SLICE_ROWS rows
        SwsPtr tail;  // the frame's last, shorter slice
        int tailRows = 0;
        FramePtr rows;  // packed RGB, SLICE_ROWS rows
        FramePtr turned;  // SLICE_ROWS columns of the frame's Y, U and V planes, transposed
        AVPixelFormat from = AV_PIX_FMT_NONE;
        int width = 0;
    };

    /** One stage of the pipeline: its thread, and the scaler and buffers only it touches while busy. */
    struct Converter {
        FramePtr input;      // the frame to convert, in software memory
        FramePtr converted;  // packed RGB, planar RGB or gray, reused while the format stays
        SwsPtr sws;
        AVPixelFormat scaledFrom = AV_PIX_FMT_NONE;
        int scaledWidth = 0, scaledHeight = 0;  // the pictures the scaler takes
        // What every frame becomes: the stream's size and layout, as described.
        int outWidth = 0, outHeight = 0;
        PlaneFormat outPlanes{};
        int rotation = 0;  // clockwise, applied after the conversion
        std::vector<unsigned char> unturned;  // a turned stream's frame before its turn
        std::vector<std::uint16_t> deepRows;  // deep colour split into row planes before the transpose
        FramePtr deepTurned;                  // a turned stream's deep frame, turned before its conversion
        SwsPtr deepSws;                       // and its scaler, for the turned size
        FramePtr deepConverted;
        AVPixelFormat deepFrom = AV_PIX_FMT_NONE;
        double time = 0;   // the frame's presentation time in seconds
        double index = 0;  // and its place in presentation order
        Record* result = nullptr;  // written by the job, read after its wait
        // The frame's block, made on the reader's thread: made on the shared
        // threads, blocks freed by the reader stayed in those threads' malloc
        // arenas, a few frames for each (720p H.264, one reader: 167 -> 230 MB).
        std::unique_ptr<unsigned char[]> block;
        std::size_t blockBytes = 0;
        unsigned char* hostFrame = nullptr;  // the host's frame instead of the block, not ours to free
        SharedThreads* threads = nullptr;  // for the bands of large frames
        SharedThreads::Task task;          // the conversion in flight
        RowPart parts[FRAME_PARTS];        // for frames converted slice by slice
    };

    /** Frames in flight for this reader: the shared threads divided among the readers. */
    std::size_t framesInFlight() const {
        const SharedThreads& threads = lease_.threads();
        const std::size_t share = threads.size() / std::max<std::size_t>(1, threads.users());
        return std::clamp<std::size_t>(share, 1, converters_.size());
    }

    /** Decodes into frame_; false at the end of the stream. */
    bool decodeNext() {
        int consecutiveErrors = 0;
        while (!finished_) {
            int rc = avcodec_receive_frame(decoder_.get(), frame_.get());
            if (rc == 0) {
                if (keepsLastPicture_) {
                    av_frame_unref(lastPicture_.get());
                    if (av_frame_ref(lastPicture_.get(), frame_.get()) < 0)
                        throw PluginError(keys::unexpectedError, "out of memory while decoding");
                }
                return true;
            }
            if (rc == AVERROR_EOF) {
                finished_ = true;
                break;
            }
            if (rc == AVERROR(ENOMEM)) throw PluginError(keys::unexpectedError, "out of memory while decoding");
            if (rc != AVERROR(EAGAIN)) {
                // A damaged frame: skip it, but do not spin on a decoder that only fails.
                noteDamage("a frame the decoder could not make: " + errorText(rc));
                if (++consecutiveErrors > MAX_CONSECUTIVE_DECODE_ERRORS) {
                    finished_ = true;
                    noteDamage("decoding given up after " + std::to_string(consecutiveErrors) + " failures in a row");
                }
                continue;
            }
            feedDecoder();
        }
        return false;
    }

    /** Hands frame_ to the next free stage, to convert into `target` if not null; frame_ is empty afterwards. */
    void launchConversion(unsigned char* target = nullptr, std::size_t targetBytes = 0) {
        Converter& converter = converters_[(firstInFlight_ + inFlight_) % converters_.size()];
        AVFrame* input = converter.input.get();
        av_frame_unref(input);
        converter.time = timeOf(frame_.get());
        converter.index = static_cast<double>(nextIndex_++);
        if (hardwareFormat_ != AV_PIX_FMT_NONE && frame_->format == hardwareFormat_) {
            // On this thread, which owns the decoder and its hardware device.
            const int rc = av_hwframe_transfer_data(input, frame_.get(), 0);
            av_frame_unref(frame_.get());
            if (rc < 0) throw PluginError(keys::unexpectedError, "cannot copy a frame from the hardware decoder");
        } else {
            av_frame_move_ref(input, frame_.get());
        }
        // Every frame has the size and layout that the media information
        // gave, as ffmpeg scales a stream whose pictures change: hosts size
        // their frame buffers from those.
        if (!outPlanes_) outPlanes_ = planeFormatOf(static_cast<AVPixelFormat>(input->format));
        converter.outPlanes = *outPlanes_;
        converter.outWidth = outWidth_;
        converter.outHeight = outHeight_;
        converter.rotation = rotation_;
        const std::size_t elementSize = converter.outPlanes.type == VIDEO_UINT16 ? 2 : 1;
        converter.blockBytes = frameBytes(static_cast<std::size_t>(outHeight_), static_cast<std::size_t>(outWidth_),
                                          converter.outPlanes.bands, elementSize);
        converter.hostFrame =
            target != nullptr && targetBytes == converter.blockBytes && converter.blockBytes != 0 ? target : nullptr;
        converter.block.reset();
        if (converter.blockBytes != 0 && converter.hostFrame == nullptr) {
            if (!spareBlocks_.empty() && spareBytes_ == converter.blockBytes) {
                converter.block = std::move(spareBlocks_.back());
                spareBlocks_.pop_back();
            } else {
                converter.block.reset(new unsigned char[converter.blockBytes]);
            }
        }
        converter.threads = &lease_.threads();
        converter.task = lease_.threads().start([&converter] {
            converter.result = toRecord(converter);
            av_frame_unref(converter.input.get());
        });
        ++inFlight_;
    }

    /** The oldest conversion's record, once it is done. */
    Record* collectConversion() {
        Converter& converter = converters_[firstInFlight_];
        firstInFlight_ = (firstInFlight_ + 1) % converters_.size();
        --inFlight_;
        converter.task.wait();
        return std::exchange(converter.result, nullptr);
    }

    /** Waits for the conversions still running and discards their frames. */
    void dropInFlight() noexcept {
        while (inFlight_ > 0) {
            try {
                freeRecord(collectConversion());
            } catch (...) {
                // The frame is dropped either way.
            }
        }
    }

    static AVPixelFormat pickFormat(AVCodecContext* context, const AVPixelFormat* offered) {
        const auto* wanted = static_cast<const AVPixelFormat*>(context->opaque);
        for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f)
            if (wanted != nullptr && *f == *wanted) return *f;
        // The hardware format is not on offer for this stream: decode in software.
        for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*f);
            if (desc != nullptr && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
        }
        return offered[0];
    }

    void openSession() {
        AVFormatContext* raw = nullptr;
        const std::string oversized = vmmiso::findOversizedTable(path_);
        if (!oversized.empty()) throw PluginError(keys::couldNotInitFile, "'" + path_ + "': " + oversized);
        bool probing = false;
        const int rc = vmmff::openBounded(path_.c_str(), interrupt_, raw, probing);
        if (rc < 0) {
            const std::string why = interrupt_.timedOut() ? vmmff::limitWords() : errorText(rc);
            if (!probing) throw PluginError(keys::couldNotOpenFile, "cannot open '" + path_ + "': " + why);
            throw PluginError(keys::couldNotInitFile, "cannot read the streams of '" + path_ + "': " + why);
        }
        InputFormatPtr format(raw);

        const int index = pickVideoStream(*format);
        if (index < 0) throw PluginError(keys::couldNotInitFile, "'" + path_ + "' holds no video stream");
        CodecHandle codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
        if (codec == nullptr)
            throw PluginError(keys::couldNotInitFile, "no decoder for the video stream of '" + path_ + "'");
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;

        AVCodecParameters* par = format->streams[index]->codecpar;
        if (par->width <= 0 || par->height <= 0) describeFromFirstPicture(index, codec, *par);
        if (frameBytes(static_cast<std::size_t>(std::max(par->height, 0)), static_cast<std::size_t>(std::max(par->width, 0)),
                       3, 2) == 0)
            throw PluginError(keys::couldNotInitFile, "unusable frame size " + std::to_string(par->width) + "x" +
                                                          std::to_string(par->height) + " in '" + path_ + "'");
        outWidth_ = par->width;
        outHeight_ = par->height;
        rotation_ = quarterTurnOf(format->streams[index]);
        outPlanes_.reset();
        if (par->format != AV_PIX_FMT_NONE) outPlanes_ = planeFormatOf(static_cast<AVPixelFormat>(par->format));

        CodecContextPtr decoder = openDecoder(codec, format->streams[index], useHardware_);
        if (!decoder) decoder = openDecoder(codec, format->streams[index], false);
        if (!decoder) throw PluginError(keys::couldNotInitFile, "cannot open the video decoder for '" + path_ + "'");

        format_ = std::move(format);
        decoder_ = std::move(decoder);
        streamIndex_ = index;
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        candidate_.reset(av_frame_alloc());
        lastPicture_.reset(av_frame_alloc());
        if (!packet_ || !frame_ || !candidate_ || !lastPicture_) throw PluginError(keys::unexpectedError, "out of memory");
        for (Converter& converter : converters_) {
            converter.input.reset(av_frame_alloc());
            converter.converted.reset(av_frame_alloc());
            converter.sws.reset();
            if (!converter.input || !converter.converted) throw PluginError(keys::unexpectedError, "out of memory");
        }
        firstInFlight_ = 0;
        packetPending_ = false;
        draining_ = false;
        finished_ = false;
        damaged_ = 0;
        packetsRead_ = 0;
        awaitingKey_ = false;
        shownPacketsRead_ = 0;
        countedFromStart_ = true;
        // The MP4 family's index lists every sample; other headers only hint.
        // Its frame count sums the time table, which damage can make claim
        // more samples than the size table has (and the demuxer delivers):
        // the index's entries bound it.
        AVStream* const stream = format_->streams[streamIndex_];
        const int entries = avformat_index_get_entries_count(stream);
        promisedPackets_ = std::string(format_->iformat->name).find("mp4") != std::string::npos && stream->nb_frames > 0
                               ? static_cast<std::uint64_t>(std::min<std::int64_t>(stream->nb_frames, std::max(entries, 0)))
                               : 0;
        started_ = false;
        seeking_ = false;
        clearTimeSeek();
        fromStart_ = false;
        skipFrames_ = 0;
        targetTimestamp_ = AV_NOPTS_VALUE;
        nextIndex_ = 0;
        depth_ = converters_.size();
    }

    /**
     * A stream the probe found no picture of has no size: an MPEG-TS whose
     * video starts after seconds of audio alone (its program changed), which
     * ffmpeg reads by the size of its first decoded picture. That picture,
     * decoded from a context of its own, gives the size and the layout.
     */
    void describeFromFirstPicture(int index, CodecHandle codec, AVCodecParameters& par) {
        AVFormatContext* raw = nullptr;
        bool probing = false;
        if (vmmff::openBounded(path_.c_str(), interrupt_, raw, probing) < 0) return;
        InputFormatPtr format(raw);
        if (index >= static_cast<int>(format->nb_streams)) return;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
        CodecContextPtr decoder(avcodec_alloc_context3(codec));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[index]->codecpar) < 0) return;
        decoder->thread_count = 1;
        if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return;
        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        if (!packet || !frame) return;
        // Enough for a first key well into a stream, or minutes of audio before it; no more is read.
        constexpr int MAX_PACKETS = 1000, MAX_OTHER_PACKETS = 50000;
        bool decoded = false;
        for (int packets = 0, others = 0; !decoded && packets < MAX_PACKETS && others < MAX_OTHER_PACKETS;) {
            const int rc = av_read_frame(format.get(), packet.get());
            if (rc >= 0 && packet->stream_index != index) {
                av_packet_unref(packet.get());
                ++others;
                continue;
            }
            ++packets;
            avcodec_send_packet(decoder.get(), rc >= 0 ? packet.get() : nullptr);
            av_packet_unref(packet.get());
            decoded = avcodec_receive_frame(decoder.get(), frame.get()) == 0;
            if (rc < 0) break;
        }
        if (!decoded || frame->width <= 0 || frame->height <= 0) return;
        par.width = frame->width;
        par.height = frame->height;
        par.format = frame->format;
    }

    // Seeking: the demuxer goes to a random-access point at or before the
    // target, the decoder runs forward from there, and the frames before the
    // target are dropped unconverted.

    void ensureIndex() {
        if (indexTried_) return;
        indexTried_ = true;
        indexValid_ = index_.build(path_, streamIndex_);
    }

    std::int64_t startTimestamp() const {
        const AVStream* stream = format_->streams[streamIndex_];
        return stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    }

    /**
     * Where the last frame stops being shown: the later of the stream's and
     * the file's durations (an MPEG-4 stream's counts its decoding times,
     * which B-frames end before the last picture; the file's follows the
     * edit list); AV_NOPTS_VALUE when neither is known.
     */
    std::int64_t streamEnd() const {
        const AVStream* stream = format_->streams[streamIndex_];
        std::int64_t duration = 0;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) duration = stream->duration;
        if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            duration = std::max(duration, av_rescale_q(format_->duration, AVRational{1, AV_TIME_BASE}, stream->time_base));
        const std::int64_t start = startTimestamp();
        constexpr std::int64_t LIMIT = std::int64_t{1} << 61;
        if (duration <= 0 || duration > LIMIT || start < -LIMIT || start > LIMIT) return AV_NOPTS_VALUE;
        return start + duration;
    }

    static std::int64_t timestampOf(const AVFrame* frame) {
        return frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    }

    double timeOf(const AVFrame* frame) const {
        const std::int64_t timestamp = timestampOf(frame);
        if (timestamp == AV_NOPTS_VALUE) return std::nan("");
        return static_cast<double>(timestamp - startTimestamp()) * av_q2d(format_->streams[streamIndex_]->time_base);
    }

    /** `seekFrom`, when given, is where the demuxer goes instead of the key the index finds for the target. */
    void positionBefore(std::int64_t target, std::uint64_t frame, std::int64_t seekFrom = AV_NOPTS_VALUE) {
        dropInFlight();
        fromStart_ = false;
        // A decoder that starts each picture on the one before needs that one decoded too.
        const std::int64_t from = keepsLastPicture_ && frame > 0 ? index_.timestampOf(frame - 1) : target;
        if (seekFrom == AV_NOPTS_VALUE) seekFrom = index_.seekTimestampFor(from);
        seekFrom_ = seekFrom;
        if (av_seek_frame(format_.get(), streamIndex_, seekFrom, AVSEEK_FLAG_BACKWARD) < 0) {
            // Before the first key, or a demuxer that cannot seek: from the start.
            openSession();
            fromStart_ = true;
        } else {
            avcodec_flush_buffers(decoder_.get());
            if (lastPicture_) av_frame_unref(lastPicture_.get());
            av_packet_unref(packet_.get());
            av_frame_unref(frame_.get());
            packetPending_ = false;
            draining_ = false;
            finished_ = false;
            // A demuxer that compares decoding times (MPEG-TS) lands on the
            // packet decoded at the key's presentation time, a few after the
            // key: pictures from there lack their references, and an HEVC
            // decoder shows them anyway, with the target's time.
            awaitingKey_ = true;
            // What lies before the seek point is not this read's.
            damaged_ = 0;
            countedFromStart_ = false;
        }
        started_ = true;
        seeking_ = true;
        skipFrames_ = 0;
        targetTimestamp_ = target;
        nextIndex_ = frame;
        depth_ = 1;
    }

    /** True when frame_, the decoder's latest, comes before the target and was dropped. */
    bool dropBeforeTarget() {
        if (skipFrames_ > 0) {
            av_frame_unref(frame_.get());
            if (--skipFrames_ == 0) seeking_ = false;
            return true;
        }
        const std::int64_t timestamp = timestampOf(frame_.get());
        if (timestamp == AV_NOPTS_VALUE || timestamp < targetTimestamp_) {
            av_frame_unref(frame_.get());
            return true;
        }
        if (timestamp > targetTimestamp_ && !fromStart_) {
            // The demuxer landed after the target (or past the key it was
            // sent to): once from the key before that one, then from the start.
            const std::int64_t earlier = index_.seekTimestampFor(seekFrom_ - 1);
            if (!earlierKeyTried_ && indexValid_ && earlier < seekFrom_) {
                earlierKeyTried_ = true;
                positionBefore(targetTimestamp_, nextIndex_, earlier);
            } else {
                seekFromStart();
            }
            return true;
        }
        seeking_ = false;
        return false;
    }

    /**
     * A seek by time without an index, frame_ just decoded: true when it is
     * shown at the target or before, and is held as the candidate instead
     * of the one before it, which is dropped.
     */
    bool dropBeforeTime() {
        std::int64_t timestamp = timestampOf(frame_.get());
        // Frames without a time (the last ones out of an MPEG-2 decoder)
        // are taken to follow the frame before them by one frame's duration.
        const bool estimated = timestamp == AV_NOPTS_VALUE && haveCandidate_ && candidateTimestamp_ != AV_NOPTS_VALUE;
        if (estimated) timestamp = candidateTimestamp_ + frameTicks();
        if (timestamp == AV_NOPTS_VALUE || timestamp <= targetTimestamp_) {
            if (haveCandidate_) ++nextIndex_;
            av_frame_unref(candidate_.get());
            av_frame_move_ref(candidate_.get(), frame_.get());
            haveCandidate_ = true;
            candidateTimestamp_ = timestamp;
            candidateEstimated_ = estimated;
            return true;
        }
        // A frame after the target: the candidate is the one shown then
        // (none before the first frame: the first), and frame_ follows it.
        seeking_ = false;
        launchCandidate();
        return false;
    }

    /** One frame's duration in the stream's time base, by the frame rate; at least 1. */
    std::int64_t frameTicks() const {
        const AVStream* stream = format_->streams[streamIndex_];
        const AVRational rate = av_guess_frame_rate(format_.get(), const_cast<AVStream*>(stream), nullptr);
        if (rate.num <= 0 || rate.den <= 0) return 1;
        return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
    }

    /**
     * The stream ended during a seek by time: the last frame is the one
     * shown, unless its showing is over (as the index's seekTime decides).
     */
    void endTimeSeek() {
        seeking_ = false;
        if (!haveCandidate_) return;
        const std::int64_t end = streamEnd();
        // A time of our own lasts a frame; the stream's end may not know of it.
        const std::int64_t last = candidateTimestamp_ == AV_NOPTS_VALUE ? targetTimestamp_
                                  : candidateTimestamp_ + (candidateEstimated_ ? frameTicks() : 1);
        if (end != AV_NOPTS_VALUE && targetTimestamp_ >= std::max(end, last)) {
            haveCandidate_ = false;
            av_frame_unref(candidate_.get());
            return;
        }
        launchCandidate();
    }

    /**
     * After a seek the decoder may drop pictures past the target that lean
     * on what came before the seek point (the last pictures of an open GOP
     * in Matroska), and end while the index has frames left: those are
     * decoded again from the key before, and failing that from the start.
     * True when the read goes on.
     */
    bool tailLost() {
        if (seeking_ || !finished_ || inFlight_ != 0 || countedFromStart_ || fromStart_ || byTime_ || damaged_ != 0 ||
            !indexValid_ || nextIndex_ >= index_.frames())
            return false;
        const std::uint64_t frame = nextIndex_;
        const std::int64_t target = index_.timestampOf(frame);
        if (tailRetries_++ == 0) {
            positionBefore(target, frame, index_.seekTimestampFor(target) - 1);
        } else {
            targetTimestamp_ = target;
            seekFromStart();
        }
        return true;
    }

    void clearTimeSeek() {
        byTime_ = false;
        haveCandidate_ = false;
        if (candidate_) av_frame_unref(candidate_.get());
    }

    void launchCandidate() {
        if (!haveCandidate_) return;
        haveCandidate_ = false;
        std::swap(frame_, candidate_);
        launchConversion();
        std::swap(frame_, candidate_);
    }

    /** The seek in hand, decoded from the first frame instead of a random-access point. */
    void seekFromStart() {
        const std::int64_t target = targetTimestamp_;
        const std::uint64_t frame = nextIndex_;
        openSession();
        started_ = true;
        seeking_ = true;
        fromStart_ = true;
        targetTimestamp_ = target;
        nextIndex_ = frame;
    }

    CodecContextPtr openDecoder(CodecHandle codec, const AVStream* stream, bool hardware) {
        CodecContextPtr context(avcodec_alloc_context3(codec));
        if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
        context->pkt_timebase = stream->time_base;
        hardwareFormat_ = AV_PIX_FMT_NONE;
        if (hardware && attachHardware(codec, context.get())) {
            // Hardware surfaces and frame threads do not mix well; the device does the work.
            context->thread_count = 1;
        } else {
            if (hardware) return nullptr;
            // One per core for a reader alone; readers side by side share
            // the cores, or each decoder's frame threads and their pictures
            // multiply with the readers (64 readers of a 720p file: 5 GB).
            const std::size_t users = lease_.threads().users();
            const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
            context->thread_count = users <= 1 ? 0 : static_cast<int>(std::max<std::size_t>(1, cores / users));
            context->thread_type = FF_THREAD_FRAME;
            // Pictures that stand alone, decoded on this thread: a damaged
            // one (a Motion JPEG frame cut short) leaves what its buffer
            // held where it stops. In ffmpeg's program that is the picture
            // before, whose buffer comes back first; here it was whichever
            // buffer the conversions had given back by then, so two reads of
            // one file differed. Each buffer starts as the picture before.
            const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
            keepsLastPicture_ = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) &&
                                !(codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) && (codec->capabilities & AV_CODEC_CAP_DR1);
            if (keepsLastPicture_) {
                context->opaque = this;
                context->get_buffer2 = &FfmpegVideoReader::bufferFromLastPicture;
            }
        }
        if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
        return context;
    }

    static int bufferFromLastPicture(AVCodecContext* context, AVFrame* frame, int flags) {
        const int rc = avcodec_default_get_buffer2(context, frame, flags);
        if (rc < 0) return rc;
        const AVFrame* last = static_cast<const FfmpegVideoReader*>(context->opaque)->lastPicture_.get();
        if (last != nullptr && last->buf[0] != nullptr && last->format == frame->format && last->width <= frame->width &&
            last->height <= frame->height && av_frame_copy(frame, last) >= 0)
            return 0;
        // The first picture, as a fresh allocation holds it.
        for (AVBufferRef* buffer : frame->buf)
            if (buffer != nullptr) std::memset(buffer->data, 0, buffer->size);
        return 0;
    }

    bool attachHardware(CodecHandle codec, AVCodecContext* context) {
        for (int i = 0;; ++i) {
            const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
            if (config == nullptr) return false;
            if (!(config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
            AVBufferRef* device = nullptr;
            if (av_hwdevice_ctx_create(&device, config->device_type, nullptr, nullptr, 0) < 0) continue;
            context->hw_device_ctx = device;  // the context owns the reference now
            hardwareFormat_ = config->pix_fmt;
            context->opaque = &hardwareFormat_;
            context->get_format = &FfmpegVideoReader::pickFormat;
            return true;
        }
    }

    void feedDecoder() {
        if (draining_) {
            // Flushed and still asking for input: nothing more will come.
            finished_ = true;
            return;
        }
        if (!packetPending_) {
            for (;;) {
                int rc = av_read_frame(format_.get(), packet_.get());
                if (rc < 0) {
                    // End of file, or a cut or damaged one: hand the decoder
                    // what it still holds; the damage is told after it.
                    if (rc != AVERROR_EOF) noteDamage("reading stopped: " + errorText(rc));
                    // FFmpeg ends a cut MPEG-4 file as if it were whole; its index knows better.
                    else if (countedFromStart_ && packetsRead_ < promisedPackets_)
                        noteDamage("the file ends after " + std::to_string(packetsRead_) + " of the " +
                                   std::to_string(promisedPackets_) + " frames its index lists");
                    avcodec_send_packet(decoder_.get(), nullptr);
                    draining_ = true;
                    return;
                }
                if (packet_->stream_index == streamIndex_ && awaitingKey_ && !(packet_->flags & AV_PKT_FLAG_KEY)) {
                    av_packet_unref(packet_.get());
                    continue;
                }
                if (packet_->stream_index == streamIndex_) {
                    awaitingKey_ = false;
                    ++packetsRead_;
                    if (!(packet_->flags & AV_PKT_FLAG_DISCARD)) ++shownPacketsRead_;
                    break;
                }
                av_packet_unref(packet_.get());
            }
        }
        int rc = avcodec_send_packet(decoder_.get(), packet_.get());
        packetPending_ = rc == AVERROR(EAGAIN);
        if (!packetPending_) av_packet_unref(packet_.get());
        if (rc == AVERROR(ENOMEM)) throw PluginError(keys::unexpectedError, "out of memory while decoding");
        // Any other refusal is a damaged packet: it is dropped, decoding goes
        // on, and the damage is told once every good frame is out.
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) noteDamage("a packet the decoder refused: " + errorText(rc));
    }

    void noteDamage(const std::string& what) {
        if (damaged_++ == 0) firstDamage_ = what;
    }

    static Record* toRecord(Converter& converter) {
        const AVFrame* frame = converter.input.get();
        const auto sourceFormat = static_cast<AVPixelFormat>(frame->format);
        const PlaneFormat planes = converter.outPlanes;
        const std::size_t width = static_cast<std::size_t>(converter.outWidth);
        const std::size_t height = static_cast<std::size_t>(converter.outHeight);
        const std::size_t elementSize = planes.type == VIDEO_UINT16 ? 2 : 1;
        const std::size_t bytes = frameBytes(height, width, planes.bands, elementSize);
        if (bytes == 0)
            throw PluginError(keys::unexpectedError,
                              "decoded frame of unusable size " + std::to_string(width) + "x" + std::to_string(height));

        std::unique_ptr<unsigned char[]> out = std::move(converter.block);
        // The host's frame when it fits and no turn follows; else a block of ours.
        unsigned char* hostFrame = std::exchange(converter.hostFrame, nullptr);
        if (hostFrame != nullptr && (converter.blockBytes != bytes || converter.rotation != 0)) hostFrame = nullptr;
        if (hostFrame == nullptr && (!out || converter.blockBytes != bytes)) out.reset(new unsigned char[bytes]);
        // A turned stream's planes are made in the converter's own buffer
        // (kept from frame to frame) and turned into the block.
        unsigned char* planesOut = hostFrame != nullptr ? hostFrame : out.get();
        if (converter.rotation != 0) {
            converter.unturned.resize(bytes);
            planesOut = converter.unturned.data();
        }
        const std::size_t planeBytes = bytes / planes.bands;
        const bool sameSize = frame->width == converter.outWidth && frame->height == converter.outHeight;
        if (planes.bands == 3 && elementSize == 1) {
            // 8-bit colour goes through packed RGB rows: FFmpeg's converters
            // to packed RGB are vectorised, those to planar RGB are not (a
            // 1280x720 H.264 frame took 5.6 ms to planar, against 0.4 ms to
            // packed), and the unpacking costs one transpose either way.
            // Packed RGB or BGR of the right size is unpacked as it is.
            static constexpr int rgb[3] = {0, 1, 2}, bgr[3] = {2, 1, 0};
            std::uint8_t* const bands[3] = {planesOut, planesOut + planeBytes, planesOut + 2 * planeBytes};
            if (sameSize && convertsColumnByColumn(sourceFormat, frame->width, frame->height)) {
                convertByColumns(converter, frame, sourceFormat, height, width, bands, planeBytes >= PARALLEL_PLANE_BYTES);
                return finishRecord(converter, std::move(out), planesOut, height, width, planes, elementSize);
            }
            if (sameSize && convertsRowByRow(sourceFormat, frame->height)) {
                convertBySlices(converter, frame, sourceFormat, height, width, bands, planeBytes >= PARALLEL_PLANE_BYTES);
                return finishRecord(converter, std::move(out), planesOut, height, width, planes, elementSize);
            }
            const std::uint8_t* rows = frame->data[0];
            std::ptrdiff_t stride = frame->linesize[0];
            const int* order = sourceFormat == AV_PIX_FMT_BGR24 ? bgr : rgb;
            if (!sameSize || (sourceFormat != AV_PIX_FMT_RGB24 && sourceFormat != AV_PIX_FMT_BGR24)) {
                convertFrame(converter, frame, sourceFormat, AV_PIX_FMT_RGB24);
                rows = converter.converted->data[0];
                stride = converter.converted->linesize[0];
                order = rgb;
            }
            auto unpackPart = [&](std::size_t part, std::size_t parts) {
                // Whole tiles of 16 columns per part; the last takes the rest.
                const std::size_t step = (width / parts + 15) / 16 * 16;
                const std::size_t first = std::min(width, part * step);
                const std::size_t end = part + 1 == parts ? width : std::min(width, first + step);
                unpackRowsToColumns(rows, stride, order, height, width, bands, first, end);
            };
            if (planeBytes >= PARALLEL_PLANE_BYTES) {
                converter.threads->run(3, [&](std::size_t part) { unpackPart(part, 3); });
            } else {
                unpackPart(0, 1);
            }
        } else {
            const std::uint8_t* const* data = frame->data;
            const int* linesize = frame->linesize;
            if (planes.bands == 3 && (sourceFormat != planes.target || !sameSize)) {
                // Deep colour through packed RGB too, which is what ffmpeg's
                // -pix_fmt rgb48le gives: planar RGB takes the chroma of a
                // subsampled source with other interpolation (0.37 of full
                // scale off at sharp colour edges of 10-bit 4:2:0).
                const std::uint8_t* rows = frame->data[0];
                int stride = frame->linesize[0];
                std::size_t rowCount = height, rowLength = width;  // of what is converted
                // ffmpeg turns the decoded planes before it converts them; the
                // chroma's interpolation sees them turned.
                const bool upright = converter.rotation != 0 && sameSize &&
                                     turnPlanes(*frame, converter.rotation, converter.deepTurned);
                unsigned char* const target = upright ? out.get() : planesOut;
                if (upright) {
                    if (converter.rotation != 180) std::swap(rowCount, rowLength);
                    const AVFrame* turned = converter.deepTurned.get();
                    if (!converter.deepSws || converter.deepConverted->width != turned->width ||
                        converter.deepConverted->height != turned->height || converter.deepFrom != sourceFormat) {
                        converter.deepSws.reset(makeScaler(turned->width, turned->height, sourceFormat, AV_PIX_FMT_RGB48,
                                                           SWS_BICUBIC, SCALER_THREADS));
                        if (!converter.deepSws)
                            throw PluginError(keys::unexpectedError, "cannot convert the decoder's pixel format");
                        converter.deepConverted.reset(av_frame_alloc());
                        if (!converter.deepConverted) throw PluginError(keys::unexpectedError, "out of memory");
                        converter.deepConverted->format = AV_PIX_FMT_RGB48;
                        converter.deepConverted->width = turned->width;
                        converter.deepConverted->height = turned->height;
                        if (av_frame_get_buffer(converter.deepConverted.get(), 0) < 0)
                            throw PluginError(keys::unexpectedError, "out of memory");
                        converter.deepFrom = sourceFormat;
                    }
                    setColorDetails(converter.deepSws.get(), turned, sourceFormat);
                    if (scaleFrame(converter.deepSws.get(), converter.deepConverted.get(), turned) < 0)
                        throw PluginError(keys::unexpectedError, "cannot convert a decoded frame");
                    rows = converter.deepConverted->data[0];
                    stride = converter.deepConverted->linesize[0];
                } else if (sourceFormat != AV_PIX_FMT_RGB48 || !sameSize) {
                    convertFrame(converter, frame, sourceFormat, AV_PIX_FMT_RGB48);
                    rows = converter.converted->data[0];
                    stride = converter.converted->linesize[0];
                }
                // Split into row planes, then the planes' tiled transpose.
                std::vector<std::uint16_t>& split = converter.deepRows;
                split.resize(3 * rowCount * rowLength);
                std::uint16_t* const rowPlanes[3] = {split.data(), split.data() + rowCount * rowLength,
                                                     split.data() + 2 * rowCount * rowLength};
                splitRgb48Rows(rows, stride, rowCount, rowLength, rowPlanes);
                auto transposeBand = [&](std::size_t b) {
                    transposeToColumns(rowPlanes[b], static_cast<std::ptrdiff_t>(rowLength), rowCount, rowLength,
                                       reinterpret_cast<std::uint16_t*>(target + b * planeBytes));
                };
                if (planeBytes >= PARALLEL_PLANE_BYTES)
                    converter.threads->run(3, transposeBand);
                else
                    for (std::size_t b = 0; b < 3; ++b) transposeBand(b);
                if (upright)
                    return finishRecord(converter, std::move(out), target, rowCount, rowLength, planes, elementSize, true);
                return finishRecord(converter, std::move(out), planesOut, height, width, planes, elementSize);
            }
            if (sourceFormat != planes.target || !sameSize) {
                convertFrame(converter, frame, sourceFormat, planes.target);
                data = converter.converted->data;
                linesize = converter.converted->linesize;
            }
            // GBRP keeps G, B, R in planes 0, 1, 2; our bands are R, G, B.
            static constexpr int rgbFromGbr[3] = {2, 0, 1};
            auto transposeBand = [&](std::size_t b) {
                const int source = planes.bands == 3 ? rgbFromGbr[b] : 0;
                unsigned char* target = planesOut + b * planeBytes;
                if (elementSize == 2)
                    transposePlane<std::uint16_t>(data[source], linesize[source], height, width, target);
                else
                    transposePlane<std::uint8_t>(data[source], linesize[source], height, width, target);
            };
            if (planes.bands == 3 && planeBytes >= PARALLEL_PLANE_BYTES) {
                // Large colour frames: one band per thread; the batch ends before the frame is handed on.
                converter.threads->run(3, transposeBand);
            } else {
                for (std::size_t b = 0; b < planes.bands; ++b) transposeBand(b);
            }
        }

        return finishRecord(converter, std::move(out), planesOut, height, width, planes, elementSize);
    }

    /** Turns the planes if the stream asks for it, and wraps the block in the frame's record. */
    static Record* finishRecord(Converter& converter, std::unique_ptr<unsigned char[]> out, unsigned char* planesOut,
                                std::size_t height, std::size_t width, const PlaneFormat& planes,
                                std::size_t elementSize, bool upright = false) {
        std::size_t uprightHeight = height, uprightWidth = width;
        if (converter.rotation != 0 && !upright) {
            // A pass of its own after the conversion: only turned streams pay for it.
            if (elementSize == 2)
                rotatePlanes(reinterpret_cast<const std::uint16_t*>(planesOut), height, width, planes.bands,
                             converter.rotation, reinterpret_cast<std::uint16_t*>(out.get()));
            else
                rotatePlanes(planesOut, height, width, planes.bands, converter.rotation, out.get());
            if (converter.rotation != 180) std::swap(uprightHeight, uprightWidth);
        }

        auto record = std::make_unique<Record>();
        record->reserve(5);
        if (!out)
            record->emplace_back(static_cast<const unsigned char*>(planesOut));  // the host's: released, left alone
        else
            record->emplace_back(static_cast<unsigned char*>(nullptr));
        record->emplace_back(uprightHeight);
        record->emplace_back(uprightWidth);
        record->emplace_back(planes.bands);
        record->emplace_back(planes.type);
        record->emplace_back(converter.time);
        record->emplace_back(converter.index);
        if (out) *boost::any_cast<unsigned char*>(&(*record)[0]) = out.release();  // cannot throw: no leak
        return record.release();
    }

    /**
     * A frame whose rows convert one by one (convertsRowByRow), SLICE_ROWS
     * rows at a time into a part's small buffer of packed RGB and from there
     * into the planes, while those rows are still in cache. Large frames are
     * cut into FRAME_PARTS runs of slices, one per thread, the scaling as well.
     */
    static void convertBySlices(Converter& converter, const AVFrame* frame, AVPixelFormat source, std::size_t height,
                                std::size_t width, std::uint8_t* const bands[3], bool parallel) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
        const int chromaShift = desc != nullptr ? desc->log2_chroma_h : 1;
        const std::size_t sliceRows = SLICE_ROWS;
        const std::size_t slices = (height + sliceRows - 1) / sliceRows;
        const std::size_t parts = parallel ? std::min(FRAME_PARTS, slices) : 1;
        const int tailRows = static_cast<int>(height - (slices - 1) * sliceRows);
        auto convertPart = [&](std::size_t p) {
            RowPart& part = converter.parts[p];
            const std::size_t first = p * slices / parts, end = (p + 1) * slices / parts;
            const bool hasTail = end == slices && tailRows != SLICE_ROWS;
            prepareRowPart(part, frame, source, static_cast<int>(width), end - first > (hasTail ? 1u : 0u),
                           hasTail ? tailRows : 0);
            static constexpr int rgb[3] = {0, 1, 2};
            for (std::size_t s = first; s < end; ++s) {
                const std::size_t y0 = s * sliceRows;
                const int rows = static_cast<int>(std::min(sliceRows, height - y0));
                const std::uint8_t* planesIn[4] = {nullptr, nullptr, nullptr, nullptr};
                for (int k = 0; k < 3; ++k) {
                    const std::size_t row = k == 0 ? y0 : y0 >> chromaShift;
                    planesIn[k] = frame->data[k] + static_cast<std::ptrdiff_t>(row) * frame->linesize[k];
                }
                SwsContext* sws = rows == SLICE_ROWS ? part.full.get() : part.tail.get();
                if (sws_scale(sws, planesIn, frame->linesize, 0, rows, part.rows->data, part.rows->linesize) != rows)
                    throw PluginError(keys::unexpectedError, "cannot convert a decoded frame");
                unpackRowBandToColumns(part.rows->data[0], part.rows->linesize[0], rgb, height, width, bands, y0,
                                       y0 + static_cast<std::size_t>(rows), 0, width);
            }
        };
        if (parts > 1)
            converter.threads->run(parts, convertPart);
        else
            convertPart(0);
    }

    /**
     * A 4:2:0 frame that converts column by column (convertsColumnByColumn):
     * SLICE_ROWS columns of its Y, U and V planes at a time are transposed
     * into a part's small buffer, converted as a picture `height` wide, and
     * each row of packed RGB that comes out is one column of every plane,
     * split into the three in one sequential pass. Transposing the 8-bit
     * samples costs half what transposing the packed RGB did, and the
     * planes are written front to back instead of 16 bytes to each of 48
     * columns at a time (300 frames of 720p H.264 read in Python: 2.17 ->
     * 1.70 s CPU, decoding included).
     */
    static void convertByColumns(Converter& converter, const AVFrame* frame, AVPixelFormat source, std::size_t height,
                                 std::size_t width, std::uint8_t* const bands[3], bool parallel) {
        const std::size_t stripCols = SLICE_ROWS;
        const std::size_t strips = (width + stripCols - 1) / stripCols;
        const std::size_t parts = parallel ? std::min(FRAME_PARTS, strips) : 1;
        const int tailCols = static_cast<int>(width - (strips - 1) * stripCols);
        auto convertPart = [&](std::size_t p) {
            RowPart& part = converter.parts[p];
            const std::size_t first = p * strips / parts, end = (p + 1) * strips / parts;
            const bool hasTail = end == strips && tailCols != SLICE_ROWS;
            prepareRowPart(part, frame, source, static_cast<int>(height), end - first > (hasTail ? 1u : 0u),
                           hasTail ? tailCols : 0);
            prepareTurnedPlanes(part, static_cast<int>(height));
            AVFrame* turned = part.turned.get();
            for (std::size_t s = first; s < end; ++s) {
                const std::size_t x0 = s * stripCols;
                const std::size_t cols = std::min(stripCols, width - x0);
                const auto lumaStride = static_cast<std::size_t>(turned->linesize[0]);
                const std::uint8_t* luma = frame->data[0] + x0;
                if (cols == 2 * 16)
                    transposePairToColumns(luma, frame->linesize[0], luma + 16, frame->linesize[0], height, 16,
                                           turned->data[0], turned->data[0] + 16 * lumaStride, lumaStride);
                else
                    transposeToColumns(luma, frame->linesize[0], height, cols, turned->data[0], lumaStride);
                // U and V side by side: the same strip of both planes.
                if (turned->linesize[1] == turned->linesize[2])
                    transposePairToColumns(frame->data[1] + x0 / 2, frame->linesize[1], frame->data[2] + x0 / 2,
                                           frame->linesize[2], height / 2, cols / 2, turned->data[1], turned->data[2],
                                           static_cast<std::size_t>(turned->linesize[1]));
                else
                    for (int k = 1; k < 3; ++k)
                        transposeToColumns(frame->data[k] + x0 / 2, frame->linesize[k], height / 2, cols / 2,
                                           turned->data[k], static_cast<std::size_t>(turned->linesize[k]));
                const int rows = static_cast<int>(cols);
                SwsContext* sws = rows == SLICE_ROWS ? part.full.get() : part.tail.get();
                if (sws_scale(sws, turned->data, turned->linesize, 0, rows, part.rows->data, part.rows->linesize) != rows)
                    throw PluginError(keys::unexpectedError, "cannot convert a decoded frame");
                for (std::size_t i = 0; i < cols; ++i) {
                    const std::size_t at = height * (x0 + i);
                    std::uint8_t* const column[3] = {bands[0] + at, bands[1] + at, bands[2] + at};
                    splitPixels(part.rows->data[0] + static_cast<std::ptrdiff_t>(i) * part.rows->linesize[0], height,
                                column);
                }
            }
        };
        if (parts > 1)
            converter.threads->run(parts, convertPart);
        else
            convertPart(0);
    }

    /** The part's buffer of transposed 4:2:0 planes: a picture `width` wide and SLICE_ROWS high. */
    static void prepareTurnedPlanes(RowPart& part, int width) {
        if (part.turned && part.turned->width == width) return;
        part.turned.reset(av_frame_alloc());
        if (!part.turned) throw PluginError(keys::unexpectedError, "out of memory");
        part.turned->format = AV_PIX_FMT_YUV420P;
        part.turned->width = width;
        part.turned->height = SLICE_ROWS;
        if (av_frame_get_buffer(part.turned.get(), 0) < 0) {
            part.turned.reset();
            throw PluginError(keys::unexpectedError, "out of memory");
        }
    }

    /** The part's scalers for this frame: of SLICE_ROWS rows if it has full slices, of `tailRows` if not 0. */
    static void prepareRowPart(RowPart& part, const AVFrame* frame, AVPixelFormat source, int width, bool full,
                               int tailRows) {
        if (part.from != source || part.width != width || !part.rows) {
            part.full.reset();
            part.tail.reset();
            part.tailRows = 0;
            part.rows.reset(av_frame_alloc());
            if (!part.rows) throw PluginError(keys::unexpectedError, "out of memory");
            part.rows->format = AV_PIX_FMT_RGB24;
            part.rows->width = width;
            part.rows->height = SLICE_ROWS;
            if (av_frame_get_buffer(part.rows.get(), 0) < 0) {
                part.rows.reset();
                throw PluginError(keys::unexpectedError, "out of memory");
            }
            part.from = source;
            part.width = width;
        }
        auto ready = [&](SwsPtr& sws, int rows) {
            if (!sws) {
                // Bicubic, as FFmpeg's own scaler filter defaults to, so frames match ffmpeg's.
                sws.reset(makeScaler(width, rows, source, AV_PIX_FMT_RGB24, SWS_BICUBIC, SCALER_THREADS));
                if (!sws) throw PluginError(keys::unexpectedError, "cannot convert the decoder's pixel format");
            }
            setColorDetails(sws.get(), frame, source);
        };
        if (full) ready(part.full, SLICE_ROWS);
        if (tailRows != 0) {
            if (part.tailRows != tailRows) part.tail.reset();
            part.tailRows = tailRows;
            ready(part.tail, tailRows);
        }
    }

    /** The frame's own matrix and range, as FFmpeg's scaler filter follows them by default. */
    static void setColorDetails(SwsContext* sws, const AVFrame* frame, AVPixelFormat source) {
        const int colorspace = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame->colorspace;
        const int fullRange = frame->color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(source) ? 1 : 0;
        sws_setColorspaceDetails(sws, sws_getCoefficients(colorspace), fullRange, sws_getCoefficients(SWS_CS_DEFAULT),
                                 1, 0, 1 << 16, 1 << 16);
    }

    static void convertFrame(Converter& converter, const AVFrame* frame, AVPixelFormat source, AVPixelFormat target) {
        SwsPtr& sws = converter.sws;
        FramePtr& converted = converter.converted;
        if (!sws || converter.scaledFrom != source || converter.scaledWidth != frame->width ||
            converter.scaledHeight != frame->height || converted->width != converter.outWidth ||
            converted->height != converter.outHeight || converted->format != target) {
            // Bicubic, as FFmpeg's own scaler filter defaults to, so frames match ffmpeg's.
            sws.reset(makeScaler(frame->width, frame->height, source, converter.outWidth, converter.outHeight, target,
                                 SWS_BICUBIC, SCALER_THREADS));
            if (!sws) throw PluginError(keys::unexpectedError, "cannot convert the decoder's pixel format");
            av_frame_unref(converted.get());
            converted->format = target;
            converted->width = converter.outWidth;
            converted->height = converter.outHeight;
            if (av_frame_get_buffer(converted.get(), 0) < 0) throw PluginError(keys::unexpectedError, "out of memory");
            converter.scaledFrom = source;
            converter.scaledWidth = frame->width;
            converter.scaledHeight = frame->height;
        }
        // Gray has no matrix: without a stated range, the scaler's own copy
        // between depths, as ffmpeg's (10 to 16 bits repeats the top bits
        // below; a range asked for made it a plain shift, 52 in 65535 off).
        const bool gray = target == AV_PIX_FMT_GRAY8 || target == AV_PIX_FMT_GRAY16;
        if (!gray || frame->color_range != AVCOL_RANGE_UNSPECIFIED) setColorDetails(sws.get(), frame, source);
        if (scaleFrame(sws.get(), converted.get(), frame) < 0)
            throw PluginError(keys::unexpectedError, "cannot convert a decoded frame");
    }

    void describe() {
        const AVStream* stream = format_->streams[streamIndex_];
        const AVCodecParameters* par = stream->codecpar;
        info_.width = par->width;
        info_.height = par->height;
        info_.rotation = rotation_;
        if (rotation_ == 90 || rotation_ == 270) std::swap(info_.width, info_.height);
        if (par->format != AV_PIX_FMT_NONE) {
            const PlaneFormat planes = planeFormatOf(static_cast<AVPixelFormat>(par->format));
            info_.bands = static_cast<double>(planes.bands);
            info_.dataType = planes.type;
        }
        const AVRational rate = av_guess_frame_rate(format_.get(), const_cast<AVStream*>(stream), nullptr);
        if (rate.num > 0 && rate.den > 0) info_.frameRate = av_q2d(rate);
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            info_.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            info_.duration = static_cast<double>(format_->duration) / AV_TIME_BASE;
        info_.fileFormat = format_->iformat->name;
        info_.codec = avcodec_get_name(par->codec_id);

        const std::int64_t fileBytes = format_->pb != nullptr ? avio_size(format_->pb) : -1;
        bool cutInsideGroup = false;
        if (fileBytes >= 0 && fileBytes <= MAX_COUNTED_FILE_BYTES && countFrames(info_.numberOfFrames, cutInsideGroup)) {
            info_.numberOfFramesExact = !picturesMayBeFewer(*format_, *par) && !cutInsideGroup;
        } else if (countFromTables(info_.numberOfFrames)) {
            info_.numberOfFramesExact = true;
        } else if (stream->nb_frames > 0) {
            info_.numberOfFrames = static_cast<double>(stream->nb_frames);
            // The MP4 family counts its samples in the index; other headers are hints.
            info_.numberOfFramesExact = std::string(format_->iformat->name).find("mp4") != std::string::npos;
        } else if (info_.duration > 0 && info_.frameRate > 0) {
            info_.numberOfFrames = std::round(info_.duration * info_.frameRate);
            info_.numberOfFramesExact = false;
        }
    }

    // Any size of file, since no media data is read; the packets are left
    // to the first seek that needs them.
    bool countFromTables(double& frames) {
        if (!index_.buildFromTables(path_, streamIndex_)) return false;
        indexTried_ = true;
        indexValid_ = true;
        frames = static_cast<double>(index_.frames());
        return true;
    }

    // The pass that counts the frames learns their times too, for the seeks.
    bool countFrames(double& frames, bool& cutInsideGroup) {
        indexTried_ = true;
        indexValid_ = index_.build(path_, streamIndex_);
        if (!indexValid_) return countPackets(frames, cutInsideGroup);
        frames = static_cast<double>(index_.frames());
        return true;
    }

    /**
     * Whether the counted packets may be more than the pictures a read
     * decodes. An MPEG-1/2 stream in a program stream or bare is cut into
     * pictures by FFmpeg's parser, which hands on whatever it holds: a cut
     * last picture, or the B-pictures after a damaged header, whose
     * references are gone. The decoder drops them as ffmpeg's program does
     * (a program stream cut inside its third picture: 3 packets, 2 frames),
     * and no header tells before they are decoded.
     */
    static bool picturesMayBeFewer(const AVFormatContext& format, const AVCodecParameters& par) {
        const std::string demuxer = format.iformat->name;
        return (par.codec_id == AV_CODEC_ID_MPEG1VIDEO || par.codec_id == AV_CODEC_ID_MPEG2VIDEO) &&
               (demuxer == "mpeg" || demuxer == "mpegvideo");
    }

    // One packet per frame for every video demuxer FFmpeg has; reading them
    // without decoding is quick.
    // `cutInsideGroup`: pictures come before the first key, and which of
    // them the decoder gives is not known from the packets (a bare H.264
    // stream cut out of a longer one: 47 packets, 36 pictures).
    bool countPackets(double& frames, bool& cutInsideGroup) const {
        AVFormatContext* raw = avformat_alloc_context();
        if (raw == nullptr) return false;
        // Reads the whole file: a close's stop request must end it.
        interrupt_.attach(*raw);
        if (avformat_open_input(&raw, path_.c_str(), nullptr, nullptr) < 0) return false;
        InputFormatPtr format(raw);
        if (!mayHoldStream(*format, streamIndex_)) return false;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != streamIndex_) format->streams[i]->discard = AVDISCARD_ALL;
        PacketPtr packet(av_packet_alloc());
        if (!packet) return false;
        std::int64_t count = 0;
        bool keySeen = false;
        cutInsideGroup = false;
        while (av_read_frame(format.get(), packet.get()) >= 0) {
            if (packet->stream_index == streamIndex_ && packet->size > 0 && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
                ++count;
                keySeen = keySeen || (packet->flags & AV_PKT_FLAG_KEY);
                if (!keySeen) cutInsideGroup = true;
            }
            av_packet_unref(packet.get());
        }
        if (static_cast<int>(format->nb_streams) <= streamIndex_ ||
            format->streams[streamIndex_]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            return false;
        const AVCodecDescriptor* codec = avcodec_descriptor_get(format->streams[streamIndex_]->codecpar->codec_id);
        if (codec != nullptr && (codec->props & AV_CODEC_PROP_INTRA_ONLY)) cutInsideGroup = false;
        frames = static_cast<double>(count);
        return true;
    }

    SharedThreads::Lease lease_;  // first: held until every conversion has been waited for
    std::string path_;
    bool useHardware_;
    StreamInfo info_;
    // Before format_, which points at it until it is closed.
    mutable vmmff::Interrupt interrupt_;
    InputFormatPtr format_;
    CodecContextPtr decoder_;
    int streamIndex_ = -1;
    PacketPtr packet_;
    FramePtr frame_;       // the decoder's latest frame, on the device's thread
    bool keepsLastPicture_ = false;  // each decoder buffer starts as lastPicture_
    FramePtr lastPicture_;           // the picture decoded last, for bufferFromLastPicture
    AVPixelFormat hardwareFormat_ = AV_PIX_FMT_NONE;
    bool packetPending_ = false;
    bool draining_ = false;
    bool finished_ = false;
    // Packets that could not be read or decoded since the start or the last
    // seek; reported once the good frames are out (a concealed frame is good).
    std::size_t damaged_ = 0;
    std::string firstDamage_;
    std::uint64_t packetsRead_ = 0;      // of the video stream, since the start
    std::uint64_t shownPacketsRead_ = 0;  // of those, the ones not marked to be dropped after decoding
    std::uint64_t promisedPackets_ = 0;  // what an exact index lists; 0: unknown
    bool countedFromStart_ = true;       // no seek since the start: packetsRead_ is comparable
    bool started_ = false;
    FrameIndex index_;  // built at the first seek that needs it
    bool indexTried_ = false;
    bool indexValid_ = false;
    bool seeking_ = false;    // frames before the target are still to drop
    bool byTime_ = false;     // the target is a time, and the frames' own times find it
    FramePtr candidate_;      // a seek by time's last frame so far shown at the target
    bool haveCandidate_ = false;
    std::int64_t candidateTimestamp_ = AV_NOPTS_VALUE;
    bool candidateEstimated_ = false;  // its time is the one before it plus a frame
    bool fromStart_ = false;  // this seek decodes from the first frame
    int tailRetries_ = 0;     // this seek's returns for frames the decoder dropped
    bool earlierKeyTried_ = false;  // this seek went back a key for landing after its target
    std::int64_t seekFrom_ = AV_NOPTS_VALUE;  // the timestamp the demuxer was last sent to
    bool awaitingKey_ = false;  // after a seek: packets before the first key are not decoded
    std::uint64_t skipFrames_ = 0;  // frames to drop, when the file gives no times
    std::int64_t targetTimestamp_ = AV_NOPTS_VALUE;
    std::uint64_t nextIndex_ = 0;  // of the next frame to convert
    std::size_t depth_ = 1;        // conversions the next next() may keep in flight
    std::size_t firstInFlight_ = 0;  // the oldest conversion's stage
    std::size_t inFlight_ = 0;
    int outWidth_ = 0, outHeight_ = 0;    // the stream's, as stored
    int rotation_ = 0;                    // clockwise, to show it upright
    std::optional<PlaneFormat> outPlanes_;  // the stream's, or else the first frame's
    // Frame blocks the host gave back, all of spareBytes_, for the next launches.
    std::vector<std::unique_ptr<unsigned char[]>> spareBlocks_;
    std::size_t spareBytes_ = 0;
    // Last: their threads stop before the decoder goes. Sized once, before any thread starts.
    std::vector<Converter> converters_ = std::vector<Converter>(MAX_FRAMES_IN_FLIGHT);
};

}  // namespace

std::unique_ptr<VideoReaderBackend> makeFfmpegVideoReader(const std::string& path, bool useHardware,
                                                          std::function<bool()> stopRequested) {
    return std::make_unique<FfmpegVideoReader>(path, useHardware, std::move(stopRequested));
}

}  // namespace video
}  // namespace vmm
