// The exact length of an MP3 stream from its frame headers and the
// encoder's gapless fields, without decoding: what FFmpeg's decoder then
// delivers, frames x samples per frame less the encoder's delay and padding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "AudioBackend.hpp"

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

std::vector<unsigned char> wholeFile(const std::string& path) {
#if defined(_WIN32)
    std::unique_ptr<std::FILE, FileCloser> file(_wfopen(wideName(path).c_str(), L"rb"));
#else
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
#endif
    std::vector<unsigned char> bytes;
    if (!file) return bytes;
    unsigned char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    return bytes;
}

// What may follow the last frame: tags, or nothing.
bool onlyTagsFrom(const std::vector<unsigned char>& b, std::size_t at) {
    while (at < b.size()) {
        const std::size_t left = b.size() - at;
        if (left >= 128 && std::memcmp(&b[at], "TAG", 3) == 0) {
            at += 128;
        } else if (left >= 32 && std::memcmp(&b[at], "APETAGEX", 8) == 0) {
            const std::uint32_t size = b[at + 12] | (b[at + 13] << 8) | (b[at + 14] << 16) | (std::uint32_t{b[at + 15]} << 24);
            at += 32 + (at + 32 + size <= b.size() && (b[at + 23] & 0x80) ? size : 0);
            if (size == 0) return false;
        } else if (left >= 11 && std::memcmp(&b[at], "LYRICSBEGIN", 11) == 0) {
            return true;
        } else {
            return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(), [](unsigned char c) { return c == 0; });
        }
    }
    return true;
}

}  // namespace

std::optional<std::uint64_t> exactMp3Length(const std::string& path) {
    const std::vector<unsigned char> b = wholeFile(path);
    std::size_t at = 0;
    // ID3v2 tags, one or more.
    // A tag's size may point past the end of the file: no frames, then.
    while (at <= b.size() && b.size() - at >= 10 && std::memcmp(&b[at], "ID3", 3) == 0) {
        const std::size_t size = (std::size_t{b[at + 6]} & 0x7F) << 21 | (std::size_t{b[at + 7]} & 0x7F) << 14 |
                                 (std::size_t{b[at + 8]} & 0x7F) << 7 | (std::size_t{b[at + 9]} & 0x7F);
        at += 10 + size + ((b[at + 5] & 0x10) ? 10 : 0);
    }
    // The first frame: a header whose successor (or the file's end) is one too.
    FrameHeader first;
    for (;; ++at) {
        if (at + 4 > b.size()) return std::nullopt;
        if (!parseHeader(&b[at], first)) continue;
        FrameHeader next;
        const std::size_t following = at + first.bytes;
        if (following == b.size() || (following + 4 <= b.size() && parseHeader(&b[following], next) &&
                                      sameStream(first, next))) {
            break;
        }
        // Junk before the stream: FFmpeg too searches past it, but not far.
        if (at > (std::size_t{64} << 10)) return std::nullopt;
    }

    // A Xing/Info or VBRI frame carries no audio; LAME's tag in it gives the
    // encoder's delay and padding, which FFmpeg removes (plus its decoder's
    // 529 samples of delay at the start).
    std::uint64_t promisedFrames = 0;
    bool gapless = false;
    std::uint64_t startPad = 0;
    std::uint64_t endPad = 0;
    std::size_t audioStart = at;
    {
        const std::size_t side = first.version == 1 ? (first.channels == 1 ? 17 : 32) : (first.channels == 1 ? 9 : 17);
        const std::size_t xing = at + 4 + side;
        if (first.layer == 3 && xing + 8 <= b.size() && xing + 8 <= at + first.bytes &&
            (std::memcmp(&b[xing], "Xing", 4) == 0 || std::memcmp(&b[xing], "Info", 4) == 0)) {
            const std::uint32_t flags = be32(&b[xing + 4]);
            std::size_t p = xing + 8;
            if (flags & 1) {
                if (p + 4 > b.size()) return std::nullopt;
                promisedFrames = be32(&b[p]);
                p += 4;
            }
            if (flags & 2) p += 4;
            if (flags & 4) p += 100;
            if (flags & 8) p += 4;
            if (p + 24 <= b.size() && p + 24 <= at + first.bytes &&
                (std::memcmp(&b[p], "LAME", 4) == 0 || std::memcmp(&b[p], "Lavf", 4) == 0 ||
                 std::memcmp(&b[p], "Lavc", 4) == 0)) {
                const std::uint32_t v = (std::uint32_t{b[p + 21]} << 16) | (std::uint32_t{b[p + 22]} << 8) | b[p + 23];
                startPad = v >> 12;
                endPad = v & 4095;
                gapless = true;
            }
            audioStart = at + first.bytes;
        } else if (first.layer == 3 && at + 36 + 18 <= b.size() && std::memcmp(&b[at + 36], "VBRI", 4) == 0) {
            promisedFrames = be32(&b[at + 36 + 14]);
            audioStart = at + first.bytes;
        }
    }

    // Count the frames there are, chained header to header.
    std::uint64_t frames = 0;
    at = audioStart;
    FrameHeader h;
    while (at + 4 <= b.size() && parseHeader(&b[at], h) && sameStream(first, h)) {
        if (at + h.bytes > b.size()) return std::nullopt;  // a cut last frame: how much of it decodes is the decoder's
        ++frames;
        at += h.bytes;
    }
    if (!onlyTagsFrom(b, at)) return std::nullopt;

    const std::uint64_t spf = first.samples;
    const std::uint64_t decoded = frames * spf;
    const std::uint64_t skip = gapless ? startPad + 529 : 0;
    std::uint64_t discarded = 0;
    if (gapless && promisedFrames > 0) {
        // FFmpeg drops [first, last) of the decoder's output: the padding.
        const std::uint64_t last = promisedFrames * spf;
        const std::uint64_t firstDrop = last + 529 >= endPad ? last + 529 - endPad : 0;
        const std::uint64_t from = std::max(firstDrop, skip);
        const std::uint64_t to = std::min(last, decoded);
        if (to > from) discarded = to - from;
    }
    if (decoded < skip + discarded) return 0;
    return decoded - skip - discarded;
}

}  // namespace vmmaudiodevice
