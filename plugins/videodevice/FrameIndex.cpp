#include "FrameIndex.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "FfmpegCompat.hpp"
#include "Mp4SampleTables.hpp"

namespace vmm {
namespace video {

namespace {

// Packets compared with the tables at each end of the stream. The offset
// the demuxer adds to every composition offset, and any reading of the
// tables other than its own, show in the first packets; a table that goes
// wrong further on shows in the last, whose times depend on every delta
// before them.
constexpr std::uint64_t CHECKED_PACKETS = 64;

// Timestamps beyond this are left to the packets rather than summed.
constexpr std::int64_t MAX_TIMESTAMP = std::int64_t{1} << 60;

bool inRange(std::int64_t timestamp) { return -MAX_TIMESTAMP <= timestamp && timestamp <= MAX_TIMESTAMP; }

std::optional<InputFormatPtr> openStream(const std::string& path, int stream) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    InputFormatPtr format(raw);
    if (stream < 0 || !mayHoldStream(*format, stream)) return std::nullopt;
    // Only this stream's packets are read; the others are skipped unread
    // where the container allows.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
    return format;
}

/** After the packets: the stream they were taken from was the video stream (one the demuxer made late too). */
bool wasVideo(const AVFormatContext& format, int stream) {
    return stream < static_cast<int>(format.nb_streams) &&
           format.streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

/** A run-length table as one value per sample; nothing unless it covers exactly `samples`. */
std::optional<std::vector<std::int64_t>> perSample(const std::vector<Mp4SampleTables::Run>& runs,
                                                   std::uint64_t samples) {
    std::vector<std::int64_t> values;
    values.reserve(static_cast<std::size_t>(samples));
    for (const Mp4SampleTables::Run& run : runs) {
        // The demuxer reads runs of no samples in ways that changed between releases.
        if (run.count == 0 || run.count > samples - values.size()) return std::nullopt;
        values.insert(values.end(), run.count, run.value);
    }
    if (values.size() != samples) return std::nullopt;
    return values;
}

/**
 * Whether the demuxer's seek finds each packet at the time a read from the
 * start gave it. An AVI demuxer that meets a damaged chunk skips it and
 * numbers the chunks after it on from the last, while its index, which a
 * seek follows, keeps the lost chunk's number: after a seek every frame
 * past the damage came one frame late.
 */
bool seeksAsPacketsCount(AVFormatContext& format, int stream,
                         const std::vector<std::pair<std::int64_t, std::int64_t>>& placed) {
    if (std::string(format.iformat->name) != "avi") return true;
    AVStream* const st = format.streams[stream];
    std::vector<std::pair<std::int64_t, std::int64_t>> sorted(placed);
    std::sort(sorted.begin(), sorted.end());
    const int entries = avformat_index_get_entries_count(st);
    // The index names a chunk by its header, the packet by its data: the
    // same few bytes on for every chunk. An entry off by other bytes sends
    // the seek into the middle of a header, and the demuxer finds the next
    // chunk instead.
    std::optional<std::int64_t> shift;
    for (int k = 0; k < entries; ++k) {
        const AVIndexEntry* e = avformat_index_get_entry(st, k);
        if (e == nullptr || e->size <= 0) continue;
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(e->timestamp, std::int64_t{-1}));
        if (at == sorted.end() || at->first != e->timestamp) return false;
        if (!shift) shift = at->second - e->pos;
        if (at->second - e->pos != *shift || *shift < 0 || *shift > 8) return false;
    }
    return true;
}

// What the packet pass keeps: the packets a decoder turns into frames.
bool isFrame(int size, bool discard) { return size > 0 && !discard; }

/**
 * The pictures of an open group that a file starts with (a piece split off
 * at a key that is no IDR): decoded after the first key but shown before
 * it, they lean on pictures the file does not have, and FFmpeg's H.264 and
 * MPEG-2 decoders drop them. Counted, they put every seek after them two
 * frames out. (HEVC's leading pictures may stand alone and are shown.)
 */
class LeadingPictures {
public:
    /**
     * `untimedLead`: a picture without a time after the first key is one of
     * them. Matroska's demuxer gives them no time when a stream copy from a
     * point in the file (ffmpeg -ss T -c copy) stores them before time 0.
     */
    explicit LeadingPictures(bool untimedLead = false) : untimedLead_(untimedLead) {}

