/*
 * Walks the box tree of an MPEG-4 file and copies out one track's run tables and sample count.
 * Top-level boxes are stepped through on disk by their headers, and the payload of 'moov' alone is
 * loaded; from there one in-memory walker calls visitors that descend from 'trak' to 'stbl'. Box
 * sizes are checked against the bytes left before they are used, and a visitor returning false
 * ends the walk at every level above it. The result is all or nothing: a misfit gives nullopt, not
 * partial tables.
 */
#include "Mp4SampleTables.hpp"

#include <filesystem>
#include <fstream>

namespace vmm {
namespace video {

namespace {

// A 'moov' larger than this is read another way: an hour of 30 fps video
// keeps its tables in a few MiB.
constexpr std::uint64_t MAX_MOOV_BYTES = std::uint64_t{256} << 20;

// Bytes are widened before shifting, since a byte promoted to int could overflow at 24 bits. 00 00
// 01 02 gives 258.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

bool isType(const unsigned char* type, const char* name) {
    return type[0] == name[0] && type[1] == name[1] && type[2] == name[2] && type[3] == name[3];
}

// Points into the buffer being walked, so a Box must not outlive it. `type` is four bytes without
// a terminator.
struct Box {
    const unsigned char* type;
    const unsigned char* payload;
    std::uint64_t size;  // of the payload
};

/** The boxes in [data, data + size), in order; false when one does not fit. */
template <class Visit>
bool forEachBox(const unsigned char* data, std::uint64_t size, Visit&& visit) {
    std::uint64_t at = 0;
    // `at` never passes `size`, because each box is checked against the rest, so the unsigned
    // subtraction cannot wrap. Fewer than 8 trailing bytes are ignored and still count as success.
    while (size - at >= 8) {
        std::uint64_t boxSize = be32(data + at);
        std::uint64_t header = 8;
        if (boxSize == 1) {
            if (size - at < 16) return false;
            boxSize = be64(data + at + 8);
            header = 16;
        } else if (boxSize == 0) {
            boxSize = size - at;
        }
        // The lower bound also guarantees progress: a 64-bit size of 0 would otherwise leave `at`
        // in place for ever.
        if (boxSize < header || boxSize > size - at) return false;
        if (!visit(Box{data + at + 4, data + at + header, boxSize - header})) return false;
        at += boxSize;
    }
    return true;
}

/** A full box's run table: version and flags, a count, then (count, value) pairs. */
bool readRuns(const Box& box, bool signedValues, std::vector<Mp4SampleTables::Run>& runs) {
    if (box.size < 8) return false;
    const std::uint64_t count = be32(box.payload + 4);
    // Checked before the reserve, so a wrong count cannot ask for a huge block; dividing avoids
    // overflow. A 24-byte payload holds at most (24 - 8) / 8 = 2 runs.
    if (count > (box.size - 8) / 8) return false;
    runs.clear();
    runs.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned char* entry = box.payload + 8 + 8 * i;
        const std::uint32_t value = be32(entry + 4);
        // The stored word FFFFFFFF becomes -1 when signed and 4294967295 when not.
        runs.push_back({be32(entry), signedValues ? std::int64_t{static_cast<std::int32_t>(value)}
                                                  : std::int64_t{value}});
    }
    return true;
}

struct TrackBoxes {
    std::optional<std::uint32_t> id;
    int stts = 0, ctts = 0, sizes = 0;  // boxes seen: a table given twice is not guessed between
    Mp4SampleTables tables;
};

bool readSampleTable(const Box& stbl, TrackBoxes& track) {
    return forEachBox(stbl.payload, stbl.size, [&](const Box& box) {
        if (isType(box.type, "stts")) {
            ++track.stts;
            return readRuns(box, false, track.tables.decodingDeltas);
        }
        if (isType(box.type, "ctts")) {
            ++track.ctts;
            return readRuns(box, true, track.tables.compositionOffsets);
        }
        if (isType(box.type, "stsz") || isType(box.type, "stz2")) {
            ++track.sizes;
            // 'stsz': version and flags, the common size, the count; 'stz2':
            // version and flags, reserved and field size, the count.
            if (box.size < 12) return false;
            track.tables.samples = be32(box.payload + 8);
        }
        return true;
    });
}

// Recurses through 'mdia' and 'minf' with the same `track`, so the ID and the tables, found at
// different depths, end up in one place.
bool readTrack(const Box& trak, TrackBoxes& track) {
    return forEachBox(trak.payload, trak.size, [&](const Box& box) {
        if (isType(box.type, "tkhd")) {
            if (box.size < 4) return false;
            // The ID follows version and flags and two times: 4 + 4 + 4 = 12 bytes in, or 4 + 8 +
            // 8 = 20 in version 1, whose times are 64-bit.
            const std::uint64_t idAt = box.payload[0] == 1 ? 20 : 12;
            if (box.size < idAt + 4) return false;
            track.id = be32(box.payload + idAt);
        } else if (isType(box.type, "mdia") || isType(box.type, "minf")) {
            return readTrack(box, track);
        } else if (isType(box.type, "stbl")) {
            return readSampleTable(box, track);
        }
        return true;
    });
}

bool readAt(std::ifstream& in, std::uint64_t at, unsigned char* out, std::size_t bytes) {
    // A short read leaves the stream's fail bits set, and later reads would then fail too.
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(bytes));
    return static_cast<std::size_t>(in.gcount()) == bytes;
}

}  // namespace

