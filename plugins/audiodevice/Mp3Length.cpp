// The exact length of an MP3 stream from its frame headers and the
// encoder's gapless fields, without decoding: what FFmpeg's decoder then
// delivers, frames x samples per frame less the encoder's delay and padding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "AudioBackend.hpp"
#include "Id3v2Tag.hpp"

namespace vmmaudiodevice {

namespace {

struct FrameHeader {
    int version = 0;  // 1: MPEG-1, 2: MPEG-2, 3: MPEG-2.5
    int layer = 0;
    int sampleRate = 0;
    int channels = 0;
    std::size_t bytes = 0;
    std::size_t samples = 0;
};

// kbit/s by [MPEG-1 ? 0 : 1][layer - 1][index]
const int BITRATES[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
const int RATES[3] = {44100, 48000, 32000};

bool parseHeader(const unsigned char* p, FrameHeader& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int versionBits = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    // Free format (index 0) has no length in its header.
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
    h.layer = 4 - layerBits;
    h.sampleRate = RATES[rateIndex] >> (h.version - 1);
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    const int padding = (p[2] >> 1) & 1;
    const long bitrate = BITRATES[h.version == 1 ? 0 : 1][h.layer - 1][bitrateIndex] * 1000L;
    if (h.layer == 1) {
        h.samples = 384;
        h.bytes = static_cast<std::size_t>((12 * bitrate / h.sampleRate + padding) * 4);
    } else if (h.layer == 2 || h.version == 1) {
        h.samples = 1152;
        h.bytes = static_cast<std::size_t>(144 * bitrate / h.sampleRate + padding);
    } else {
        h.samples = 576;
        h.bytes = static_cast<std::size_t>(72 * bitrate / h.sampleRate + padding);
    }
    return h.bytes >= 4;
}

bool sameStream(const FrameHeader& a, const FrameHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

/**
 * The file read forward through a window, so that a long file is never held
 * whole (a one-hour MP3 is 100 MB and more): the scan walks it front to back,
 * looking back at most one frame. Bytes left behind are forgotten by moving
 * the window's start, and what is kept moves to the front of the buffer only
 * when the next read has no room after it: moving the window's bytes to the
 * front whenever it slid, and zeroing each read's room before the read,
 * made a scan of a 10-minute MP3 at 192 kbit/s 45 M instructions, ten times
 * its header parsing; now 9 M.
 */
class ForwardBytes {
public:
    explicit ForwardBytes(const std::string& path)
#if defined(_WIN32)
        : file_(_wfopen(wideName(path).c_str(), L"rb")) {
#else
        : file_(std::fopen(path.c_str(), "rb")) {
#endif
        eof_ = !file_;
    }

    /** Bytes [pos, pos + n), or null when the file ends before pos + n (or pos lies behind the window). */
    const unsigned char* at(std::size_t pos, std::size_t n) {
        if (pos < start_) return nullptr;
        if (pos - start_ > size()) {
            // A jump past the window (a long tag): read up to it.
            const std::size_t end = start_ + size();
            start_ = end + skip(pos - end);
            head_ = tail_ = 0;
            if (start_ != pos) return nullptr;
        } else if (pos - start_ > KEEP_BEHIND) {
            const std::size_t drop = pos - start_ - KEEP_BEHIND;
            head_ += drop;
            start_ += drop;
        }
        while (size() < pos - start_ + n && fill()) {
        }
        if (size() < pos - start_ + n) return nullptr;
        return buffer_.get() + head_ + (pos - start_);
    }

    /** Whether the file holds exactly `pos` bytes. */
    bool endsAt(std::size_t pos) {
        if (pos < start_) return false;
        if (at(pos, 1) != nullptr) return false;
        return start_ + size() == pos;
    }

    /** Whether every byte from `pos` to the end is zero. */
    bool zerosFrom(std::size_t pos) {
        auto zero = [](unsigned char c) { return c == 0; };
        for (;; pos += CHUNK) {
            const unsigned char* p = at(pos, CHUNK);
            if (p != nullptr) {
                if (!std::all_of(p, p + CHUNK, zero)) return false;
                continue;
            }
            // Less than a chunk left, all of it in the window now.
            if (pos < start_ || start_ + size() < pos) return false;
            p = buffer_.get() + head_ + (pos - start_);
            return std::all_of(p, static_cast<const unsigned char*>(buffer_.get() + tail_), zero);
        }
    }

private:
    static constexpr std::size_t CHUNK = std::size_t{1} << 16;
    static constexpr std::size_t KEEP_BEHIND = std::size_t{1} << 16;
    // One read: a 10-minute MP3 at 192 kbit/s in 55 of them.
    static constexpr std::size_t READ = std::size_t{1} << 18;

    std::size_t size() const { return tail_ - head_; }

    bool fill() {
        if (eof_) return false;
        if (capacity_ - tail_ < READ) {
            // No room after the window for a read: the window moves to the
            // front, into a larger buffer when it is itself that large.
            const std::size_t kept = size();
            if (kept + READ > capacity_) {
                const std::size_t capacity = std::max(kept + READ, READ + 2 * KEEP_BEHIND);
                std::unique_ptr<unsigned char[]> larger(new unsigned char[capacity]);
                if (kept != 0) std::memcpy(larger.get(), buffer_.get() + head_, kept);
                buffer_ = std::move(larger);
                capacity_ = capacity;
            } else if (kept != 0) {
                std::memmove(buffer_.get(), buffer_.get() + head_, kept);
            }
            head_ = 0;
            tail_ = kept;
        }
        const std::size_t n = std::fread(buffer_.get() + tail_, 1, READ, file_.get());
        tail_ += n;
        if (n < READ) eof_ = true;
        return n > 0;
    }

    /** Reads and drops up to `bytes` bytes; how many there were. */
    std::size_t skip(std::size_t bytes) {
        std::vector<unsigned char> scratch(std::min(bytes, CHUNK));
        std::size_t skipped = 0;
        while (skipped < bytes && !eof_) {
            const std::size_t want = std::min(bytes - skipped, CHUNK);
            const std::size_t n = std::fread(scratch.data(), 1, want, file_.get());
            if (n < want) eof_ = true;
            skipped += n;
        }
        return skipped;
    }

    std::unique_ptr<std::FILE, FileCloser> file_;
    // The file's bytes from start_ on are buffer_[head_, tail_).
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::size_t start_ = 0;
    bool eof_ = false;
};

// Where FFmpeg's demuxer starts the stream: at the first frame whose
// successor has the same header under its mask (sync, version, layer, rate,
// channel mode and the flag bits). A frame that disagrees with the next, such
// as a Xing frame whose mode byte was damaged, is junk to it and never
// decoded, so it is not counted either. Past the end of the search (it looks
// as far as FFmpeg, within what the window keeps) or at the file's end, the
// stream starts where it was found.
std::size_t demuxerStart(ForwardBytes& b, std::size_t from) {
    constexpr std::uint32_t HEADER_MASK = 0xFFFE0CCF;
    constexpr std::size_t SEARCH = (std::size_t{64} << 10) - 4096;
    for (std::size_t pos = from; pos - from < SEARCH; ++pos) {
        const unsigned char* p = b.at(pos, 4);
        if (p == nullptr) break;
        FrameHeader h;
        if (!parseHeader(p, h)) continue;
        const std::uint32_t header = be32(p);
        const unsigned char* q = b.at(pos + h.bytes, 4);
        if (q == nullptr) break;
        FrameHeader next;
        if (parseHeader(q, next) && (be32(q) & HEADER_MASK) == (header & HEADER_MASK)) return pos;
    }
    return from;
}

// What may follow the last frame: tags, or nothing.
bool onlyTagsFrom(ForwardBytes& b, std::size_t at) {
    for (;;) {
        if (b.endsAt(at)) return true;
        const unsigned char* p = nullptr;
        if ((p = b.at(at, 128)) != nullptr && std::memcmp(p, "TAG", 3) == 0) {
            at += 128;
        } else if ((p = b.at(at, 32)) != nullptr && std::memcmp(p, "APETAGEX", 8) == 0) {
            const std::uint32_t size = p[12] | (p[13] << 8) | (p[14] << 16) | (std::uint32_t{p[15]} << 24);
            if (size == 0) return false;
            // A header (bit 7 of its flags) is followed by the tag's items; a footer ends them.
            const bool header = (p[23] & 0x80) != 0;
            at += 32;
            if (header && b.at(at + size - 1, 1) != nullptr) at += size;
        } else if ((p = b.at(at, 11)) != nullptr && std::memcmp(p, "LYRICSBEGIN", 11) == 0) {
            return true;
        } else {
            return b.zerosFrom(at);
        }
    }
}


// What a Xing/Info or VBRI frame says. Such a frame carries no audio;
// LAME's tag in it gives the encoder's delay and padding, which FFmpeg
// removes (plus its decoder's 529 samples of delay at the start).
struct InfoFrame {
    bool present = false;
    std::uint64_t promisedFrames = 0;
    std::uint64_t statedBytes = 0;
    bool gapless = false;
    std::uint64_t startPad = 0;
    std::uint64_t endPad = 0;
};

// The first frame's word, if it is such a frame; empty where a field it
// flags lies outside it. Every field read lies inside the frame.
std::optional<InfoFrame> readInfoFrame(ForwardBytes& b, std::size_t at, const FrameHeader& first) {
    InfoFrame info;
    const unsigned char* frame = b.at(at, first.bytes);
    if (frame == nullptr || first.layer != 3) return info;
    const std::size_t end = first.bytes;
    const std::size_t side = first.version == 1 ? (first.channels == 1 ? 17 : 32) : (first.channels == 1 ? 9 : 17);
    const std::size_t xing = 4 + side;
    if (xing + 8 <= end && (std::memcmp(frame + xing, "Xing", 4) == 0 || std::memcmp(frame + xing, "Info", 4) == 0)) {
        const std::uint32_t flags = be32(frame + xing + 4);
        std::size_t p = xing + 8;
        if (flags & 1) {
            if (p + 4 > end) return std::nullopt;
            info.promisedFrames = be32(frame + p);
            p += 4;
        }
        if (flags & 2) {
            if (p + 4 > end) return std::nullopt;
            info.statedBytes = be32(frame + p);
            p += 4;
        }
        if (flags & 4) p += 100;
        if (flags & 8) p += 4;
        if (p + 24 <= end && (std::memcmp(frame + p, "LAME", 4) == 0 || std::memcmp(frame + p, "Lavf", 4) == 0 ||
                              std::memcmp(frame + p, "Lavc", 4) == 0)) {
            const std::uint32_t v =
                (std::uint32_t{frame[p + 21]} << 16) | (std::uint32_t{frame[p + 22]} << 8) | frame[p + 23];
            info.startPad = v >> 12;
            info.endPad = v & 4095;
            info.gapless = true;
        }
        info.present = true;
    } else if (36 + 18 <= end && std::memcmp(frame + 36, "VBRI", 4) == 0) {
        info.promisedFrames = be32(frame + 36 + 14);
        info.present = true;
    }
    return info;
}

// The ID3v2 tags in front, one or more; where they end, and how many. A
// tag's size may point past the end of the file: no frames, then.
std::size_t pastId3v2Tags(ForwardBytes& b, int* tags) {
    std::size_t at = 0;
    for (const unsigned char* p = nullptr; (p = b.at(at, 10)) != nullptr && id3v2TagBytes(p) != 0; ++*tags) {
        at += id3v2TagBytes(p);
    }
    return at;
}

// The first frame from `at` on: a header whose successor (or the file's end)
// is one too. False where there is none near enough.
bool findFirstFrame(ForwardBytes& b, std::size_t& at, FrameHeader& first) {
    for (;; ++at) {
        const unsigned char* p = b.at(at, 4);
        if (p == nullptr) return false;
        if (!parseHeader(p, first)) continue;
        FrameHeader next;
        const std::size_t following = at + first.bytes;
        const unsigned char* q = nullptr;
        if ((b.at(at, first.bytes) != nullptr && b.endsAt(following)) ||
            ((q = b.at(following, 4)) != nullptr && parseHeader(q, next) && sameStream(first, next))) {
            return true;
        }
        // Junk before the stream: FFmpeg too searches past it, but not far.
        if (at > (std::size_t{64} << 10)) return false;
    }
}

// The length; with `table`, where each frame lies too.
std::optional<std::uint64_t> scan(const std::string& path, Mp3Frames* table) {
    ForwardBytes b(path);
    int tags = 0;
    std::size_t at = pastId3v2Tags(b, &tags);
    const std::size_t tagEnd = at;
    FrameHeader first;
    if (!findFirstFrame(b, at, first)) return std::nullopt;

    const std::size_t frameStart = at;

    const std::optional<InfoFrame> info = readInfoFrame(b, at, first);
    if (!info) return std::nullopt;
    std::uint64_t promisedFrames = info->promisedFrames;
    const std::uint64_t statedBytes = info->statedBytes;
    const bool gapless = info->gapless;
    const std::uint64_t startPad = info->startPad;
    const std::uint64_t endPad = info->endPad;
    const std::size_t audioStart = info->present ? at + first.bytes : at;

    // Count the frames there are, chained header to header.
    std::uint64_t frames = 0;
    at = demuxerStart(b, audioStart);
    FrameHeader h;
    for (const unsigned char* p = nullptr; (p = b.at(at, 4)) != nullptr && parseHeader(p, h) && sameStream(first, h);) {
        if (b.at(at, h.bytes) == nullptr) return std::nullopt;  // a cut last frame: how much of it decodes is the decoder's
        if (table != nullptr) {
            if (frames == 0) {
                table->layer = h.layer;
                table->sampleRate = h.sampleRate;
                table->channels = h.channels;
            } else if (h.channels != table->channels) {
                // Frames that disagree on their channels (a damaged header:
                // a Xing frame whose mode byte says mono is taken for audio)
                // describe no stream; FFmpeg's decode of them decides.
                table->layer = 0;
                table->sampleRate = 0;
                table->channels = 0;
            }
            table->offsets.push_back(at);
        }
        ++frames;
        at += h.bytes;
    }
    if (table != nullptr) table->offsets.push_back(at);
    if (!onlyTagsFrom(b, at)) return std::nullopt;

    // A stream longer by more than a sixteenth than the header's byte count
    // is taken by FFmpeg for files joined end to end: it then counts no
    // frames from the header, so it drops no padding at the end (two joined
    // LAME files: 117,551 samples, not 117,234).
    if (statedBytes > 0) {
        std::error_code error;
        const std::uint64_t fileBytes = std::filesystem::file_size(std::filesystem::u8path(path), error);
        const std::uint64_t streamBytes = !error && fileBytes > frameStart ? fileBytes - frameStart : 0;
        if (streamBytes > statedBytes && streamBytes - statedBytes > (statedBytes >> 4)) promisedFrames = 0;
    }

    const std::uint64_t spf = first.samples;
    const std::uint64_t decoded = frames * spf;
    const std::uint64_t skip = gapless ? startPad + 529 : 0;
    // FFmpeg marks on each packet the padding that falls into it, counted in
    // the decoder's output from the promised frames' end back (FFmpeg's
    // first and last discard sample), and the decoder drops first the skip
    // from the first frames, then a frame's padding where what is left of
    // the frame holds that many samples. A header that promises too few
    // frames puts the padding into frames the skip has already emptied: one
    // promising 1 of 59 frames kept 47 samples there, and the whole stream.
    std::uint64_t length = 0;
    {
        const std::uint64_t last = promisedFrames * spf;
        const std::int64_t firstDrop =
            gapless && promisedFrames > 0 ? static_cast<std::int64_t>(last + 529) - static_cast<std::int64_t>(endPad) : 0;
        auto padOf = [&](std::uint64_t k) -> std::uint64_t {
            const std::uint64_t start = k * spf, end = start + spf;
            if (firstDrop == 0 || static_cast<std::int64_t>(end) < firstDrop || start >= last) return 0;
            return std::min<std::uint64_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(end) - firstDrop), spf);
        };
        std::uint64_t k = 0;
        for (std::uint64_t skipLeft = skip; k < frames && skipLeft > 0; ++k) {
            std::uint64_t n = spf;
            if (skipLeft >= n) {
                skipLeft -= n;
                continue;
            }
            n -= skipLeft;
            skipLeft = 0;
            const std::uint64_t pad = padOf(k);
            if (pad <= n) n -= pad;
            length += n;
        }
        // Past the skip every frame is whole: its padding goes.
        length += (frames - k) * spf;
        if (firstDrop != 0) {
            const std::uint64_t from = firstDrop <= 0 ? 0 : static_cast<std::uint64_t>(firstDrop) / spf;
            for (std::uint64_t j = std::max(k, from); j < std::min(frames, promisedFrames); ++j) length -= padOf(j);
        }
    }
    const std::uint64_t discarded = decoded > skip + length ? decoded - skip - length : 0;
    if (table != nullptr) {
        // Frames past the ones the header promised follow the trimmed
        // padding: samples from a frame number would miss that gap.
        if (discarded > 0 && std::min(promisedFrames * spf, decoded) < decoded) table->offsets.clear();
        table->samplesPerFrame = spf;
        table->plainStart = tags <= 1 && frameStart == tagEnd;
        table->skip = skip;
        table->length = length;
    }
    return length;
}

}  // namespace

std::optional<std::uint64_t> estimateMp3Length(const std::string& path) {
    ForwardBytes b(path);
    int tags = 0;
    std::size_t at = pastId3v2Tags(b, &tags);
    FrameHeader first;
    if (!findFirstFrame(b, at, first)) return std::nullopt;
    // Every whole frame after the first stream's Xing frame, each stream's
    // at the first one's rate, as FFmpeg resamples a later stream to it; a
    // later stream's Xing frame decodes as a silent frame, and the joined
    // streams keep their padding. Only the first stream's start trim goes.
    const std::optional<InfoFrame> info = readInfoFrame(b, at, first);
    if (!info) return std::nullopt;
    if (info->present) at += first.bytes;
    double samples = 0;
    bool joined = false;
    FrameHeader h;
    for (const unsigned char* p = nullptr; (p = b.at(at, 4)) != nullptr && parseHeader(p, h);) {
        if (b.at(at, h.bytes) == nullptr) break;
        joined = joined || !sameStream(first, h);
        samples += static_cast<double>(h.samples) * first.sampleRate / h.sampleRate;
        at += h.bytes;
    }
    if (!joined || !onlyTagsFrom(b, at)) return std::nullopt;
    const double skip = info->gapless ? static_cast<double>(info->startPad + 529) : 0;
    return samples > skip ? static_cast<std::uint64_t>(samples - skip) : 0;
}

std::optional<Mp3Frames> scanMp3Frames(const std::string& path) {
    Mp3Frames table;
    if (!scan(path, &table)) return std::nullopt;
    return table;
}

}  // namespace vmmaudiodevice
