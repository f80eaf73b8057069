// The sample type conversions shared by the audio filter and device.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "vmmaudio/SampleConversion.hpp"

namespace {

// A sample of `type` holding the stored value `v` (raw integer for integer
// types, offset included for unsigned ones), as bytes.
std::vector<unsigned char> stored(AudioDataType type, double v) {
    // put() copies sizeof x bytes into this buffer, so the cast in each case must have the size
    // that the table gives for the type.
    std::vector<unsigned char> b(AUDIO_SAMPLE_SIZE[type]);
    auto put = [&](auto x) { std::memcpy(b.data(), &x, sizeof x); };
    // v must fit the type, because casting an out-of-range double to an integer is undefined. NaN
    // may therefore be stored only as double or single.
    switch (type) {
        case AUDIO_DOUBLE: put(v); break;
        case AUDIO_SINGLE: put(static_cast<float>(v)); break;
        case AUDIO_INT8: put(static_cast<std::int8_t>(v)); break;
        // Unspecified samples are stored as plain uint8.
        case AUDIO_UNSPECIFIED:
        case AUDIO_UINT8: put(static_cast<std::uint8_t>(v)); break;
        case AUDIO_INT16: put(static_cast<std::int16_t>(v)); break;
        case AUDIO_UINT16: put(static_cast<std::uint16_t>(v)); break;
        case AUDIO_INT32: put(static_cast<std::int32_t>(v)); break;
        case AUDIO_UINT32: put(static_cast<std::uint32_t>(v)); break;
        case AUDIO_INT24:
        case AUDIO_UINT24: {
            // Going through int64 keeps negative values defined, since a negative double must not
            // be cast straight to an unsigned type. The low three bytes are then the two's
            // complement form: -2 becomes 0xFFFFFFFE and is stored as FE FF FF.
            const auto u = static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
            b = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                 static_cast<unsigned char>(u >> 16)};
            break;
        }
    }
    return b;
}

// -1, -0.5, 0 and +0.5 of full scale are exact in every type: their stored values.
struct Anchors {
    AudioDataType type;
    // In the order -1, -0.5, 0, +0.5. +1 is left out because integer types cannot hold it: int16
    // would need 32768.
    double values[4];
};
// A signed type of N bits scales by 2^(N-1), and an unsigned one adds the same amount as an
// offset. So 0.5 is 16384 in int16 and 16384 + 32768 = 49152 in uint16.
const Anchors ANCHORS[] = {
    {AUDIO_DOUBLE, {-1.0, -0.5, 0.0, 0.5}},
    {AUDIO_SINGLE, {-1.0, -0.5, 0.0, 0.5}},
    {AUDIO_INT8, {-128, -64, 0, 64}},
    {AUDIO_UINT8, {0, 64, 128, 192}},
    {AUDIO_INT16, {-32768, -16384, 0, 16384}},
    {AUDIO_UINT16, {0, 16384, 32768, 49152}},
    {AUDIO_INT32, {-2147483648.0, -1073741824.0, 0, 1073741824.0}},
    {AUDIO_UINT32, {0, 1073741824.0, 2147483648.0, 3221225472.0}},
    {AUDIO_UNSPECIFIED, {0, 64, 128, 192}},
    {AUDIO_INT24, {-8388608, -4194304, 0, 4194304}},
    {AUDIO_UINT24, {0, 4194304, 8388608, 12582912}},
};

struct Pair {
    Anchors from, to;
};
// Every type is paired with every type, itself included, so 11 anchors give 121 pairs.
std::vector<Pair> allPairs() {
    std::vector<Pair> pairs;
    for (const Anchors& a : ANCHORS) {
        for (const Anchors& b : ANCHORS) pairs.push_back({a, b});
    }
    return pairs;
}

class ConversionPair : public ::testing::TestWithParam<Pair> {};