std::optional<Mp4SampleTables> readMp4SampleTables(const std::string& path, std::uint32_t trackId) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::u8path(path);
    const std::uint64_t fileSize = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;

    // The top-level boxes, seeking over media data, up to the one 'moov'.
    std::vector<unsigned char> moov;
    bool fragmented = false;
    // Runs to the end of the file even after 'moov' is found, so that a 'moof' or a second 'moov'
    // behind it is noticed.
    for (std::uint64_t at = 0; fileSize - at >= 8;) {
        unsigned char head[16];
        if (!readAt(in, at, head, 8)) return std::nullopt;
        std::uint64_t size = be32(head);
        std::uint64_t header = 8;
        if (size == 1) {
            if (fileSize - at < 16 || !readAt(in, at + 8, head + 8, 8)) return std::nullopt;
            size = be64(head + 8);
            header = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (size < header || size > fileSize - at) return std::nullopt;
        if (isType(head + 4, "moof")) fragmented = true;
        if (isType(head + 4, "moov")) {
            // The size is tested before the resize allocates it. An empty 'moov' is refused below,
            // so a non-empty vector means one was already read.
            if (!moov.empty() || size - header > MAX_MOOV_BYTES) return std::nullopt;
            moov.resize(static_cast<std::size_t>(size - header));
            if (moov.empty() || !readAt(in, at + header, moov.data(), moov.size())) return std::nullopt;
        }
        at += size;
    }
    if (moov.empty() || fragmented) return std::nullopt;

    std::optional<Mp4SampleTables> found;
    bool odd = false;
    const bool fits = forEachBox(moov.data(), moov.size(), [&](const Box& box) {
        // Fragments declared: the tables in 'moov' are not every sample.
        if (isType(box.type, "mvex")) odd = true;
        if (!isType(box.type, "trak")) return true;
        TrackBoxes track;
        if (!readTrack(box, track)) return false;
        // A track without a 'tkhd' has an empty `id`, which equals no number and is passed over.
        if (track.id != trackId) return true;
        // 'ctts' may be absent, but 'stts' and the size table must each appear once. `found`
        // already set means two tracks share the ID.
        if (found || track.stts != 1 || track.ctts > 1 || track.sizes != 1) odd = true;
        found = std::move(track.tables);
        return true;
    });
    if (!fits || odd) return std::nullopt;
    return found;
}

}  // namespace video
}  // namespace vmm
