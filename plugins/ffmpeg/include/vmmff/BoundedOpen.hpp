#pragma once
// FFmpeg's open and stream probing read until they are satisfied: a raw
// stream of zeros named .flac was read to its end (8 GiB, 16 s) before it
// was refused. Here the probing reads a bounded amount, and every blocking
// read inside FFmpeg asks an interrupt callback, which ends it at a deadline
// or when the host asks the device to stop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vmmff {

/** How long an open (the header and the stream probing) may take; the zeros took 16 s, real files well under 1. */
constexpr std::chrono::seconds OPEN_LIMIT{5};
/** Bytes the stream probing may read: FFmpeg's own default, now a bound for every demuxer. */
constexpr int PROBE_BYTES = 5 * 1000 * 1000;
/**
 * Bytes an open may read in all. Containers whose index sits at the end
 * seek to it; only a demuxer hunting for its first frame reads this far
 * (the flac demuxer read 8 GiB of zeros in 4 s before it gave up).
 */
constexpr std::int64_t OPEN_READ_LIMIT = 64 * 1024 * 1024;
/** Stream time the probing may analyse, in AV_TIME_BASE units (5 s). */
constexpr std::int64_t ANALYZE_DURATION = 5 * static_cast<std::int64_t>(AV_TIME_BASE);

/**
 * What FFmpeg's interrupt callback asks: a deadline (none outside an open)
 * and the host's stop request. Lives as long as the format context that
 * points at it.
 */
class Interrupt {
public:
    explicit Interrupt(std::function<bool()> stopRequested = {}) : stopRequested_(std::move(stopRequested)) {}

    void startDeadline(std::chrono::steady_clock::duration limit, std::int64_t readLimit) {
        deadline_ = std::chrono::steady_clock::now() + limit;
        readLimit_ = readLimit;
        timedOut_ = false;
    }
    void clearDeadline() {
        deadline_ = std::chrono::steady_clock::time_point::max();
        readLimit_ = -1;
    }
    bool timedOut() const { return timedOut_; }

    /** Points `context`'s callback here; before avformat_open_input. */
    void attach(AVFormatContext& context) {
        context.interrupt_callback.callback = &Interrupt::check;
        context.interrupt_callback.opaque = this;
        context_ = &context;
    }

private:
    static int check(void* opaque) {
        auto* self = static_cast<Interrupt*>(opaque);
        if (self->stopRequested_ && self->stopRequested()) return 1;
        const bool readTooMuch = self->readLimit_ >= 0 && self->context_ != nullptr && self->context_->pb != nullptr &&
                                 self->context_->pb->bytes_read > self->readLimit_;
        if (readTooMuch || std::chrono::steady_clock::now() >= self->deadline_) {
            self->timedOut_ = true;
            return 1;
        }
        return 0;
    }
    bool stopRequested() const {
        try {
            return stopRequested_();
        } catch (...) {
            return false;
        }
    }

    std::function<bool()> stopRequested_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::int64_t readLimit_ = -1;  // bytes; -1: none
    const AVFormatContext* context_ = nullptr;
    bool timedOut_ = false;
};

/** Why an open that hit a limit failed, for the detail. */
inline std::string limitWords() {
    return "no stream found within " + std::to_string(OPEN_LIMIT.count()) + " s or the first " +
           std::to_string(OPEN_READ_LIMIT / (1024 * 1024)) + " MiB";
}

/**
 * avformat_open_input and avformat_find_stream_info within OPEN_LIMIT and
 * PROBE_BYTES and OPEN_READ_LIMIT. Returns FFmpeg's result of the first that
 * fails (AVERROR_EXIT when a limit or a stop ended it: `interrupt.timedOut()`
 * tells which),
 * 0 when both succeed; `out` holds the context only then. `probing` says
 * whether the failure came from the stream probing (the file did open).
 * A `format` known beforehand is used without running every demuxer's
 * probe on the file's first bytes; without `streamInfo` the streams are
 * left as the demuxer's header describes them, for a caller that knows
 * the rest.
 */
inline int openBounded(const char* path, Interrupt& interrupt, AVFormatContext*& out, bool& probing,
                       const AVInputFormat* format = nullptr, bool streamInfo = true) {
    probing = false;
    out = nullptr;
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) return AVERROR(ENOMEM);
    interrupt.attach(*context);
    context->probesize = PROBE_BYTES;
    context->max_analyze_duration = ANALYZE_DURATION;
    interrupt.startDeadline(OPEN_LIMIT, OPEN_READ_LIMIT);
    // As ffmpeg's programs open every input: an MPEG-TS whose program gains
    // a stream later (video after seconds of audio alone) has it probed too.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "scan_all_pmts", "1", 0);
    // Frees the context itself when it fails.
    int rc = avformat_open_input(&context, path, format, &options);
    av_dict_free(&options);
    if (rc >= 0 && streamInfo) {
        probing = true;
        rc = avformat_find_stream_info(context, nullptr);
        if (rc < 0) avformat_close_input(&context);
    }
    interrupt.clearDeadline();
    if (rc < 0) return rc;
    out = context;
    return 0;
}

}  // namespace vmmff
