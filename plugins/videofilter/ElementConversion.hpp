#pragma once
// Element type conversions of the video filter, one template per shape,
// instantiated over the element types of VideoDataType.
//
// Every type has an intensity scale: floating-point values are intensities in
// [0, 1] (clipped, NaN as 0); an integer type's whole range stands for [0, 1]
// (its minimum is black, its maximum full scale); logical is 0 or 1.
// Integer to integer maps range onto range with rounding, exactly: uint8 to
// uint16 is v * 257, int16 to uint16 is v + 32768, uint16 to uint8 is
// round(v / 257), int32 to uint16 is round((v + 2^31) * 65535 / (2^32 - 1)).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "vennet/DataTypes.hpp"

namespace vmm {
namespace video {

struct LogicalTag {};

template <VideoDataType T> struct Element;
template <> struct Element<VIDEO_DOUBLE> { using type = double; using kind = double; };
template <> struct Element<VIDEO_SINGLE> { using type = float; using kind = float; };
template <> struct Element<VIDEO_INT8> { using type = std::int8_t; using kind = std::int8_t; };
template <> struct Element<VIDEO_UINT8> { using type = std::uint8_t; using kind = std::uint8_t; };
template <> struct Element<VIDEO_INT16> { using type = std::int16_t; using kind = std::int16_t; };
template <> struct Element<VIDEO_UINT16> { using type = std::uint16_t; using kind = std::uint16_t; };
template <> struct Element<VIDEO_INT32> { using type = std::int32_t; using kind = std::int32_t; };
template <> struct Element<VIDEO_UINT32> { using type = std::uint32_t; using kind = std::uint32_t; };
template <> struct Element<VIDEO_LOGICAL> { using type = std::uint8_t; using kind = LogicalTag; };

template <class K>
constexpr bool isFloat = std::is_floating_point_v<K>;
template <class K>
constexpr bool isLogical = std::is_same_v<K, LogicalTag>;

/** Offset of an integer value above its type's minimum (0 to 2^32 - 1). */
template <class K, class V>
constexpr std::uint64_t offsetOf(V value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value) - std::numeric_limits<K>::min());
}
template <class K>
constexpr std::uint64_t spanOf() {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::numeric_limits<K>::max()) -
                                      std::numeric_limits<K>::min());
}

template <class K, class V>
double intensityOf(V value) {
    if constexpr (isLogical<K>) {
        return value != 0 ? 1.0 : 0.0;
    } else if constexpr (isFloat<K>) {
        const double x = static_cast<double>(value);
        return x > 0 ? (x < 1 ? x : 1.0) : 0.0;  // NaN fails both tests: 0
    } else {
        return static_cast<double>(offsetOf<K>(value)) / static_cast<double>(spanOf<K>());
    }
}

template <class K, class T>
T fromIntensity(double x) {
    if constexpr (isLogical<K>) {
        return x > 0 ? 1 : 0;
    } else if constexpr (isFloat<K>) {
        return static_cast<T>(x > 0 ? (x < 1 ? x : 1.0) : 0.0);
    } else {
        x = x > 0 ? (x < 1 ? x : 1.0) : 0.0;
        const auto offset = static_cast<std::uint64_t>(std::llround(x * static_cast<double>(spanOf<K>())));
        return static_cast<T>(static_cast<std::int64_t>(offset) + std::numeric_limits<K>::min());
    }
}