TEST_P(ConversionPair, MapsFullScaleMidpointsAndZeroExactly) {
    const Pair& p = GetParam();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::vector<unsigned char> in = stored(p.from.type, p.from.values[i]);
        // The fill makes a conversion that writes nothing fail even where the expected bytes are
        // all zero.
        std::vector<unsigned char> out(AUDIO_SAMPLE_SIZE[p.to.type], 0xAA);
        vmmaudio::convertSamples(p.from.type, in.data(), 1, p.to.type, out.data(), 1, 1);
        // The comparison is byte for byte, with no tolerance. For example, int8 -64 must become
        // exactly 16384 in uint16, as both stand for -0.5.
        EXPECT_EQ(out, stored(p.to.type, p.to.values[i]));
    }
}

// Test names must be unique, which holds as long as each type appears once in ANCHORS.
INSTANTIATE_TEST_SUITE_P(AllTypes, ConversionPair, ::testing::ValuesIn(allPairs()), [](const auto& info) {
    return "From" + std::to_string(info.param.from.type) + "To" + std::to_string(info.param.to.type);
});

// Rounding, clipping, truncation and the ends of the ranges.
struct Edge {
    // Becomes the test's name, so it must be unique and contain only letters, digits and
    // underscores.
    const char* name;
    AudioDataType from;
    double in;
    AudioDataType to;
    double out;
};
const double NaN = std::numeric_limits<double>::quiet_NaN();
// Integer conversions shift rather than round: int16 32767 >> 8 is 127, where rounding would give
// 128 and overflow int8, and -1 >> 8 stays -1. Unsigned input loses its offset first, so uint8 255
// becomes 127 and then 127 * 256 = 32512. Floating-point input is scaled, rounded with halves away
// from zero and clipped, while NaN gives the zero level, which is 128 in uint8. The half-step
// inputs are exact in double because 0.5 / 32768 is a power of two.
const Edge EDGES[] = {
    {"Int16MaxToFloat", AUDIO_INT16, 32767, AUDIO_SINGLE, 32767.0 / 32768.0},
    {"Int32MaxToDouble", AUDIO_INT32, 2147483647.0, AUDIO_DOUBLE, 2147483647.0 / 2147483648.0},
    {"Int16NarrowsByTruncation", AUDIO_INT16, 32767, AUDIO_INT8, 127},
    {"Int16MinusOneNarrowsDown", AUDIO_INT16, -1, AUDIO_INT8, -1},
    {"Int8WidensByShift", AUDIO_INT8, 127, AUDIO_INT16, 32512},
    {"Int24MaxToInt32", AUDIO_INT24, 8388607, AUDIO_INT32, 2147483392.0},
    {"Int32MaxToInt24", AUDIO_INT32, 2147483647.0, AUDIO_INT24, 8388607},
    {"Int24NegativeSignExtends", AUDIO_INT24, -2, AUDIO_INT32, -512},
    {"Uint8MaxToInt16", AUDIO_UINT8, 255, AUDIO_INT16, 32512},
    {"Uint24MidpointIsZero", AUDIO_UINT24, 8388608, AUDIO_INT16, 0},
    {"Uint16ToUint8", AUDIO_UINT16, 65535, AUDIO_UINT8, 255},
    {"FloatOneClipsInt16", AUDIO_SINGLE, 1.0, AUDIO_INT16, 32767},
    {"FloatBelowMinusOneClipsInt16", AUDIO_SINGLE, -1.5, AUDIO_INT16, -32768},
    {"DoubleOneClipsInt32", AUDIO_DOUBLE, 1.0, AUDIO_INT32, 2147483647.0},
    {"DoubleHugeClipsInt32", AUDIO_DOUBLE, 1e300, AUDIO_INT32, 2147483647.0},
    {"DoubleTwoClipsUint8", AUDIO_DOUBLE, 2.0, AUDIO_UINT8, 255},
    {"DoubleMinusTwoClipsUint8", AUDIO_DOUBLE, -2.0, AUDIO_UINT8, 0},
    {"DoubleOneClipsUint24", AUDIO_DOUBLE, 1.0, AUDIO_UINT24, 16777215},
    {"HalfStepRoundsAwayFromZero", AUDIO_DOUBLE, 0.5 / 32768, AUDIO_INT16, 1},
    {"NegativeHalfStepRoundsAwayFromZero", AUDIO_DOUBLE, -0.5 / 32768, AUDIO_INT16, -1},
    {"BelowHalfStepRoundsToZero", AUDIO_DOUBLE, 0.4 / 32768, AUDIO_INT16, 0},
    {"NaNBecomesZero", AUDIO_DOUBLE, NaN, AUDIO_INT16, 0},
    {"NaNBecomesUnsignedMidpoint", AUDIO_SINGLE, NaN, AUDIO_UINT8, 128},
    {"FloatToDoubleDoesNotClip", AUDIO_SINGLE, 3.0, AUDIO_DOUBLE, 3.0},
    {"UnspecifiedIsRawUint8", AUDIO_UNSPECIFIED, 200, AUDIO_UINT8, 200},
};

