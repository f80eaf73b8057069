#pragma once
// Row-major decoder planes to the column-major planes of our input records.
// Blocked so that both the rows read and the columns written stay in cache:
// a plain double loop over a 1280x720 plane misses on every write.
#include <algorithm>
#include <cstddef>

namespace vmm {
namespace video {

/**
 * Copies a `rows` x `cols` plane stored row by row (`sourceStride` elements
 * from one row to the next, negative for bottom-up images) into `target` stored column by column (element
 * (r, c) at `r + rows * c`). Columns `firstCol` to `endCol` - 1 only, so that
 * threads can share a plane.
 */
template <class T>
void transposeToColumns(const T* source, std::ptrdiff_t sourceStride, std::size_t rows, std::size_t cols,
                        T* target, std::size_t firstCol = 0, std::size_t endCol = static_cast<std::size_t>(-1)) {
    constexpr std::size_t block = 32;
    endCol = std::min(endCol, cols);
    for (std::size_t r0 = 0; r0 < rows; r0 += block) {
        const std::size_t r1 = std::min(rows, r0 + block);
        for (std::size_t c0 = firstCol; c0 < endCol; c0 += block) {
            const std::size_t c1 = std::min(endCol, c0 + block);
            for (std::size_t c = c0; c < c1; ++c) {
                const T* in = source + static_cast<std::ptrdiff_t>(r0) * sourceStride + static_cast<std::ptrdiff_t>(c);
                T* out = target + c * rows + r0;
                for (std::size_t r = r0; r < r1; ++r, in += sourceStride) *out++ = *in;
            }
        }
    }
}

}  // namespace video
}  // namespace vmm
