#pragma once
// The presentation times of every frame of one video stream, from one pass
// over its packets (no decoding), and what a seek to frame i needs from them:
// the timestamp of the frame, and a timestamp at which the demuxer's seek
// lands on a random-access point at or before it.
#include <cstdint>
#include <string>
#include <vector>

namespace vmm {
namespace video {

class FrameIndex {
public:
    /**
     * Reads the packets of stream `stream` of `path`. False, leaving the
     * index empty, when the file cannot be read or a packet has no
     * timestamp: then no frame can be found by its time.
     */
    bool build(const std::string& path, int stream);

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

private:
    std::vector<std::int64_t> presentation_;  // sorted
    std::vector<std::int64_t> keys_;          // presentation times of the keys, in decoding order
};

}  // namespace video
}  // namespace vmm
