#pragma once
// Row-major decoder planes to the column-major planes of our input records.
// Tiled so that both the rows read and the columns written stay in cache (a
// plain double loop over a 1280x720 plane misses on every write), with SSE2
// kernels for whole 16x16 byte and 8x8 word tiles.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__)
#include <immintrin.h>  // for functions built for SSSE3 and AVX2, picked at run time
#endif
#endif

namespace vmm {
namespace video {
namespace detail {

template <class T>
void transposeTileScalar(const T* source, std::ptrdiff_t sourceStride, std::size_t rows, std::size_t cols,
                         T* target, std::size_t targetStride) {
    for (std::size_t c = 0; c < cols; ++c) {
        const T* in = source + static_cast<std::ptrdiff_t>(c);
        T* out = target + c * targetStride;
        for (std::size_t r = 0; r < rows; ++r, in += sourceStride) out[r] = *in;
    }
}

#if defined(__SSE2__)
// Four rounds of pairwise interleaving turn 16 rows of 16 bytes into 16
// columns, left in registers: columns[c] holds column c.
inline void transpose16x16(const std::uint8_t* const rows[16], __m128i columns[16]) {
    __m128i a[16], b[16];
    for (int i = 0; i < 16; ++i) a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i]));
    for (int i = 0; i < 8; ++i) {
        b[i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
        b[i + 8] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi16(b[2 * i], b[2 * i + 1]);
        a[i + 8] = _mm_unpackhi_epi16(b[2 * i], b[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        b[i] = _mm_unpacklo_epi32(a[2 * i], a[2 * i + 1]);
        b[i + 8] = _mm_unpackhi_epi32(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi64(b[2 * i], b[2 * i + 1]);
        a[i + 8] = _mm_unpackhi_epi64(b[2 * i], b[2 * i + 1]);
    }
    // The interleaving leaves column c in the register whose index is c with its four bits reversed.
    static constexpr int column[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) columns[column[i]] = a[i];
}

inline void transposeTile16x16(const std::uint8_t* const rows[16], std::uint8_t* target, std::size_t targetStride) {
    __m128i columns[16];
    transpose16x16(rows, columns);
    for (std::size_t c = 0; c < 16; ++c)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + c * targetStride), columns[c]);
}

inline void transposeTile16x16(const std::uint8_t* source, std::ptrdiff_t sourceStride, std::uint8_t* target,
                               std::size_t targetStride) {
    const std::uint8_t* rows[16];
    for (int i = 0; i < 16; ++i) rows[i] = source + i * sourceStride;
    transposeTile16x16(rows, target, targetStride);
}

// Three rounds for 8 rows of 8 words.
inline void transposeTile8x8(const std::uint16_t* source, std::ptrdiff_t sourceStride, std::uint16_t* target,
                             std::size_t targetStride) {
    __m128i a[8], b[8];
    for (int i = 0; i < 8; ++i)
        a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * sourceStride));
    for (int i = 0; i < 4; ++i) {
        b[i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        b[i + 4] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        a[i] = _mm_unpacklo_epi32(b[2 * i], b[2 * i + 1]);
        a[i + 4] = _mm_unpackhi_epi32(b[2 * i], b[2 * i + 1]);
    }
    for (int i = 0; i < 4; ++i) {
        b[i] = _mm_unpacklo_epi64(a[2 * i], a[2 * i + 1]);
        b[i + 4] = _mm_unpackhi_epi64(a[2 * i], a[2 * i + 1]);
    }
    static constexpr int column[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // three bits reversed
    for (int i = 0; i < 8; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + static_cast<std::size_t>(column[i]) * targetStride), b[i]);
}
#endif

template <class T>
void transposeTile(const T* source, std::ptrdiff_t sourceStride, std::size_t rows, std::size_t cols, T* target,
                   std::size_t targetStride) {
#if defined(__SSE2__)
    constexpr std::size_t kernel = 16 / sizeof(T);
    if constexpr (sizeof(T) == 1 || sizeof(T) == 2) {
        if (rows == kernel && cols == kernel) {
            if constexpr (sizeof(T) == 1)
                transposeTile16x16(reinterpret_cast<const std::uint8_t*>(source), sourceStride,
                                   reinterpret_cast<std::uint8_t*>(target), targetStride);
            else
                transposeTile8x8(reinterpret_cast<const std::uint16_t*>(source), sourceStride,
                                 reinterpret_cast<std::uint16_t*>(target), targetStride);
            return;
        }
    }
#endif
    transposeTileScalar(source, sourceStride, rows, cols, target, targetStride);
}

}  // namespace detail

