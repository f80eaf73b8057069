// vmm_videoconverter: units, no split, deep copies of the writer's frame
// records per plane layout, refusal of layouts and types without a size.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VideoTestSupport.hpp"

namespace {

using pellorplugin::Record;
using Planes = std::vector<const unsigned char*>;

// Plane sizes count elements, not bytes: the 5 x 3 uint16 case of 15, 6 and 6 elements becomes 30,
// 12 and 12 bytes in the test. A size of 0 means the layout has no such plane, so its pointer is
// null in the source and must be null in the copy as well.
struct CopyCase {
    const char* name;
    FourCCType fourcc;
    VideoDataType type;
    std::size_t width;
    std::size_t height;
    std::size_t planeElements[3];  // per plane, as the layout defines them
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class ConverterCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ConverterCopyTest, CopiesEveryPlaneOfTheLayoutDeeply) {
    const CopyCase& c = GetParam();
    auto converter = videotest::makeConverter();
    // The type indexes the size table directly, so a copy case may only use types that have an
    // entry there.
    const std::size_t element = static_cast<std::size_t>(VIDEO_ELEMENT_SIZE[c.type]);
    std::vector<std::vector<unsigned char>> source(3);
    Planes pointers(3, nullptr);
    for (int p = 0; p < 3; ++p) {
        if (c.planeElements[p] == 0) continue;
        source[p].resize(c.planeElements[p] * element);
        // The pattern wraps at 256 and is offset by the plane number, so byte 0 is 0, 1 or 2
        // depending on the plane. A copy that mixed up two planes would fail the comparison below.
        for (std::size_t i = 0; i < source[p].size(); ++i) source[p][i] = static_cast<unsigned char>(i * 13 + p);
        pointers[p] = source[p].data();
    }
    // The entries go by position: planes, width, height, type, layout. The record holds only
    // pointers to the pixels, so source has to stay alive until the copy has been compared with
    // it.
    const Record borrowed{pointers, c.width, c.height, c.type, c.fourcc};
    Record* owned = nullptr;
    ASSERT_TRUE(converter->copy(borrowed, owned)) << converter->errorIdentifier();
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(converter->units(*owned), 1u);
    ASSERT_EQ(owned->size(), 5u);
    // any_cast needs the exact stored type, so these lines check the type of each entry as well as
    // its value. A width copied as an int would throw here.
    EXPECT_EQ(boost::any_cast<std::size_t>((*owned)[1]), c.width);
    EXPECT_EQ(boost::any_cast<std::size_t>((*owned)[2]), c.height);
    EXPECT_EQ(boost::any_cast<VideoDataType>((*owned)[3]), c.type);
    EXPECT_EQ(boost::any_cast<FourCCType>((*owned)[4]), c.fourcc);
    // This duplicates the vector of pointers, not the pixels. The memory behind them goes with the
    // owned record, which is why release comes only after the last comparison.
    const Planes copies = boost::any_cast<Planes>((*owned)[0]);
    ASSERT_EQ(copies.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE("plane " + std::to_string(p + 1));
        if (c.planeElements[p] == 0) {
            EXPECT_EQ(copies[p], nullptr);
            continue;
        }
        ASSERT_NE(copies[p], nullptr);
        EXPECT_NE(copies[p], pointers[p]) << "a copy, not the caller's memory";
        EXPECT_EQ(std::memcmp(copies[p], source[p].data(), source[p].size()), 0);
    }
    converter->release(owned);
}

// Chroma planes have half the columns, rounded down, and all the rows. Width 5 and height 3 give 2
// * 3 = 6 elements, while width 1 gives 0 columns and therefore no chroma planes at all.
const CopyCase COPY_CASES[] = {
    {"ThreePlanesUint8", FOURCC_RAW_3_PLANES, VIDEO_UINT8, 5, 3, {15, 15, 15}},
    {"OnePlaneDouble", FOURCC_RAW_1_PLANE, VIDEO_DOUBLE, 4, 2, {8, 0, 0}},
    {"Yuv422OddWidthUint16", FOURCC_YUV422, VIDEO_UINT16, 5, 3, {15, 6, 6}},
    {"Yuv422WidthOneHasNoChroma", FOURCC_YUV422, VIDEO_SINGLE, 1, 4, {4, 0, 0}},
    {"LogicalOnePlane", FOURCC_RAW_1_PLANE, VIDEO_LOGICAL, 3, 3, {9, 0, 0}},
};
INSTANTIATE_TEST_SUITE_P(Layouts, ConverterCopyTest, ::testing::ValuesIn(COPY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    FourCCType fourcc;
    VideoDataType type;
    bool nullFirstPlane;
    std::size_t width;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ConverterRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ConverterRefusalTest, ReportsInvalidInputsAndMakesNoRecord) {
    const RefusalCase& c = GetParam();
    auto converter = videotest::makeConverter();
    std::vector<unsigned char> plane(64, 1);
    // Only the first plane can be null; the other two stay valid, so the NullPlane refusal can
    // come from nothing but plane 1.
    Planes pointers{c.nullFirstPlane ? nullptr : plane.data(), plane.data(), plane.data()};
    const Record borrowed{pointers, c.width, std::size_t{2}, c.type, c.fourcc};
    Record* owned = reinterpret_cast<Record*>(&plane);  // must be reset to null
    EXPECT_FALSE(converter->copy(borrowed, owned));
    EXPECT_EQ(owned, nullptr);
    EXPECT_STREQ(converter->errorIdentifier(), "vmm:videoconverter:invalidInputs");
}

// In OverflowingSize the element count still fits: a quarter of the size_t range times 2 rows is
// about half of it. Only the factor of 8 bytes per double overflows, so the check has to cover the
// byte count too, and has to act before the 64-byte planes are read.
const RefusalCase REFUSAL_CASES[] = {
    {"FourCCNone", FOURCC_NONE, VIDEO_UINT8, false, 2},
    {"FourCCOutsideTheTable", static_cast<FourCCType>(7), VIDEO_UINT8, false, 2},
    {"TypeInvalid", FOURCC_RAW_3_PLANES, VIDEO_INVALID, false, 2},
    {"TypeOutsideTheTable", FOURCC_RAW_3_PLANES, static_cast<VideoDataType>(42), false, 2},
    {"NullPlane", FOURCC_RAW_1_PLANE, VIDEO_UINT8, true, 2},
    {"OverflowingSize", FOURCC_RAW_3_PLANES, VIDEO_DOUBLE, false, ~std::size_t{0} / 4},
};
INSTANTIATE_TEST_SUITE_P(Refusals, ConverterRefusalTest, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConverterTest, RecordsAreNeverSplit) {
    auto converter = videotest::makeConverter();
    // This has the buffer first and the type last, unlike the writer's record above. Both the
    // record and its buffer come from new because release takes ownership of them.
    auto* record = new Record{new unsigned char[6], std::size_t{2}, std::size_t{3}, std::size_t{1}, VIDEO_UINT8};
    // Head starts out non-null, so finding null after the call proves that split wrote to it.
    // Split succeeds and yet hands back no new record.
    Record* head = record;
    EXPECT_TRUE(converter->split(*record, 1, head));
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(converter->units(*record), 1u);
    converter->release(record);  // frees the input record's buffer and the record
    converter->release(nullptr);
}

TEST(ConverterTest, WrongEntryTypesAreRefused) {
    auto converter = videotest::makeConverter();
    const Record borrowed{std::string("not planes"), std::size_t{2}, std::size_t{2}, VIDEO_UINT8, FOURCC_RAW_1_PLANE};
    Record* owned = nullptr;
    EXPECT_FALSE(converter->copy(borrowed, owned));
    EXPECT_STREQ(converter->errorIdentifier(), "vmm:videoconverter:invalidInputs");
    // A record without entries must be refused on its size, before any entry is looked at.
    EXPECT_FALSE(converter->copy(Record{}, owned));
}

}  // namespace
