// The ID3v2 tag a tagger may put in front of an MP3 or a FLAC stream.
#pragma once

#include <cstddef>
#include <cstring>

namespace vmmaudiodevice {

/**
 * The bytes of the ID3v2 tag whose 10-byte header `p` is, footer included;
 * 0 when it is no tag. A header with 0xFF for its version or a size byte
 * above 0x7F is none, to FFmpeg either: its bytes are junk before the
 * stream, not a size to skip.
 */
inline std::size_t id3v2TagBytes(const unsigned char* p) {
    if (std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF || ((p[6] | p[7] | p[8] | p[9]) & 0x80) != 0) {
        return 0;
    }
    const std::size_t size = std::size_t{p[6]} << 21 | std::size_t{p[7]} << 14 | std::size_t{p[8]} << 7 | p[9];
    return 10 + size + ((p[5] & 0x10) ? 10 : 0);
}

}  // namespace vmmaudiodevice