/**
 * Copies a `rows` x `cols` plane stored row by row (`sourceStride` elements
 * from one row to the next, negative for bottom-up pictures) into `target`
 * stored column by column, `targetStride` elements from one column to the
 * next (element (r, c) at `r + targetStride * c`).
 */
template <class T>
void transposeToColumns(const T* source, std::ptrdiff_t sourceStride, std::size_t rows, std::size_t cols, T* target,
                        std::size_t targetStride) {
    constexpr std::size_t tile = 16 / sizeof(T) > 0 ? 16 / sizeof(T) : 1;
    constexpr std::size_t band = 64;  // rows whose cache lines stay in L1 while the band is swept
    for (std::size_t r0 = 0; r0 < rows; r0 += band) {
        const std::size_t r1 = std::min(rows, r0 + band);
        for (std::size_t c0 = 0; c0 < cols; c0 += tile) {
            const std::size_t tileCols = std::min(tile, cols - c0);
            for (std::size_t r = r0; r < r1; r += tile) {
                const std::size_t tileRows = std::min(tile, r1 - r);
                detail::transposeTile(source + static_cast<std::ptrdiff_t>(r) * sourceStride + static_cast<std::ptrdiff_t>(c0),
                                      sourceStride, tileRows, tileCols, target + c0 * targetStride + r, targetStride);
            }
        }
    }
}

/** As above, the columns side by side (element (r, c) at `r + rows * c`). */
template <class T>
void transposeToColumns(const T* source, std::ptrdiff_t sourceStride, std::size_t rows, std::size_t cols, T* target) {
    transposeToColumns(source, sourceStride, rows, cols, target, rows);
}

namespace detail {

inline void splitPixelsScalar(const std::uint8_t* pixels, std::size_t count, std::uint8_t* const bands[3]) {
    for (std::size_t i = 0; i < count; ++i, pixels += 3) {
        bands[0][i] = pixels[0];
        bands[1][i] = pixels[1];
        bands[2][i] = pixels[2];
    }
}

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VMM_VIDEO_SPLIT_SSSE3 1
// 16 pixels (48 bytes) a round: each band's 16 bytes gathered from the three
// loads by byte shuffles (-128 picks nothing) and or-ed together.
__attribute__((target("ssse3"))) inline void splitPixelsSsse3(const std::uint8_t* pixels, std::size_t count,
                                                              std::uint8_t* const bands[3]) {
    // For band k, load j: the byte of each output position, or -128.
    alignas(16) static const std::int8_t pick[3][3][16] = {
        {{0, 3, 6, 9, 12, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, -128, 2, 5, 8, 11, 14, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 1, 4, 7, 10, 13}},
        {{1, 4, 7, 10, 13, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, 0, 3, 6, 9, 12, 15, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 2, 5, 8, 11, 14}},
        {{2, 5, 8, 11, 14, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, 1, 4, 7, 10, 13, -128, -128, -128, -128, -128, -128},
         {-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 0, 3, 6, 9, 12, 15}},
    };
    __m128i mask[3][3];
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) mask[k][j] = _mm_load_si128(reinterpret_cast<const __m128i*>(pick[k][j]));
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16, pixels += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 32));
        for (int k = 0; k < 3; ++k) {
            const __m128i band = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, mask[k][0]), _mm_shuffle_epi8(b, mask[k][1])),
                                              _mm_shuffle_epi8(c, mask[k][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bands[k] + i), band);
        }
    }
    std::uint8_t* const rest[3] = {bands[0] + i, bands[1] + i, bands[2] + i};
    splitPixelsScalar(pixels, count - i, rest);
}

inline bool cpuHasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

