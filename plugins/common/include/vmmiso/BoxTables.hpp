#pragma once
/**
 * FFmpeg's MPEG-4 demuxer (5.1) sizes some tables from a box's entry count
 * before it reads the entries: a fragment's 'trun' claiming 83,886,080
 * samples in 48 bytes made it allocate 2 GB while opening a 1 KB file. This
 * walk over the box headers finds such tables first, so that the readers can
 * refuse the file before FFmpeg sees it. It reads headers only (seeking over
 * media data), judges nothing but table sizes, and leaves every other damage
 * to the demuxer.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace vmmiso {

namespace detail {

inline std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

inline std::string typeText(const unsigned char* t) { return std::string(reinterpret_cast<const char*>(t), 4); }

class BoxWalk {
public:
    BoxWalk(std::ifstream& in, std::uint64_t fileSize) : in_(in), fileSize_(fileSize) {}

    /** Walks the boxes in [begin, end); false once a table does not fit, `problem_` says which. */
    bool walk(std::uint64_t begin, std::uint64_t end, int depth) {
        std::uint64_t at = begin;
        while (at + 8 <= end) {
            if (++boxes_ > MAX_BOXES) return true;  // enough looked at: the rest is the demuxer's
            unsigned char head[16];
            if (!read(at, head, 8)) return true;
            std::uint64_t size = be32(head);
            std::uint64_t headerBytes = 8;
            if (size == 1) {
                if (at + 16 > end || !read(at + 8, head + 8, 8)) return true;
                size = be64(head + 8);
                headerBytes = 16;
            } else if (size == 0) {
                size = end - at;
            }
            // A box that does not fit its parent is damage the demuxer reports.
            if (size < headerBytes || size > end - at) return true;
            const std::string type = typeText(head + 4);
            const std::uint64_t payload = size - headerBytes;
            if (isContainer(type)) {
                if (depth < MAX_DEPTH && !walk(at + headerBytes, at + size, depth + 1)) return false;
            } else if (!checkTable(type, at + headerBytes, payload)) {
                return false;
            }
            at += size;
        }
        return true;
    }

    const std::string& problem() const { return problem_; }