class ConversionEdge : public ::testing::TestWithParam<Edge> {};

TEST_P(ConversionEdge, GivesTheDocumentedValue) {
    const Edge& e = GetParam();
    const std::vector<unsigned char> in = stored(e.from, e.in);
    std::vector<unsigned char> out(AUDIO_SAMPLE_SIZE[e.to]);
    vmmaudio::convertSamples(e.from, in.data(), 1, e.to, out.data(), 1, 1);
    EXPECT_EQ(out, stored(e.to, e.out));
}

INSTANTIATE_TEST_SUITE_P(Values, ConversionEdge, ::testing::ValuesIn(EDGES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Interleave, PutsChannelsSideBySideWhileConverting) {
    // 3 channels x 4 frames of int16, channel after channel.
    const std::int16_t planar[12] = {0, 1, 2, 3, 100, 101, 102, 103, -1, -2, -3, -4};
    std::int32_t out[12];
    // Sample f of channel c moves from planar[c * 4 + f] to out[f * 3 + c], and widening to int32
    // multiplies it by 65536. So planar[5] = 101 ends up in out[4] as 101 << 16.
    vmmaudio::interleave(AUDIO_INT16, reinterpret_cast<const unsigned char*>(planar), AUDIO_INT32,
                         reinterpret_cast<unsigned char*>(out), 4, 3);
    // Negative values are multiplied because shifting a negative number left is undefined before
    // C++20.
    const std::int32_t expected[12] = {0, 100 << 16, -1 * 65536, 1 << 16, 101 << 16, -2 * 65536,
                                       2 << 16, 102 << 16, -3 * 65536, 3 << 16, 103 << 16, -4 * 65536};
    EXPECT_EQ(std::vector<std::int32_t>(out, out + 12), std::vector<std::int32_t>(expected, expected + 12));
}

TEST(Interleave, EqualTypesCopyBytesForEveryLength) {
    // Odd lengths and 24-bit samples catch a vectorised loop's tail handling.
    for (std::size_t frames : {1u, 7u, 33u, 1000u}) {
        std::vector<unsigned char> planar(frames * 2 * 3);
        // The step of 7 is odd, so the pattern runs through all 256 byte values before it repeats
        // and a sample copied from a nearby place shows up.
        for (std::size_t i = 0; i < planar.size(); ++i) planar[i] = static_cast<unsigned char>(i * 7 + 1);
        std::vector<unsigned char> out(planar.size());
        vmmaudio::interleave(AUDIO_INT24, planar.data(), AUDIO_INT24, out.data(), frames, 2);
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t c = 0; c < 2; ++c) {
                // With 7 frames, sample 3 of channel 1 starts at planar byte (7 + 3) * 3 = 30 and
                // must land at output byte (6 + 1) * 3 = 21.
                ASSERT_EQ(0, std::memcmp(&out[(f * 2 + c) * 3], &planar[(c * frames + f) * 3], 3)) << frames;
            }
        }
    }
}

}  // namespace