inline bool cpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Two 16 x 16 byte tiles at once, one in each 128-bit half of the registers:
// the same four rounds as transpose16x16, for half the instructions, inline
// with plain strides (the SSE2 tiles through their row pointers took 0.45 ms
// for a 1280x720 plane, these 0.18 ms).
__attribute__((target("avx2"))) inline void transposeTilePair16Avx2(const std::uint8_t* lo, std::ptrdiff_t loStride,
                                                                    const std::uint8_t* hi, std::ptrdiff_t hiStride,
                                                                    std::uint8_t* loTarget, std::uint8_t* hiTarget,
                                                                    std::size_t targetStride) {
    __m256i a[16], b[16];
    for (int i = 0; i < 16; ++i)
        a[i] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + i * loStride))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + i * hiStride)), 1);
    for (int i = 0; i < 8; ++i) {
        b[i] = _mm256_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
        b[i + 8] = _mm256_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm256_unpacklo_epi16(b[2 * i], b[2 * i + 1]);
        a[i + 8] = _mm256_unpackhi_epi16(b[2 * i], b[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        b[i] = _mm256_unpacklo_epi32(a[2 * i], a[2 * i + 1]);
        b[i + 8] = _mm256_unpackhi_epi32(a[2 * i], a[2 * i + 1]);
    }
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm256_unpacklo_epi64(b[2 * i], b[2 * i + 1]);
        a[i + 8] = _mm256_unpackhi_epi64(b[2 * i], b[2 * i + 1]);
    }
    static constexpr int column[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        const std::size_t at = static_cast<std::size_t>(column[i]) * targetStride;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(loTarget + at), _mm256_castsi256_si128(a[i]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hiTarget + at), _mm256_extracti128_si256(a[i], 1));
    }
}
#endif

}  // namespace detail

/**
 * Two 8-bit strips of `rows` x `cols` (`lo` and `hi`, each row by row with
 * its own stride) transposed as transposeToColumns does, into `loTarget`
 * and `hiTarget`, `targetStride` bytes from one column to the next: the two
 * halves of a 32-column strip, or the same strip of two planes (U and V).
 * Strips of 16 columns go through AVX2 where the processor has it.
 */
inline void transposePairToColumns(const std::uint8_t* lo, std::ptrdiff_t loStride, const std::uint8_t* hi,
                                   std::ptrdiff_t hiStride, std::size_t rows, std::size_t cols, std::uint8_t* loTarget,
                                   std::uint8_t* hiTarget, std::size_t targetStride) {
    std::size_t done = 0;
#if defined(VMM_VIDEO_SPLIT_SSSE3)
    if (cols == 16 && detail::cpuHasAvx2()) {
        // Down a strip each row is a page or so from the last, where the
        // processor's own prefetch stops: the rows two tiles on are asked
        // for while these are transposed.
        constexpr std::size_t ahead = 32;
        for (; done + 16 <= rows; done += 16) {
            for (std::size_t r = done + ahead; r < std::min(rows, done + ahead + 16); ++r) {
                _mm_prefetch(reinterpret_cast<const char*>(lo + static_cast<std::ptrdiff_t>(r) * loStride), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(hi + static_cast<std::ptrdiff_t>(r) * hiStride + 15), _MM_HINT_T0);
            }
            detail::transposeTilePair16Avx2(lo + static_cast<std::ptrdiff_t>(done) * loStride, loStride,
                                            hi + static_cast<std::ptrdiff_t>(done) * hiStride, hiStride,
                                            loTarget + done, hiTarget + done, targetStride);
        }
    }
#endif
    if (done == rows) return;
    transposeToColumns(lo + static_cast<std::ptrdiff_t>(done) * loStride, loStride, rows - done, cols, loTarget + done,
                       targetStride);
    transposeToColumns(hi + static_cast<std::ptrdiff_t>(done) * hiStride, hiStride, rows - done, cols, hiTarget + done,
                       targetStride);
}

/**
 * `count` packed pixels of three bytes to three runs of bytes: byte k of
 * pixel i to `bands[k][i]`. A row of a transposed picture is a column of
 * each plane, so this is all that is left to do for it.
 */
inline void splitPixels(const std::uint8_t* pixels, std::size_t count, std::uint8_t* const bands[3]) {
#if defined(VMM_VIDEO_SPLIT_SSSE3)
    if (detail::cpuHasSsse3()) {
        detail::splitPixelsSsse3(pixels, count, bands);
        return;
    }
#endif
    detail::splitPixelsScalar(pixels, count, bands);
}

