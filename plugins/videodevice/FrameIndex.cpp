#include "FrameIndex.hpp"

#include <algorithm>

#include "FfmpegCompat.hpp"

namespace vmm {
namespace video {

bool FrameIndex::build(const std::string& path, int stream) {
    presentation_.clear();
    keys_.clear();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return false;
    InputFormatPtr format(raw);
    if (stream < 0 || static_cast<int>(format->nb_streams) <= stream) return false;
    // Only this stream's packets are read; the others are skipped unread
    // where the container allows.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
    PacketPtr packet(av_packet_alloc());
    if (!packet) return false;
    std::vector<std::int64_t> times;
    std::vector<std::int64_t> keys;
    bool complete = true;
    int rc;
    while ((rc = av_read_frame(format.get(), packet.get())) >= 0) {
        // The packets that a decoder turns into frames, as the frame count does.
        if (packet->stream_index == stream && packet->size > 0 && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            if (packet->pts == AV_NOPTS_VALUE) complete = false;
            times.push_back(packet->pts);
            if (packet->flags & AV_PKT_FLAG_KEY) keys.push_back(packet->pts);
        }
        av_packet_unref(packet.get());
    }
    if (rc != AVERROR_EOF || !complete || keys.empty()) return false;
    std::sort(times.begin(), times.end());
    // Two frames at one time cannot be told apart by time.
    if (std::adjacent_find(times.begin(), times.end()) != times.end()) return false;
    presentation_ = std::move(times);
    keys_ = std::move(keys);
    return true;
}

std::int64_t FrameIndex::seekTimestampFor(std::int64_t timestamp) const {
    // The last key in decoding order whose picture is not after the target:
    // decoding from it reaches the target with every reference it needs
    // (the leading pictures of a later open GOP come after it in decoding
    // order). Its presentation time lands on it whether the demuxer indexes
    // keys by decoding or by presentation time, since the next key is
    // decoded after every picture of this one's group. Its decoding time
    // would be safe too, but the MPEG-4 demuxer compares presentation times
    // and went back a whole group more (100 seeks into 720p H.264: 2.3 times
    // the decoding of an FFmpeg program that seeks to the target's time).
    std::int64_t chosen = keys_.front();
    for (const std::int64_t key : keys_)
        if (key <= timestamp) chosen = key;
    return chosen;
}

std::uint64_t FrameIndex::frameAt(std::int64_t timestamp) const {
    const auto after = std::upper_bound(presentation_.begin(), presentation_.end(), timestamp);
    if (after == presentation_.begin()) return 0;
    return static_cast<std::uint64_t>(after - presentation_.begin()) - 1;
}

}  // namespace video
}  // namespace vmm