/** One element of type `I` as an element of type `O`. */
template <VideoDataType I, VideoDataType O>
typename Element<O>::type convertElement(typename Element<I>::type value) {
    using KI = typename Element<I>::kind;
    using KO = typename Element<O>::kind;
    using TO = typename Element<O>::type;
    if constexpr (I == O && !isFloat<KI>) {
        if constexpr (isLogical<KI>) return value != 0 ? 1 : 0;
        return value;
    } else if constexpr (isLogical<KO>) {
        // True when above black.
        if constexpr (isLogical<KI> || isFloat<KI>) return intensityOf<KI>(value) > 0 ? 1 : 0;
        else return offsetOf<KI>(value) > 0 ? 1 : 0;
    } else if constexpr (!isFloat<KI> && !isLogical<KI> && !isFloat<KO>) {
        const std::uint64_t spanIn = spanOf<KI>();
        const std::uint64_t spanOut = spanOf<KO>();
        // Below 2^64: both spans are under 2^32.
        const std::uint64_t offset = (offsetOf<KI>(value) * spanOut + spanIn / 2) / spanIn;
        return static_cast<TO>(static_cast<std::int64_t>(offset) + std::numeric_limits<KO>::min());
    } else {
        return fromIntensity<KO, TO>(intensityOf<KI>(value));
    }
}

template <class T>
inline T load(const unsigned char* base, std::size_t index) {
    T value;
    std::memcpy(&value, base + index * sizeof(T), sizeof(T));
    return value;
}
template <class T>
inline void store(unsigned char* base, std::size_t index, T value) {
    std::memcpy(base + index * sizeof(T), &value, sizeof(T));
}

/**
 * A height x width plane stored column by column into `target`, converted,
 * stored column by column (`toRows` false) or row by row (true).
 */
template <VideoDataType I, VideoDataType O>
void convertPlane(const unsigned char* source, unsigned char* target, std::size_t height, std::size_t width, bool toRows) {
    using TI = typename Element<I>::type;
    using TO = typename Element<O>::type;
    if (!toRows) {
        const std::size_t count = height * width;
        for (std::size_t i = 0; i < count; ++i) store<TO>(target, i, convertElement<I, O>(load<TI>(source, i)));
        return;
    }
    // Blocked so that the columns read and the rows written both stay in cache.
    constexpr std::size_t block = 32;
    for (std::size_t c0 = 0; c0 < width; c0 += block) {
        const std::size_t c1 = std::min(width, c0 + block);
        for (std::size_t r0 = 0; r0 < height; r0 += block) {
            const std::size_t r1 = std::min(height, r0 + block);
            for (std::size_t r = r0; r < r1; ++r)
                for (std::size_t c = c0; c < c1; ++c)
                    store<TO>(target, c + width * r, convertElement<I, O>(load<TI>(source, r + height * c)));
        }
    }
}

/**
 * Y, Cb, Cr planes (column by column, chroma at half width: column c takes
 * chroma column c / 2) to R, G, B planes, with the full-range BT.601 matrix
 * (as JPEG uses it) on intensities, chroma centred at half scale.
 */
template <VideoDataType I, VideoDataType O>
void convertYuv422(const unsigned char* y, const unsigned char* cb, const unsigned char* cr, unsigned char* target,
                   std::size_t height, std::size_t width, bool toRows) {
    using KI = typename Element<I>::kind;
    using KO = typename Element<O>::kind;
    using TI = typename Element<I>::type;
    using TO = typename Element<O>::type;
    const std::size_t chromaWidth = width / 2;
    const std::size_t plane = height * width;
    for (std::size_t c = 0; c < width; ++c) {
        const std::size_t cc = chromaWidth == 0 ? 0 : std::min(c / 2, chromaWidth - 1);
        for (std::size_t r = 0; r < height; ++r) {
            const double luma = intensityOf<KI>(load<TI>(y, r + height * c));
            double u = 0, v = 0;
            if (chromaWidth != 0) {
                u = intensityOf<KI>(load<TI>(cb, r + height * cc)) - 0.5;
                v = intensityOf<KI>(load<TI>(cr, r + height * cc)) - 0.5;
            }
            const double rgb[3] = {luma + 1.402 * v, luma - 0.344136 * u - 0.714136 * v, luma + 1.772 * u};
            const std::size_t at = toRows ? c + width * r : r + height * c;
            for (std::size_t b = 0; b < 3; ++b) store<TO>(target + b * plane * sizeof(TO), at, fromIntensity<KO, TO>(rgb[b]));
        }
    }
}

}  // namespace video
}  // namespace vmm