namespace detail {

// Column-major planes: element (r, c) of plane p at planes[p][r + height * c].
inline void packTileScalar(const std::uint8_t* const planes[3], std::size_t height, std::size_t width, std::size_t r0,
                           std::size_t rows, std::size_t c0, std::size_t cols, std::uint8_t* out) {
    for (std::size_t r = r0; r < r0 + rows; ++r) {
        std::uint8_t* pixel = out + 3 * (c0 + width * r);
        for (std::size_t c = c0; c < c0 + cols; ++c, pixel += 3) {
            const std::size_t at = r + height * c;
            pixel[0] = planes[2][at];  // B
            pixel[1] = planes[1][at];  // G
            pixel[2] = planes[0][at];  // R
        }
    }
}

#if defined(__SSE2__)
// A 16 x 16 tile of packed pixels from 48 runs of 16 rows: the column c0 + v / 3
// of band v % 3 (B, G, R) for v = 0 to 47. Turning 48 x 16 bytes into 16 x 48
// is three 16 x 16 transposes, each giving a third of every row: no shuffles.
inline void packTile16(const std::uint8_t* const planes[3], std::size_t height, std::size_t width, std::size_t r0,
                       std::size_t c0, std::uint8_t* out) {
    static constexpr int bandOfByte[3] = {2, 1, 0};  // B, G, R: planes 2, 1, 0
    const std::size_t rowStride = 3 * width;
    std::uint8_t* target = out + 3 * (c0 + width * r0);
    for (int third = 0; third < 3; ++third) {
        const std::uint8_t* rows[16];
        for (int i = 0; i < 16; ++i) {
            const int v = 16 * third + i;
            rows[i] = planes[bandOfByte[v % 3]] + r0 + height * (c0 + static_cast<std::size_t>(v / 3));
        }
        transposeTile16x16(rows, target + 16 * third, rowStride);
    }
}
#endif

}  // namespace detail

/**
 * Column-major 8-bit R, G, B planes of a `height` x `width` picture (element
 * (r, c) at `r + height * c`) to rows of pixels, B, G, R side by side: pixel
 * (r, c) at `out + 3 * (c + width * r)`, as an uncompressed RGB AVI stores it.
 * Rows `firstRow` to `endRow` - 1 only, so that parts of a frame can go to
 * threads. One pass, in 16 x 16 tiles that stay in cache both ways.
 */
inline void packColumnsToBgrRows(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                                 std::size_t height, std::size_t width, std::uint8_t* out, std::size_t firstRow,
                                 std::size_t endRow) {
    const std::uint8_t* const planes[3] = {red, green, blue};
    constexpr std::size_t tile = 16;
    constexpr std::size_t band = 64;  // rows whose column lines are read once while the band is swept
    endRow = std::min(endRow, height);
    for (std::size_t r0 = firstRow; r0 < endRow; r0 += band) {
        const std::size_t r1 = std::min(endRow, r0 + band);
        for (std::size_t c0 = 0; c0 < width; c0 += tile) {
            const std::size_t cols = std::min(tile, width - c0);
#if defined(__SSE2__)
            // The loads wait on memory, 48 column runs at a time: fetch the
            // next strip's runs of this band while this one is packed.
            if (c0 + 2 * tile <= width) {
                for (std::size_t v = 0; v < 3 * tile; ++v) {
                    const char* run = reinterpret_cast<const char*>(planes[v % 3] + r0 + height * (c0 + tile + v / 3));
                    _mm_prefetch(run, _MM_HINT_T0);
                    _mm_prefetch(run + (r1 - r0 - 1), _MM_HINT_T0);
                }
            }
#endif
            for (std::size_t r = r0; r < r1; r += tile) {
                const std::size_t rows = std::min(tile, r1 - r);
#if defined(__SSE2__)
                if (rows == tile && cols == tile) {
                    detail::packTile16(planes, height, width, r, c0, out);
                    continue;
                }
#endif
                detail::packTileScalar(planes, height, width, r, rows, c0, cols, out);
            }
        }
    }
}