    /** Called for each frame of `stream` in decoding order: true when the decoder drops it. */
    bool dropped(const AVStream& stream, std::int64_t pts, bool key) {
        // Asked at the first packet: a program stream's demuxer makes the stream with it.
        if (!seen_) {
            const AVCodecID codec = stream.codecpar->codec_id;
            applies_ = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_MPEG1VIDEO;
            seen_ = true;
        }
        if (!applies_ || keys_ > 1) return false;
        if (key) {
            if (keys_++ == 0) firstKey_ = pts;
            return false;
        }
        if (pts == AV_NOPTS_VALUE || firstKey_ == AV_NOPTS_VALUE) return keys_ == 1 && untimedLead_ && pts == AV_NOPTS_VALUE;
        // At the key's own time too: a copy that starts at the key (an
        // MPEG-2 stream in Matroska) clamps their times to it.
        return keys_ == 1 && pts <= firstKey_;
    }

private:
    bool untimedLead_;
    bool seen_ = false;
    bool applies_ = false;
    int keys_ = 0;
    std::int64_t firstKey_ = 0;
};

/** Whether LeadingPictures knows which leading pictures of the first key the decoder drops. */
bool leadsKnown(const AVStream& stream) {
    const AVCodecID codec = stream.codecpar->codec_id;
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_MPEG1VIDEO;
}

bool intraOnly(const AVStream& stream) {
    const AVCodecDescriptor* codec = avcodec_descriptor_get(stream.codecpar->codec_id);
    return codec != nullptr && (codec->props & AV_CODEC_PROP_INTRA_ONLY);
}

/**
 * The presentation times of the pictures a decoder gives before the one at
 * `firstKey`, decoding from the start: a stream cut out of a broadcast or a
 * longer file begins inside a group, and which of the pictures before its
 * first key come out depends on the decoder (H.264's drops them without
 * their parameter sets, HEVC's makes up the missing references for some).
 * Nothing when the file cannot be decoded that far or a picture has no time.
 */
std::optional<std::vector<std::int64_t>> decodedHead(const std::string& path, int stream, std::int64_t firstKey) {
    auto format = openStream(path, stream);
    if (!format || stream >= static_cast<int>(format->get()->nb_streams)) return std::nullopt;
    // Probed as a read probes it: an MPEG-TS stream's parameter sets come
    // with its first key, and the probe puts them where the decoder starts.
    if (avformat_find_stream_info(format->get(), nullptr) < 0) return std::nullopt;
    const AVStream* st = format->get()->streams[stream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (codec == nullptr) return std::nullopt;
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), st->codecpar) < 0) return std::nullopt;
    decoder->pkt_timebase = st->time_base;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return std::nullopt;
    std::vector<std::int64_t> head;
    // True once the key's picture (or a later one) came out: the pictures shown before it are all out.
    const auto drain = [&]() -> std::optional<bool> {
        for (;;) {
            const int rc = avcodec_receive_frame(decoder.get(), frame.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return false;
            if (rc < 0) return std::nullopt;
            const std::int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
            av_frame_unref(frame.get());
            if (pts == AV_NOPTS_VALUE) return std::nullopt;
            if (pts >= firstKey) return true;
            head.push_back(pts);
        }
    };
    while (av_read_frame(format->get(), packet.get()) >= 0) {
        if (packet->stream_index == stream && packet->size > 0) {
            // A packet the decoder refuses is one picture fewer, as in a read.
            avcodec_send_packet(decoder.get(), packet.get());
            const auto done = drain();
            if (!done) return std::nullopt;
            if (*done) return head;
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), nullptr);
    const auto done = drain();
    if (!done) return std::nullopt;
    return head;
}

}  // namespace

