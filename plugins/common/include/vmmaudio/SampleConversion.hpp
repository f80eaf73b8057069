#pragma once
/**
 * Sample type conversions shared by the audio filter and the audio device.
 *
 * Scaling (see plugins/audiofilter/README.md):
 * - an integer type of B bits stands for v / 2^(B-1), so it covers [-1, 1);
 *   unsigned types are offset binary (the midpoint 2^(B-1) is zero);
 * - integer to integer shifts by the difference in bits (narrowing truncates
 *   towards minus infinity, widening is exact);
 * - integer to float is exact for up to 24 bits (float) or 32 bits (double);
 * - float to integer multiplies by 2^(B-1), rounds half away from zero and
 *   clips to the type's range; NaN becomes 0;
 * - float to float is a plain cast (no clipping);
 * - equal types copy bytes;
 * - AUDIO_UNSPECIFIED is raw bytes, one per sample, read and written as uint8.
 *
 * All functions are thread-safe and allocate nothing.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "vennet/DataTypes.hpp"

namespace vmmaudio {

/** Number of entries of the AudioDataType table. */
inline constexpr int AUDIO_TYPE_COUNT = 11;

namespace detail {

// How one stored sample type reads and writes itself. Integers travel as a
// signed value in int32 (unsigned ones with the midpoint removed), floats as
// double.
template <class Storage, int Bits, bool Unsigned>
struct IntSample {
    static constexpr bool isFloat = false;
    static constexpr int bits = Bits;
    static constexpr std::size_t size = sizeof(Storage);
    static std::int32_t load(const unsigned char* p) {
        Storage s;
        std::memcpy(&s, p, sizeof s);
        if constexpr (Unsigned) {
            return static_cast<std::int32_t>(static_cast<std::int64_t>(s) - (std::int64_t{1} << (Bits - 1)));
        } else {
            return static_cast<std::int32_t>(s);
        }
    }
    static void store(unsigned char* p, std::int32_t v) {
        Storage s;
        if constexpr (Unsigned) {
            s = static_cast<Storage>(static_cast<std::int64_t>(v) + (std::int64_t{1} << (Bits - 1)));
        } else {
            s = static_cast<Storage>(v);
        }
        std::memcpy(p, &s, sizeof s);
    }
};

// Packed 3-byte little-endian.
template <bool Unsigned>
struct Int24Sample {
    static constexpr bool isFloat = false;
    static constexpr int bits = 24;
    static constexpr std::size_t size = 3;
    static std::int32_t load(const unsigned char* p) {
        std::uint32_t u = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        if constexpr (Unsigned) {
            return static_cast<std::int32_t>(u) - 0x800000;
        } else {
            // Sign-extend from bit 23.
            return static_cast<std::int32_t>(u << 8) >> 8;
        }
    }
    static void store(unsigned char* p, std::int32_t v) {
        std::uint32_t u = Unsigned ? static_cast<std::uint32_t>(v + 0x800000) : static_cast<std::uint32_t>(v);
        p[0] = static_cast<unsigned char>(u);
        p[1] = static_cast<unsigned char>(u >> 8);
        p[2] = static_cast<unsigned char>(u >> 16);
    }
};

template <class Storage>
struct FloatSample {
    static constexpr bool isFloat = true;
    static constexpr int bits = 0;
    static constexpr std::size_t size = sizeof(Storage);
    static double load(const unsigned char* p) {
        Storage s;
        std::memcpy(&s, p, sizeof s);
        return static_cast<double>(s);
    }
    static void store(unsigned char* p, double v) {
        Storage s = static_cast<Storage>(v);
        std::memcpy(p, &s, sizeof s);
    }
};

template <int Type>
struct Sample;
template <> struct Sample<AUDIO_DOUBLE> : FloatSample<double> {};
template <> struct Sample<AUDIO_SINGLE> : FloatSample<float> {};
template <> struct Sample<AUDIO_INT8> : IntSample<std::int8_t, 8, false> {};
template <> struct Sample<AUDIO_UINT8> : IntSample<std::uint8_t, 8, true> {};
template <> struct Sample<AUDIO_INT16> : IntSample<std::int16_t, 16, false> {};
template <> struct Sample<AUDIO_UINT16> : IntSample<std::uint16_t, 16, true> {};
template <> struct Sample<AUDIO_INT32> : IntSample<std::int32_t, 32, false> {};
template <> struct Sample<AUDIO_UINT32> : IntSample<std::uint32_t, 32, true> {};
template <> struct Sample<AUDIO_UNSPECIFIED> : IntSample<std::uint8_t, 8, true> {};
template <> struct Sample<AUDIO_INT24> : Int24Sample<false> {};
template <> struct Sample<AUDIO_UINT24> : Int24Sample<true> {};

template <class S, class D>
inline auto convertValue(decltype(S::load(nullptr)) v) {
    if constexpr (!S::isFloat && !D::isFloat) {
        if constexpr (D::bits >= S::bits) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << (D::bits - S::bits));
        } else {
            return static_cast<std::int32_t>(v >> (S::bits - D::bits));
        }
    } else if constexpr (!S::isFloat && D::isFloat) {
        return static_cast<double>(v) * (1.0 / static_cast<double>(std::int64_t{1} << (S::bits - 1)));
    } else if constexpr (S::isFloat && !D::isFloat) {
        constexpr double scale = static_cast<double>(std::int64_t{1} << (D::bits - 1));
        double y = v * scale;
        y = (y == y) ? y : 0.0;  // NaN
        y = y < -scale ? -scale : y;
        y = y > scale - 1.0 ? scale - 1.0 : y;
        y += (y >= 0.0) ? 0.5 : -0.5;
        return static_cast<std::int32_t>(static_cast<std::int64_t>(y));
    } else {
        return v;
    }
}

