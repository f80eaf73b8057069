#pragma once
// The per-sample tables of one track of an MPEG-4 family file that FFmpeg's
// index does not hand out: the composition offsets ('ctts'), with the
// decoding time deltas ('stts') and the sample count ('stsz'/'stz2') to
// check them against. Boxes are read from the file's own 'moov'; media data
// is seeked over, never read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vmm {
namespace video {

struct Mp4SampleTables {
    struct Run {
        std::uint32_t count;
        std::int64_t value;
    };
    std::uint64_t samples = 0;           // from the size table
    std::vector<Run> decodingDeltas;     // 'stts', as stored
    std::vector<Run> compositionOffsets; // 'ctts', as stored (signed); empty without one
};

/**
 * The tables of the track whose 'tkhd' has `trackId` in `path` (UTF-8).
 * Nothing when the file is not MPEG-4 family, cannot be read, is
 * fragmented (its samples live in 'moof' boxes), or the track's tables are
 * missing, repeated or do not fit their boxes: the caller then learns the
 * times another way.
 */
std::optional<Mp4SampleTables> readMp4SampleTables(const std::string& path, std::uint32_t trackId);

}  // namespace video
}  // namespace vmm
