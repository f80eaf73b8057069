/*
 * Checks the lookups between audio and video type values, names and sizes, the size product that
 * detects overflow, and the version, build date and path the module exports. Most lookups report
 * success as a bool and write their result through a reference, which they leave alone on failure.
 * The tests therefore preload that variable with a value the lookup should not produce, so a
 * missing write and an unwanted one both show. The expected tables are written out by hand, so
 * adding or renumbering a type means changing them too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <regex>
#include <string>

#include "vennet/DataTypes.hpp"
#include "vennet/ModuleInfo.hpp"

using namespace vennet::multimedia;

namespace {

struct AudioTypeCase {
    std::int32_t value;
    const char* name;
    std::size_t size;
};

TEST(DataTypesTest, AudioNamesAndSizesFollowTheTable) {
    // Value 8 is known and has a size of 1, but its name is empty.
    const AudioTypeCase cases[] = {{0, "double", 8}, {1, "single", 4}, {2, "int8", 1},   {3, "uint8", 1},
                                   {4, "int16", 2},  {5, "uint16", 2}, {6, "int32", 4},  {7, "uint32", 4},
                                   {8, "", 1},       {9, "int24", 3},  {10, "uint24", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::size_t size = 0;
        ASSERT_TRUE(findAudioSampleSize(c.value, size));
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(audioDataTypeName(static_cast<AudioDataType>(c.value)), c.name);
        // An empty name cannot be looked up in reverse, so value 8 stops here.
        if (*c.name == '\0') continue;
        // The name finds the type again, in 8 bits and in UTF-16.
        AudioDataType type = AUDIO_UNSPECIFIED;
        ASSERT_TRUE(findAudioDataTypeNamed(std::string(c.name), type));
        EXPECT_EQ(type, c.value);
        // Reset so that the UTF-16 lookup has to write its own result and cannot pass on the one
        // before.
        type = AUDIO_UNSPECIFIED;
        ASSERT_TRUE(findAudioDataTypeNamed(std::u16string(c.name, c.name + std::strlen(c.name)), type));
        EXPECT_EQ(type, c.value);
    }
}

TEST(DataTypesTest, VideoNamesAndSizesFollowTheTable) {
    // The position in both arrays is the type's value. The last one, invalid, is a known type with
    // size 0, so its lookup succeeds; starting size at 99 shows that the 0 was really written.
    const char16_t* names[] = {u"double", u"single", u"int8",  u"uint8",   u"int16",
                               u"uint16", u"int32",  u"uint32", u"logical", u"invalid"};
    const std::size_t sizes[] = {8, 4, 1, 1, 2, 2, 4, 4, 1, 0};
    for (std::int32_t v = 0; v < 10; ++v) {
        SCOPED_TRACE(v);
        std::u16string name;
        std::size_t size = 99;
        ASSERT_TRUE(findVideoDataTypeName(static_cast<VideoDataType>(v), name));
        ASSERT_TRUE(findVideoElementSize(v, size));
        EXPECT_EQ(name, names[v]);
        EXPECT_EQ(size, sizes[v]);
        VideoDataType type = VIDEO_DOUBLE;
        ASSERT_TRUE(findVideoDataTypeNamed(name, type));
        EXPECT_EQ(type, v);
    }
}

TEST(DataTypesTest, TextsThatAreNoTypeNameFindNoType) {
    // Near misses of real names, and the empty text that AUDIO_UNSPECIFIED stands for.
    for (const char* text : {"", "Int16", "int16 ", "int", "int160", "float", "logical", "invalid"}) {
        SCOPED_TRACE(text);
        AudioDataType audio = AUDIO_INT24;
        EXPECT_FALSE(findAudioDataTypeNamed(std::string(text), audio));
        EXPECT_FALSE(findAudioDataTypeNamed(std::u16string(text, text + std::strlen(text)), audio));
        EXPECT_EQ(audio, AUDIO_INT24);
    }
    // The last text starts with U+0169, whose low byte is 0x69, the letter i. A lookup that cut
    // characters down to 8 bits would take it for int8.
    for (const char16_t* text : {u"", u"Logical", u"uint8 ", u"invalid!", u"\u0169nt8"}) {
        VideoDataType video = VIDEO_INT16;
        EXPECT_FALSE(findVideoDataTypeNamed(std::u16string(text), video));
        EXPECT_EQ(video, VIDEO_INT16);
    }
}

TEST(DataTypesTest, ValuesOutsideTheTablesHaveNoNameAndNoSize) {
    // 11 is the first value past the audio table; for video below it is 10.
    for (std::int32_t v : {-1, 11, 1000, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(v);
        std::size_t size = 77;
        EXPECT_FALSE(findAudioSampleSize(v, size));
        EXPECT_EQ(size, 77u);
        // This function has no bool to return, so an unknown value gives the same empty name as
        // value 8. Only the size lookup tells the two apart.
        EXPECT_EQ(audioDataTypeName(static_cast<AudioDataType>(v)), "");
    }
    for (std::int32_t v : {-1, 10, INT32_MAX}) {
        std::u16string name = u"kept";
        std::size_t size = 77;
        EXPECT_FALSE(findVideoDataTypeName(static_cast<VideoDataType>(v), name));
        EXPECT_FALSE(findVideoElementSize(v, size));
        EXPECT_EQ(name, u"kept");
    }
}

TEST(DataTypesTest, SizeProductsThatDoNotFitAreRefused) {
    // The rows sit on both sides of the limit. With 64 bits, 2 x (max / 2) is max - 1 and fits,
    // while one more gives 2^64 and wraps to 0. max is divisible by 3, so max / 3 x 3 is exactly
    // max. The last row is 2^32 x 2^32, which also wraps to 0.
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    const struct {
        std::size_t a, b;
        bool fits;
    } cases[] = {{0, max, true},          {max, 0, true},          {max, 1, true},
                 {1, max, true},          {2, max / 2, true},      {2, max / 2 + 1, false},
                 {max / 3, 3, true},      {max / 3 + 1, 3, false}, {max, max, false},
                 {std::size_t{1} << (sizeof(std::size_t) * 4), std::size_t{1} << (sizeof(std::size_t) * 4), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " x " + std::to_string(c.b));
        std::size_t product = 12345;
        EXPECT_EQ(multiplySizes(c.a, c.b, product), c.fits);
        // A refused product leaves the output at its starting value.
        EXPECT_EQ(product, c.fits ? c.a * c.b : 12345u);
    }
}

TEST(ModuleInfoTest, DataSymbolsDescribeTheBuild) {
    EXPECT_TRUE(std::regex_match(vennetmultimedia_version, std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
        << vennetmultimedia_version;
    EXPECT_STREQ(vennetmultimedia_version, VENNET_EXPECTED_VERSION);
    // The pattern follows the compiler's __DATE__ layout, in which a day below 10 is padded with a
    // space.
    EXPECT_TRUE(std::regex_match(vennetmultimedia_build_date,
                                 std::regex(R"([A-Z][a-z]{2} [ 123]\d \d{4})")))
        << vennetmultimedia_build_date;
    EXPECT_STREQ(vennetmultimedia_relative_path, VENNET_EXPECTED_RELATIVE_PATH);
}

}  // namespace