// The one loop: `count` samples from `src` (every `srcStride`-th sample) to
// `dst` (every `dstStride`-th). Strides are in samples.
template <int From, int To>
void convertRun(const unsigned char* src, std::size_t srcStride, unsigned char* dst,
                std::size_t dstStride, std::size_t count) {
    using S = Sample<From>;
    using D = Sample<To>;
    if constexpr (From == To) {
        if (srcStride == 1 && dstStride == 1) {
            std::memcpy(dst, src, count * S::size);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(dst + i * dstStride * D::size, src + i * srcStride * S::size, S::size);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            D::store(dst + i * dstStride * D::size, convertValue<S, D>(S::load(src + i * srcStride * S::size)));
        }
    }
}

// Two planes of `frames` samples of one size to frames of two.
template <class Word>
void interleaveStereo(const unsigned char* left, const unsigned char* right, unsigned char* interleaved,
                      std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        Word l, r;
        std::memcpy(&l, left + i * sizeof(Word), sizeof l);
        std::memcpy(&r, right + i * sizeof(Word), sizeof r);
        std::memcpy(interleaved + 2 * i * sizeof(Word), &l, sizeof l);
        std::memcpy(interleaved + (2 * i + 1) * sizeof(Word), &r, sizeof r);
    }
}

using RunFunction = void (*)(const unsigned char*, std::size_t, unsigned char*, std::size_t, std::size_t);

template <int From, int... To>
constexpr void fillRow(RunFunction* row, std::integer_sequence<int, To...>) {
    ((row[To] = &convertRun<From, To>), ...);
}

template <int... From>
struct RunTable {
    RunFunction runs[AUDIO_TYPE_COUNT][AUDIO_TYPE_COUNT]{};
    constexpr RunTable() {
        (fillRow<From>(runs[From], std::make_integer_sequence<int, AUDIO_TYPE_COUNT>{}), ...);
    }
};

template <int... From>
constexpr RunTable<From...> makeRunTable(std::integer_sequence<int, From...>) {
    return RunTable<From...>{};
}

inline constexpr auto RUN_TABLE = makeRunTable(std::make_integer_sequence<int, AUDIO_TYPE_COUNT>{});

}  // namespace detail

/** True when `type` is one of the 11 table entries. */
inline bool isAudioType(std::int32_t type) { return type >= 0 && type < AUDIO_TYPE_COUNT; }

/** Bytes per sample of a table type; the caller checks `isAudioType` first. */
inline std::size_t sampleSize(AudioDataType type) {
    return static_cast<std::size_t>(AUDIO_SAMPLE_SIZE[type]);
}

/**
 * Converts `count` samples of type `from` to type `to`, with strides in
 * samples (1 for contiguous). Both types must satisfy `isAudioType`.
 */
inline void convertSamples(AudioDataType from, const unsigned char* src, std::size_t srcStride,
                           AudioDataType to, unsigned char* dst, std::size_t dstStride,
                           std::size_t count) {
    detail::RUN_TABLE.runs[from][to](src, srcStride, dst, dstStride, count);
}

/**
 * Two planes of one type to interleaved stereo of the same type, in one pass
 * the compiler vectorises: the common case of every planar source. False,
 * and nothing written, for a sample size it has no loop for (24-bit, 8-bit).
 */
inline bool interleaveStereo(AudioDataType type, const unsigned char* left, const unsigned char* right,
                             unsigned char* interleaved, std::size_t frames) {
    switch (sampleSize(type)) {
        case 2:
            detail::interleaveStereo<std::uint16_t>(left, right, interleaved, frames);
            return true;
        case 4:
            detail::interleaveStereo<std::uint32_t>(left, right, interleaved, frames);
            return true;
        case 8:
            detail::interleaveStereo<std::uint64_t>(left, right, interleaved, frames);
            return true;
        default:
            return false;
    }
}

/**
 * Planar (channel after channel, `frames` samples each) to interleaved,
 * converting the type on the way.
 */
inline void interleave(AudioDataType from, const unsigned char* planar, AudioDataType to,
                       unsigned char* interleaved, std::size_t frames, std::size_t channels) {
    const std::size_t inSize = sampleSize(from);
    const std::size_t outSize = sampleSize(to);
    if (channels == 1) {
        convertSamples(from, planar, 1, to, interleaved, 1, frames);
        return;
    }
    if (from == to && channels == 2 &&
        interleaveStereo(from, planar, planar + frames * inSize, interleaved, frames)) {
        return;
    }
    for (std::size_t c = 0; c < channels; ++c) {
        convertSamples(from, planar + c * frames * inSize, 1, to, interleaved + c * outSize, channels,
                       frames);
    }
}

}  // namespace vmmaudio