bool mayHoldStream(const AVFormatContext& format, int stream) {
    return stream < static_cast<int>(format.nb_streams) || (format.ctx_flags & AVFMTCTX_NOHEADER);
}

bool FrameIndex::build(const std::string& path, int stream) {
    return buildFromTables(path, stream) || buildFromPackets(path, stream);
}

bool FrameIndex::keep(std::vector<std::int64_t> times, std::vector<std::int64_t> keys) {
    if (keys.empty()) return false;
    std::sort(times.begin(), times.end());
    // Two frames at one time cannot be told apart by time.
    if (std::adjacent_find(times.begin(), times.end()) != times.end()) return false;
    presentation_ = std::move(times);
    keys_ = std::move(keys);
    return true;
}

bool FrameIndex::buildFromPackets(const std::string& path, int stream) {
    presentation_.clear();
    keys_.clear();
    auto format = openStream(path, stream);
    if (!format) return false;
    PacketPtr packet(av_packet_alloc());
    if (!packet) return false;
    std::vector<std::int64_t> times;
    std::vector<std::int64_t> keys;
    std::vector<std::pair<std::int64_t, std::int64_t>> placed;  // (timestamp, position) of each packet
    LeadingPictures leading(std::string(format->get()->iformat->name).find("matroska") != std::string::npos);
    bool complete = true;
    std::optional<std::int64_t> firstKey;   // presentation time of the first key in decoding order
    bool framesBeforeKey = false;           // pictures decoded before it: a stream cut inside a group
    int keysSeen = 0;
    bool leadsFirstKey = false;  // pictures decoded after the first key and shown before it
    std::vector<std::int64_t> framePackets;  // every frame's packet time, dropped by the decoder or not
    int rc;
    while ((rc = av_read_frame(format->get(), packet.get())) >= 0) {
        if (packet->stream_index == stream && packet->size > 0) {
            const bool frame = isFrame(packet->size, packet->flags & AV_PKT_FLAG_DISCARD);
            if (!firstKey && (packet->flags & AV_PKT_FLAG_KEY)) firstKey = packet->pts;
            if (packet->flags & AV_PKT_FLAG_KEY) ++keysSeen;
            if (!firstKey && frame) framesBeforeKey = true;
            if (frame && keysSeen == 1 && !(packet->flags & AV_PKT_FLAG_KEY) && packet->pts != AV_NOPTS_VALUE &&
                *firstKey != AV_NOPTS_VALUE && packet->pts < *firstKey)
                leadsFirstKey = true;
            if (frame) framePackets.push_back(packet->pts);
            placed.emplace_back(packet->dts, packet->pos);
            // Every packet, hidden or not: the first key decoded starts the decoding.
            const bool lead = leading.dropped(*format->get()->streams[stream], packet->pts, packet->flags & AV_PKT_FLAG_KEY);
            if (packet->pts == AV_NOPTS_VALUE && !lead) complete = false;
            if (isFrame(packet->size, packet->flags & AV_PKT_FLAG_DISCARD) && !lead) times.push_back(packet->pts);
            // A key that an edit list hides still starts the decoding of the
            // frames after it: a stream cut between two keys has no other.
            if (packet->flags & AV_PKT_FLAG_KEY) keys.push_back(packet->pts);
        }
        av_packet_unref(packet.get());
    }
    if (rc != AVERROR_EOF || !complete || !wasVideo(*format->get(), stream)) return false;
    if (!seeksAsPacketsCount(*format->get(), stream, placed)) return false;
    const AVStream& st = *format->get()->streams[stream];
    // An HEVC key that opens its group has leading pictures the decoder
    // shows (RADL) or drops (RASL), by a type no packet flag tells.
    if ((framesBeforeKey || (leadsFirstKey && !leadsKnown(st))) && !intraOnly(st)) {
        // The pictures shown before the first key are the decoder's to tell.
        if (!firstKey || *firstKey == AV_NOPTS_VALUE) return false;
        auto head = decodedHead(path, stream, *firstKey);
        if (!head) return false;
        times = std::move(*head);
        for (const std::int64_t pts : framePackets)
            if (pts >= *firstKey) times.push_back(pts);
    }
    return keep(std::move(times), std::move(keys));
}

