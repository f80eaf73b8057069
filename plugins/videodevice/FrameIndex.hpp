#pragma once
// The presentation times of every frame of one video stream, without
// decoding, and what a seek to frame i needs from them: the timestamp of the
// frame, and a timestamp at which the demuxer's seek lands on a
// random-access point at or before it.
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;

namespace vmm {
namespace video {

/**
 * Whether a context just opened (without probing the streams) may deliver
 * packets of stream `stream`: it has the stream already, or its demuxer
 * makes streams as their first packets come (MPEG program streams), in the
 * order the probing of the reader's own open met them.
 */
bool mayHoldStream(const AVFormatContext& format, int stream);

class FrameIndex {
public:
    /**
     * From the container's tables where they are complete and agree with
     * the demuxer, else from one pass over the packets. False, leaving the
     * index empty, when the file cannot be read or a packet has no
     * timestamp: then no frame can be found by its time.
     */
    bool build(const std::string& path, int stream);
    /**
     * From the container's own tables as FFmpeg indexes them at open: the
     * MPEG-4 family's sample tables (with 'ctts', read here), or the index
     * of an AVI whose codec reorders no frame. Reads no media data beyond a
     * few packets at each end to check them: false when the file has no
     * such tables, or they are incomplete, odd, or give another answer than
     * the packets read.
     */
    bool buildFromTables(const std::string& path, int stream);
    /** From every packet of the stream: slow for long files, but for any container. */
    bool buildFromPackets(const std::string& path, int stream);

    /** Frames, counted as a full read delivers them. */
    std::uint64_t frames() const { return presentation_.size(); }
    /** Presentation timestamp of frame `frame` (< frames()), in the stream's time base. */
    std::int64_t timestampOf(std::uint64_t frame) const { return presentation_[frame]; }
    /**
     * A timestamp that `av_seek_frame(..., AVSEEK_FLAG_BACKWARD)` takes to
     * land on the last random-access point whose picture comes at or before
     * `timestamp`. A demuxer that lands after it anyway is caught by the
     * caller: the first frame decoded comes after the target.
     */
    std::int64_t seekTimestampFor(std::int64_t timestamp) const;
    /** Frame shown at `timestamp`: the last one whose presentation comes at or before it; 0 before the first. */
    std::uint64_t frameAt(std::int64_t timestamp) const;

    /** Every frame's presentation timestamp, sorted. */
    const std::vector<std::int64_t>& presentationTimes() const { return presentation_; }
    /** The random-access points' presentation timestamps, in decoding order. */
    const std::vector<std::int64_t>& keyTimes() const { return keys_; }

private:
    bool keep(std::vector<std::int64_t> times, std::vector<std::int64_t> keys);

    std::vector<std::int64_t> presentation_;  // sorted
    std::vector<std::int64_t> keys_;          // presentation times of the keys, in decoding order
};

}  // namespace video
}  // namespace vmm