private:
    static constexpr int MAX_DEPTH = 10;
    static constexpr std::uint64_t MAX_BOXES = 1000000;

    static bool isContainer(const std::string& type) {
        static const char* const containers[] = {"moov", "trak", "mdia", "minf", "stbl", "moof",
                                                 "traf", "mvex", "edts", "dinf", "mfra"};
        for (const char* c : containers)
            if (type == c) return true;
        return false;
    }

    // Box headers lie close together: they are read out of a window of the
    // file, refilled only for one outside it (a seek discards the stream's
    // own buffer, so a seek and a read per header cost two system calls and
    // an 8 KiB read each: about 50 of each for a one-second M4A).
    bool read(std::uint64_t at, unsigned char* out, std::size_t bytes) {
        if (at < windowStart_ || at + bytes > windowStart_ + windowBytes_) {
            in_.clear();
            in_.seekg(static_cast<std::streamoff>(at));
            in_.read(reinterpret_cast<char*>(window_), static_cast<std::streamsize>(sizeof window_));
            windowStart_ = at;
            windowBytes_ = static_cast<std::size_t>(in_.gcount());
            if (bytes > windowBytes_) return false;
        }
        std::memcpy(out, window_ + (at - windowStart_), bytes);
        return true;
    }

    // A claim beyond its box that FFmpeg can afford: it allocates at most
    // some 32 bytes an entry, reads what the box holds and reports the rest
    // (a 'ctts' of 232 bytes claiming 2^20 entries: 28 frames decoded,
    // which a refusal lost). Beyond it the claims that made it allocate GBs.
    static constexpr std::uint64_t AFFORDABLE_CLAIM = std::uint64_t{1} << 21;

    bool refuse(const std::string& type, std::uint64_t count, std::uint64_t payload) {
        if (count <= AFFORDABLE_CLAIM) return true;
        problem_ = "'" + type + "' box of " + std::to_string(payload) + " bytes claims " + std::to_string(count) +
                   " entries";
        return false;
    }

    // Entries of a full box: version and flags (4 bytes), then the fields
    // before the count, the count, and `entryBytes` per entry.
    bool checkTable(const std::string& type, std::uint64_t at, std::uint64_t payload) {
        std::uint64_t entryBytes = 0, countOffset = 4;
        unsigned char b[16];
        if (type == "stts" || type == "ctts" || type == "co64") {
            entryBytes = 8;
        } else if (type == "stsc") {
            entryBytes = 12;
        } else if (type == "stco" || type == "stss" || type == "stps") {
            entryBytes = 4;
        } else if (type == "stsz") {
            // A common sample size leaves no table.
            if (payload < 12 || !read(at, b, 12) || be32(b + 4) != 0) return true;
            countOffset = 8;
            entryBytes = 4;
        } else if (type == "stz2") {
            if (payload < 12 || !read(at, b, 12)) return true;
            const unsigned fieldBits = b[7];
            return fitsBits(type, be32(b + 8), fieldBits, payload - 12);
        } else if (type == "elst") {
            if (payload < 8 || !read(at, b, 8)) return true;
            entryBytes = b[0] == 1 ? 20 : 12;
        } else if (type == "sbgp") {
            if (payload < 4 || !read(at, b, 4)) return true;
            countOffset = b[0] == 1 ? 12 : 8;
            entryBytes = 8;
        } else if (type == "trun") {
            return checkTrun(at, payload);
        } else {
            return true;
        }
        if (payload < countOffset + 4 || !read(at + countOffset, b, 4)) return true;
        const std::uint64_t count = be32(b);
        const std::uint64_t room = payload - countOffset - 4;
        return count <= room / entryBytes ? true : refuse(type, count, payload);
    }

    bool fitsBits(const std::string& type, std::uint64_t count, unsigned fieldBits, std::uint64_t room) {
        if (fieldBits == 0) return true;
        return count * fieldBits <= room * 8 ? true : refuse(type, count, room + 12);
    }

    // A track run: sample count, then optional data offset and first sample
    // flags, then per sample the fields its flags name.
    bool checkTrun(std::uint64_t at, std::uint64_t payload) {
        unsigned char b[8];
        if (payload < 8 || !read(at, b, 8)) return true;
        const std::uint32_t flags = be32(b) & 0xFFFFFF;
        const std::uint64_t count = be32(b + 4);
        std::uint64_t fixed = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
        std::uint64_t perSample = 0;
        for (std::uint32_t bit = 0x100; bit <= 0x800; bit <<= 1)
            if (flags & bit) perSample += 4;
        if (payload < fixed) return true;
        // Samples that take their sizes from defaults still take at least a
        // byte of the file each.
        const bool fits = perSample != 0 ? count <= (payload - fixed) / perSample : count <= fileSize_;
        return fits ? true : refuse("trun", count, payload);
    }

    std::ifstream& in_;
    unsigned char window_[8192];
    std::uint64_t windowStart_ = 0;
    std::size_t windowBytes_ = 0;
    std::uint64_t fileSize_;
    std::uint64_t boxes_ = 0;
    std::string problem_;
};

}  // namespace detail

/**
 * Empty when `path` (UTF-8) is not MPEG-4 family media, cannot be read here,
 * or every table box fits its box; otherwise what does not fit.
 */
inline std::string findOversizedTable(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::u8path(path);
    const std::uint64_t size = std::filesystem::file_size(file, ec);
    if (ec) return "";
    std::ifstream in(file, std::ios::binary);
    if (!in) return "";
    unsigned char head[8];
    in.read(reinterpret_cast<char*>(head), 8);
    if (in.gcount() != 8) return "";
    // The boxes an MPEG-4, QuickTime or Motion JPEG 2000 file starts with.
    static const char* const starts[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "styp", "moof", "jP  ", "pnot"};
    const std::string first = detail::typeText(head + 4);
    bool iso = false;
    for (const char* s : starts) iso = iso || first == s;
    if (!iso) return "";
    detail::BoxWalk walk(in, size);
    return walk.walk(0, size, 0) ? "" : walk.problem();
}

}  // namespace vmmiso