namespace detail {

// Column-major planes: element (r, c) of band b at planes[b][r + height * c];
// `tile` is pixel (r0, c0) of the packed rows.
inline void unpackTileScalar(const std::uint8_t* tile, std::ptrdiff_t stride, const int order[3], std::size_t height,
                             std::size_t r0, std::size_t rows, std::size_t c0, std::size_t cols,
                             std::uint8_t* const planes[3]) {
    for (std::size_t c = c0; c < c0 + cols; ++c) {
        const std::uint8_t* pixel = tile + static_cast<std::ptrdiff_t>(3 * (c - c0));
        for (std::size_t r = r0; r < r0 + rows; ++r, pixel += stride)
            for (int k = 0; k < 3; ++k) planes[order[k]][r + height * c] = pixel[k];
    }
}

#if defined(__SSE2__)
// 16 rows of 16 packed pixels (48 bytes each) are three 16 x 16 transposes;
// byte v of the tile's rows goes to columns[v] + r0. The 48 column starts
// are worked out once per strip: dividing by three for every store cost
// more than the transposes.
inline void unpackTile16(const std::uint8_t* tile, std::ptrdiff_t stride, std::uint8_t* const columns[48],
                         std::size_t r0) {
    for (int third = 0; third < 3; ++third) {
        const std::uint8_t* rows[16];
        for (int i = 0; i < 16; ++i) rows[i] = tile + static_cast<std::ptrdiff_t>(i) * stride + 16 * third;
        __m128i out[16];
        transpose16x16(rows, out);
        for (int j = 0; j < 16; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(columns[16 * third + j] + r0), out[j]);
    }
}
#endif

}  // namespace detail

/**
 * Rows `firstRow` to `endRow` - 1 of a picture of packed 8-bit pixels of
 * three bytes (byte k of a pixel is band `order[k]`: {0, 1, 2} for RGB,
 * {2, 1, 0} for BGR), given from row `firstRow` on at `source` (`stride`
 * bytes from one row to the next, negative for bottom-up pictures), to the
 * column-major planes of a `height` x `width` frame: element (r, c) of band b
 * at `planes[b][r + height * c]`. Columns `firstCol` to `endCol` - 1 only.
 * A band of rows lets a caller convert a frame a few rows at a time into a
 * buffer that stays in cache; parts of a frame in rows or columns can go to
 * threads (each part writes memory of its own).
 */
inline void unpackRowBandToColumns(const std::uint8_t* source, std::ptrdiff_t stride, const int order[3],
                                   std::size_t height, std::size_t width, std::uint8_t* const planes[3],
                                   std::size_t firstRow, std::size_t endRow, std::size_t firstCol,
                                   std::size_t endCol) {
    constexpr std::size_t tile = 16;
    endCol = std::min(endCol, width);
    endRow = std::min(endRow, height);
#if defined(__SSE2__)
    std::uint8_t* columns[3 * tile];
#endif
    for (std::size_t c0 = firstCol; c0 < endCol; c0 += tile) {
        const std::size_t cols = std::min(tile, endCol - c0);
        const std::uint8_t* strip = source + static_cast<std::ptrdiff_t>(3 * c0);
#if defined(__SSE2__)
        // A strip's column starts are the previous strip's, 16 columns on.
        if (cols == tile && c0 == firstCol)
            for (std::size_t v = 0; v < 3 * tile; ++v) columns[v] = planes[order[v % 3]] + height * (c0 + v / 3);
        else if (cols == tile)
            for (std::size_t v = 0; v < 3 * tile; ++v) columns[v] += tile * height;
#endif
        for (std::size_t r0 = firstRow; r0 < endRow; r0 += tile) {
            const std::size_t rows = std::min(tile, endRow - r0);
            const std::uint8_t* at = strip + static_cast<std::ptrdiff_t>(r0 - firstRow) * stride;
#if defined(__SSE2__)
            if (rows == tile && cols == tile) {
                detail::unpackTile16(at, stride, columns, r0);
                continue;
            }
#endif
            detail::unpackTileScalar(at, stride, order, height, r0, rows, c0, cols, planes);
        }
    }
}

/**
 * The whole picture's rows, from row 0 at `source`, to the column-major
 * planes (see unpackRowBandToColumns); columns `firstCol` to `endCol` - 1
 * only. Down each strip of 16 columns, in 16 x 16 tiles: the reads of a
 * strip stay in cache for the next, and each column is written front to back.
 */
inline void unpackRowsToColumns(const std::uint8_t* source, std::ptrdiff_t stride, const int order[3],
                                std::size_t height, std::size_t width, std::uint8_t* const planes[3],
                                std::size_t firstCol, std::size_t endCol) {
    unpackRowBandToColumns(source, stride, order, height, width, planes, 0, height, firstCol, endCol);
}

}  // namespace video
}  // namespace vmm