bool FrameIndex::buildFromTables(const std::string& path, int stream) {
    presentation_.clear();
    keys_.clear();
    auto opened = openStream(path, stream);
    if (!opened) return false;
    AVFormatContext* const format = opened->get();
    if (format->pb == nullptr) return false;
    // Demuxers that index every frame at open: the MPEG-4 family's
    // ("mov,mp4,m4a,3gp,3g2,mj2") from its sample tables, AVI's from its index.
    const std::string demuxer = format->iformat->name;
    const bool mpeg4 = demuxer.find("mov") != std::string::npos;
    if (!mpeg4 && demuxer != "avi") return false;
    AVStream* const st = format->streams[stream];
    const int entryCount = avformat_index_get_entries_count(st);
    if (entryCount <= 0) return false;
    const auto n = static_cast<std::uint64_t>(entryCount);
    // As many entries as the demuxer reports frames: an edit list that
    // drops or repeats samples, or damage it worked around, is the packets'
    // to read.
    if (st->nb_frames != entryCount) return false;
    std::vector<std::int64_t> offsets(n, 0);
    std::optional<std::vector<std::int64_t>> deltas;
    if (mpeg4) {
        if (st->id <= 0) return false;
        const auto tables = readMp4SampleTables(path, static_cast<std::uint32_t>(st->id));
        if (!tables || tables->samples != n) return false;
        deltas = perSample(tables->decodingDeltas, n);
        if (!deltas) return false;
        if (!tables->compositionOffsets.empty()) {
            auto stored = perSample(tables->compositionOffsets, n);
            if (!stored) return false;
            offsets = std::move(*stored);
        }
    } else {
        // An AVI index holds decoding times only: exact where no frame is
        // reordered, as in codecs of pictures that stand alone.
        const AVCodecDescriptor* codec = avcodec_descriptor_get(st->codecpar->codec_id);
        if (codec == nullptr || !(codec->props & AV_CODEC_PROP_INTRA_ONLY)) return false;
    }

    // The demuxer's decoding times (in MPEG-4 with the edit list applied as
    // it applies it) plus each sample's composition offset; the constant
    // that the demuxer adds for negative offsets comes from its first packet.
    std::vector<const AVIndexEntry*> entries(n);
    std::vector<std::int64_t> pts(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        const AVIndexEntry* e = avformat_index_get_entry(st, static_cast<int>(k));
        if (e == nullptr || e->pos < 0 || e->size < 0 || !inRange(e->timestamp)) return false;
        // Entries in decoding order: in MPEG-4 each one sample's delta after the last.
        if (k > 0 && (deltas ? e->timestamp - entries[k - 1]->timestamp != (*deltas)[k - 1]
                             : e->timestamp <= entries[k - 1]->timestamp))
            return false;
        entries[k] = e;
        pts[k] = e->timestamp + offsets[k];
    }

    // A stream that starts inside a group: which pictures before its first
    // key come out is the decoder's to tell, as the packet pass asks it.
    // (A key that an edit list hides starts the decoding all the same.)
    for (const AVIndexEntry* e : entries) {
        if (e->size <= 0) continue;
        if (!(e->flags & AVINDEX_KEYFRAME) && !intraOnly(*st)) return false;
        break;
    }
    // Leading pictures of the first key that only the decoder can sort (HEVC): the packets' too.
    if (!leadsKnown(*st) && !intraOnly(*st)) {
        std::optional<std::uint64_t> first;
        for (std::uint64_t k = 0; k < n; ++k) {
            const bool key = entries[k]->flags & AVINDEX_KEYFRAME;
            if (first && key) break;
            if (!first && key) first = k;
            else if (first && entries[k]->size > 0 && pts[k] < pts[*first]) return false;
        }
    }

    PacketPtr packet(av_packet_alloc());
    if (!packet) return false;
    std::int64_t shift = 0;
    std::int64_t posShift = 0;  // AVI indexes a chunk by its header, the packet is its data
    const auto matches = [&](std::uint64_t k) {
        const AVIndexEntry* e = entries[k];
        return packet->pos == e->pos + posShift && packet->size == e->size && packet->dts == e->timestamp &&
               packet->pts != AV_NOPTS_VALUE && packet->pts == pts[k] + shift &&
               !(packet->flags & AV_PKT_FLAG_KEY) == !(e->flags & AVINDEX_KEYFRAME) &&
               !(packet->flags & AV_PKT_FLAG_DISCARD) == !(e->flags & AVINDEX_DISCARD_FRAME);
    };
    // The stream's next packet; false at the end or on a read error (`rc` says which).
    int rc = 0;
    const auto nextPacket = [&] {
        av_packet_unref(packet.get());
        while ((rc = av_read_frame(format, packet.get())) >= 0 && packet->stream_index != stream)
            av_packet_unref(packet.get());
        return rc >= 0;
    };
    // From entry k on, `count` packets, each the next entry with the time
    // the tables give; past the last entry, the end and nothing else.
    const auto agree = [&](std::uint64_t k, std::uint64_t count) {
        for (; count > 0 && k < n; --count, ++k)
            if (!nextPacket() || !matches(k)) return false;
        return count == 0 || (!nextPacket() && rc == AVERROR_EOF);
    };

    if (!nextPacket() || !inRange(packet->pts) || packet->pos < entries[0]->pos ||
        packet->pos - entries[0]->pos > (mpeg4 ? 0 : 8))
        return false;
    shift = packet->pts - pts[0];
    posShift = packet->pos - entries[0]->pos;
    if (!inRange(shift) || !matches(0)) return false;
    // Every frame's data in the file: a cut file is the packets' to read.
    const std::int64_t fileBytes = avio_size(format->pb);
    for (const AVIndexEntry* e : entries)
        if (fileBytes < 0 || e->pos + posShift > fileBytes - e->size) return false;
    const std::uint64_t head = std::min(n, CHECKED_PACKETS);
    if (!agree(1, head == n ? n : head - 1)) return false;
    if (head < n) {
        // From the last key frame at least CHECKED_PACKETS before the end
        // (or the last one after the head) to the end.
        std::uint64_t from = n;
        for (std::uint64_t i = n; i-- > head;)
            if (entries[i]->flags & AVINDEX_KEYFRAME) {
                from = i;
                if (n - i >= CHECKED_PACKETS) break;
            }
        if (from == n) from = n - std::min(n - head, CHECKED_PACKETS);
        if (av_seek_frame(format, stream, entries[from]->timestamp, AVSEEK_FLAG_BACKWARD) < 0 || !nextPacket())
            return false;
        // The entry where the demuxer landed, by the position of its packet.
        std::uint64_t at = n;
        for (std::uint64_t i = n; i-- > 0;)
            if (entries[i]->pos + posShift == packet->pos) {
                at = i;
                break;
            }
        if (at == n || !matches(at) || !agree(at + 1, n)) return false;
    }
    av_packet_unref(packet.get());

    std::vector<std::int64_t> times;
    std::vector<std::int64_t> keys;
    LeadingPictures leading;
    times.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        const AVIndexEntry* e = entries[i];
        if (e->size <= 0) continue;
        const bool lead = leading.dropped(*st, pts[i] + shift, e->flags & AVINDEX_KEYFRAME);
        if (isFrame(e->size, e->flags & AVINDEX_DISCARD_FRAME) && !lead) times.push_back(pts[i] + shift);
        if (e->flags & AVINDEX_KEYFRAME) keys.push_back(pts[i] + shift);
    }
    return keep(std::move(times), std::move(keys));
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
