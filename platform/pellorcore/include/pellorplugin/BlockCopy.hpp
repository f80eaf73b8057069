#pragma once
// The copy of a record's samples into another block (a converter's cut, a
// reader's copy into the host's memory), made so that where the two blocks
// happen to lie cannot make it many times slower.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pellorplugin {

/**
 * As `std::memcpy` for blocks that do not overlap, except where `to` lies
 * 1 to 31 bytes after `from` modulo 4 KiB. There the string copy that glibc
 * uses for blocks over about 2 KiB stalls on x86 (each load seems to depend
 * on a store just made to an address with the same low 12 bits): on this
 * project's AMD EPYC 4 KiB took 1.6 to 2.3 us instead of 0.06, 64 KiB 28 to
 * 37 us instead of 1.6. Copied from the end backwards in 64-byte pieces,
 * every load goes ahead of the stores that could alias it: 0.18 us and 3 us.
 * Which case a copy meets depends only on where the allocator put the two
 * blocks.
 */
inline void copyBlock(void* to, const void* from, std::size_t bytes) noexcept {
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    const std::size_t ahead =
        (reinterpret_cast<std::uintptr_t>(out) - reinterpret_cast<std::uintptr_t>(in)) & std::uintptr_t{4095};
    if (bytes <= 2048 || ahead == 0 || ahead >= 32) {
        std::memcpy(out, in, bytes);
        return;
    }
    std::size_t left = bytes;
    while (left >= 64) {
        left -= 64;
        unsigned char piece[64];
        std::memcpy(piece, in + left, 64);
        std::memcpy(out + left, piece, 64);
    }
    std::memcpy(out, in, left);
}

}  // namespace pellorplugin
