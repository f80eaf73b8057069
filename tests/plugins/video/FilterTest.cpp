// vmm_videofilter: element values of every type pair that matters, the row
// and column layouts, YUV 4:2:2, and the refusals.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VideoTestSupport.hpp"

namespace {

using pellorplugin::Record;
using videotest::Options;
using Planes = std::vector<const unsigned char*>;

// Builds the bytes of one element in the machine's own byte order. The value has to fit the target
// type, since converting an out-of-range double to an integer is undefined. A type that has a size
// but no case here would come back as zeros.
std::vector<unsigned char> encode(VideoDataType type, double value) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(VIDEO_ELEMENT_SIZE[type]));
    // The type of the argument decides how many bytes are written, so the cast at each call must
    // match the size in the table. 385 cast to uint16 writes two bytes.
    auto put = [&](auto v) { std::memcpy(bytes.data(), &v, sizeof v); };
    switch (type) {
        case VIDEO_DOUBLE: put(value); break;
        case VIDEO_SINGLE: put(static_cast<float>(value)); break;
        case VIDEO_INT8: put(static_cast<std::int8_t>(value)); break;
        // A logical keeps its raw byte, so 7 stays 7. The case that expects full scale from a
        // logical 7 depends on this.
        case VIDEO_UINT8: case VIDEO_LOGICAL: put(static_cast<std::uint8_t>(value)); break;
        case VIDEO_INT16: put(static_cast<std::int16_t>(value)); break;
        case VIDEO_UINT16: put(static_cast<std::uint16_t>(value)); break;
        case VIDEO_INT32: put(static_cast<std::int32_t>(value)); break;
        case VIDEO_UINT32: put(static_cast<std::uint32_t>(value)); break;
        default: break;
    }
    return bytes;
}

// The reverse of encode. A double holds each of these types exactly, integers up to 32 bits
// included, so callers can compare results with ==. An unlisted type gives NaN, which equals
// nothing and so fails an exact comparison.
double decode(VideoDataType type, const unsigned char* bytes) {
    // The argument only supplies the type; its value is overwritten. Copying with memcpy avoids
    // reading through a pointer that may not be aligned for that type.
    auto get = [&](auto v) {
        std::memcpy(&v, bytes, sizeof v);
        return static_cast<double>(v);
    };
    switch (type) {
        case VIDEO_DOUBLE: return get(double{});
        case VIDEO_SINGLE: return get(float{});
        case VIDEO_INT8: return get(std::int8_t{});
        case VIDEO_UINT8: case VIDEO_LOGICAL: return get(std::uint8_t{});
        case VIDEO_INT16: return get(std::int16_t{});
        case VIDEO_UINT16: return get(std::uint16_t{});
        case VIDEO_INT32: return get(std::int32_t{});
        case VIDEO_UINT32: return get(std::uint32_t{});
        default: return std::nan("");
    }
}

// Either ok is true and frame is filled, or ok is false and error holds the identifier. The other
// member keeps its default.
struct Filtered {
    bool ok = false;
    std::string error;
    videotest::Frame frame;
};

/** One frame through a filter configured with these options, as a writer does. */
Filtered filterFrame(const std::u16string& inputFrameType, const std::u16string* outputFrameType,
                     const std::u16string& outputDataType, const Planes& planes, std::size_t width, std::size_t height,
                     VideoDataType type, FourCCType fourcc) {
    Filtered result;
    auto filter = videotest::makeFilter();
    Options options;
    options.set("InputFrameType", inputFrameType).set("OutputDataType", outputDataType);
    // The option map is given the address of this variable, so it is declared at function level
    // and outlives the calls on the filter. A null outputFrameType is passed on as a null pointer,
    // which is a different setting from an empty name.
    boost::any frameType;
    if (outputFrameType != nullptr) frameType = *outputFrameType;
    options.setPointer("OutputFrameType", outputFrameType != nullptr ? &frameType : nullptr);
    // The order is configure, open, process, and the first failure ends the sequence. Open is not
    // tried when configure fails, so the identifier read below belongs to the step that failed.
    if (!filter->configure(options.map()) || !filter->open(Options().map())) {
        result.error = filter->errorIdentifier();
        return result;
    }
    const Record input{planes, width, height, type, fourcc};
    Record* output = nullptr;
    if (!filter->process(input, 1, output)) {
        // Stored as a std::string because the filter is destroyed when this function returns.
        result.error = filter->errorIdentifier();
        EXPECT_EQ(output, nullptr);
        return result;
    }
    result.ok = true;
    // The frame is taken out before release, since the output record must not be used after that.
    // The returned result then stands on its own.
    result.frame = videotest::copyRecord(*output);
    filter->release(output);
    return result;
}

// The requested name and the resulting type are separate because "invalid" names no target: a
// uint16 input of 40000 then stays uint16.
struct ValueCase {
    VideoDataType in;
    double value;
    const char16_t* outName;
    VideoDataType out;
    double expected;
};

// The type's value is the index, so the names must be in the order of the enumerators, and only
// these nine types may be passed. The result becomes part of a test name, where gtest accepts only
// letters, digits and underscores.
std::string typeName(VideoDataType t) {
    static const char* names[] = {"double", "single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "logical"};
    return names[t];
}

class FilterValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FilterValueTest, MapsTheValueOntoTheTargetRange) {
    const ValueCase& c = GetParam();
    const std::vector<unsigned char> element = encode(c.in, c.value);
    const std::u16string column = u"PlanarColumn";
    // A 1 x 1 frame with one plane leaves no layout to get wrong, so a mismatch can only come from
    // the value conversion.
    const Filtered result =
        filterFrame(u"RawPlanarColumn", &column, c.outName, {element.data(), nullptr, nullptr}, 1, 1, c.in, FOURCC_RAW_1_PLANE);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.frame.type, c.out);
    ASSERT_EQ(result.frame.data.size(), static_cast<std::size_t>(VIDEO_ELEMENT_SIZE[c.out]));
    const double got = decode(c.out, result.frame.data.data());
    // 51 / 255 = 0.2 has no exact binary form, so floating-point results get a tolerance. Integer
    // results must match exactly, or the rounding cases would prove nothing.
    if (c.out == VIDEO_SINGLE || c.out == VIDEO_DOUBLE)
        EXPECT_NEAR(got, c.expected, 1e-6);
    else
        EXPECT_EQ(got, c.expected);
}

const double NaN = std::numeric_limits<double>::quiet_NaN();
// Integers are mapped linearly from the full range of one type to that of the other. From uint16
// to uint8 this divides by 257, so 385 gives 1.498 and then 1. From uint32 to uint16 it divides by
// 65537. Signed values are first shifted so that the minimum is 0: int8 0 becomes 128.
// Floating-point 0.5 gives 127.5 and rounds up to 128.
const ValueCase VALUE_CASES[] = {
    // Same type: untouched.
    {VIDEO_UINT8, 200, u"uint8", VIDEO_UINT8, 200},
    {VIDEO_UINT16, 40000, u"invalid", VIDEO_UINT16, 40000},
    // Integers keep their range: minimum is black, maximum full scale.
    {VIDEO_UINT8, 200, u"uint16", VIDEO_UINT16, 200 * 257},
    {VIDEO_UINT16, 65535, u"uint8", VIDEO_UINT8, 255},
    {VIDEO_UINT16, 385, u"uint8", VIDEO_UINT8, 1},  // 1.498 rounds down
    {VIDEO_UINT16, 386, u"uint8", VIDEO_UINT8, 2},  // 1.502 rounds up
    {VIDEO_INT8, -128, u"uint8", VIDEO_UINT8, 0},
    {VIDEO_INT8, 0, u"uint8", VIDEO_UINT8, 128},
    {VIDEO_INT8, 127, u"uint16", VIDEO_UINT16, 65535},
    {VIDEO_INT16, -32768, u"uint16", VIDEO_UINT16, 0},
    {VIDEO_INT16, 0, u"uint16", VIDEO_UINT16, 32768},
    {VIDEO_INT16, 32767, u"uint8", VIDEO_UINT8, 255},
    {VIDEO_INT32, -2147483648.0, u"uint16", VIDEO_UINT16, 0},
    {VIDEO_INT32, 0, u"uint16", VIDEO_UINT16, 32768},
    {VIDEO_INT32, 2147483647, u"uint8", VIDEO_UINT8, 255},
    {VIDEO_UINT32, 4294967295.0, u"uint16", VIDEO_UINT16, 65535},
    {VIDEO_UINT32, 65537, u"uint16", VIDEO_UINT16, 1},
    {VIDEO_UINT8, 255, u"int16", VIDEO_INT16, 32767},
    {VIDEO_UINT8, 0, u"int8", VIDEO_INT8, -128},
    // Floating point: intensities, clipped; NaN is black.
    {VIDEO_SINGLE, 0.5, u"uint8", VIDEO_UINT8, 128},
    {VIDEO_DOUBLE, 1.0, u"uint16", VIDEO_UINT16, 65535},
    {VIDEO_DOUBLE, 1.7, u"uint8", VIDEO_UINT8, 255},
    {VIDEO_DOUBLE, -0.2, u"uint8", VIDEO_UINT8, 0},
    {VIDEO_DOUBLE, NaN, u"uint16", VIDEO_UINT16, 0},
    {VIDEO_DOUBLE, 0.0, u"int16", VIDEO_INT16, -32768},
    {VIDEO_SINGLE, 2.5, u"double", VIDEO_DOUBLE, 1.0},
    {VIDEO_UINT8, 51, u"single", VIDEO_SINGLE, 0.2},
    // Logical: 0 or full scale.
    {VIDEO_LOGICAL, 1, u"uint8", VIDEO_UINT8, 255},
    {VIDEO_LOGICAL, 7, u"uint16", VIDEO_UINT16, 65535},
    {VIDEO_LOGICAL, 0, u"uint16", VIDEO_UINT16, 0},
    {VIDEO_LOGICAL, 1, u"int8", VIDEO_INT8, 127},
    {VIDEO_UINT16, 1, u"logical", VIDEO_LOGICAL, 1},
    {VIDEO_INT16, -32768, u"logical", VIDEO_LOGICAL, 0},
};
// The index keeps the names unique, which gtest requires; pairs such as uint16 to uint8 occur more
// than once in the table.
INSTANTIATE_TEST_SUITE_P(Values, FilterValueTest, ::testing::ValuesIn(VALUE_CASES), [](const auto& info) {
    return "case" + std::to_string(info.index) + "_" + typeName(info.param.in) + "_to_" + typeName(info.param.out);
});

struct DefaultTypeCase {
    const char16_t* frameType;
    VideoDataType in;
    VideoDataType expected;
};

class FilterDefaultTypeTest : public ::testing::TestWithParam<DefaultTypeCase> {};

TEST_P(FilterDefaultTypeTest, InvalidLeavesTheTypeToTheFrameType) {
    const DefaultTypeCase& c = GetParam();
    // Eight bytes hold one element of the widest type, double, so the same buffer serves each
    // case.
    const std::vector<unsigned char> element(8, 0);
    const std::u16string frameType = c.frameType;
    const Filtered result = filterFrame(u"RawPlanarColumn", &frameType, u"invalid", {element.data(), nullptr, nullptr}, 1,
                                        1, c.in, FOURCC_RAW_1_PLANE);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.frame.type, c.expected);
}

// PlanarColumn keeps the input type. PlanarRow8 and PackedRowBGR8 force uint8. PlanarRow picks by
// input: the one-byte types logical and int8 give uint8, while single and uint32 give uint16.
const DefaultTypeCase DEFAULT_TYPE_CASES[] = {
    {u"PlanarColumn", VIDEO_DOUBLE, VIDEO_DOUBLE}, {u"PlanarColumn", VIDEO_INT8, VIDEO_INT8},
    {u"PlanarRow8", VIDEO_UINT16, VIDEO_UINT8},    {u"PlanarRow", VIDEO_LOGICAL, VIDEO_UINT8},
    {u"PlanarRow", VIDEO_INT8, VIDEO_UINT8},       {u"PlanarRow", VIDEO_SINGLE, VIDEO_UINT16},
    {u"PlanarRow", VIDEO_UINT32, VIDEO_UINT16},    {u"PackedRowBGR8", VIDEO_UINT16, VIDEO_UINT8},
};
INSTANTIATE_TEST_SUITE_P(Types, FilterDefaultTypeTest, ::testing::ValuesIn(DEFAULT_TYPE_CASES),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// A 3 x 5 frame of three planes whose elements name their own position.
struct Positions {
    // The sides differ so that swapped dimensions or a missed transpose show up. The largest
    // element, 100 * 2 + 10 * 2 + 4 = 224, still fits a byte.
    static constexpr std::size_t H = 3, W = 5;
    std::vector<unsigned char> planes[3];
    Positions() {
        // Elements are stored column by column: row r of column c is at r + H * c, so row 1 of
        // column 2 is element 7 and holds 12 in the first plane.
        for (std::size_t b = 0; b < 3; ++b) {
            planes[b].resize(H * W);
            for (std::size_t c = 0; c < W; ++c)
                for (std::size_t r = 0; r < H; ++r) planes[b][r + H * c] = static_cast<unsigned char>(100 * b + 10 * r + c);
        }
    }
    // The pointers refer to this object's own vectors, so the object has to outlive the call that
    // uses them.
    Planes pointers() const { return {planes[0].data(), planes[1].data(), planes[2].data()}; }
};

TEST(FilterLayoutTest, PlanarRowStoresEachPlaneRowByRow) {
    const Positions frame;
    const std::u16string rows = u"PlanarRow8";
    const Filtered result = filterFrame(u"RawPlanarColumn", &rows, u"invalid", frame.pointers(), Positions::W, Positions::H,
                                        VIDEO_UINT8, FOURCC_RAW_3_PLANES);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.frame.height, Positions::H);
    EXPECT_EQ(result.frame.width, Positions::W);
    ASSERT_EQ(result.frame.bands, 3u);
    // The column now runs fastest: band 1, row 2, column 3 is at 3 + 5 * (2 + 3 * 1) = 28 and must
    // hold 123.
    for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t r = 0; r < Positions::H; ++r)
            for (std::size_t c = 0; c < Positions::W; ++c)
                EXPECT_EQ(result.frame.data[c + Positions::W * (r + Positions::H * b)], 100 * b + 10 * r + c);
}

// Packed pixels come from 16 x 16 tiles and a scalar edge: sizes below, at and
// across a tile, taller than the 64-row bands the columns are read in, and large
// enough to be split between threads.
struct PackedCase {
    // Height comes first here and in the test names, whereas filterFrame takes the width first.
    std::size_t height, width;
    VideoDataType type;
};

class FilterPackedTest : public ::testing::TestWithParam<PackedCase> {};

TEST_P(FilterPackedTest, PixelsAreRowsOfBlueGreenRed) {
    const auto [height, width, type] = GetParam();
    // uint8 values v; uint16 257 v and int8 v - 128 stand for the same intensities.
    auto value = [&](std::size_t b, std::size_t r, std::size_t c) {
        // The sum wraps at 256. The product term keeps the pattern from being a plain ramp, so a
        // tile that is transposed or put in the wrong place does not easily match by chance.
        return static_cast<unsigned char>(71 * b + 13 * r + 7 * c + (r * c) / 5);
    };
    const std::size_t element = static_cast<std::size_t>(VIDEO_ELEMENT_SIZE[type]);
    std::vector<unsigned char> planes[3];
    for (std::size_t b = 0; b < 3; ++b) {
        planes[b].resize(height * width * element);
        for (std::size_t c = 0; c < width; ++c)
            for (std::size_t r = 0; r < height; ++r) {
                const unsigned char v = value(b, r, c);
                // These values convert back to v without rounding. For v = 200, uint16 stores
                // 51400, and 51400 / 257 = 200; int8 stores 72, and 72 + 128 = 200. One expected
                // value therefore serves all three types.
                const double stored = type == VIDEO_UINT16 ? 257.0 * v : type == VIDEO_INT8 ? v - 128.0 : v;
                const std::vector<unsigned char> bytes = encode(type, stored);
                // The offset is counted in elements column by column and then scaled to bytes.
                std::memcpy(planes[b].data() + (r + height * c) * element, bytes.data(), element);
            }
    }
    const std::u16string packed = u"PackedRowBGR8";
    const Filtered result = filterFrame(u"RawPlanarColumn", &packed, u"invalid",
                                        {planes[0].data(), planes[1].data(), planes[2].data()}, width, height, type,
                                        FOURCC_RAW_3_PLANES);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.frame.type, VIDEO_UINT8);
    ASSERT_EQ(result.frame.bands, 3u);
    // The exact size also shows that rows carry no padding, which the index used below relies on.
    ASSERT_EQ(result.frame.data.size(), 3 * height * width);
    // Plane b lands in byte 2 - b of its pixel, so the first plane comes last. Row 0, column 1 of
    // the first plane is at 2 + 3 * 1 = 5. The check is an ASSERT so that a wrong frame stops at
    // its first bad byte; the largest case has 864957 of them.
    for (std::size_t r = 0; r < height; ++r)
        for (std::size_t c = 0; c < width; ++c)
            for (std::size_t b = 0; b < 3; ++b)
                ASSERT_EQ(result.frame.data[(2 - b) + 3 * (c + width * r)], value(b, r, c))
                    << "r=" << r << " c=" << c << " b=" << b;
}

// Against the 16 x 16 tile, 3 x 5 has only edges, 16 x 16 is exactly one tile, and 21 x 35 leaves
// 5 rows and 3 columns over. 70 rows go 6 past a 64-row band.
const PackedCase PACKED_CASES[] = {{3, 5, VIDEO_UINT8},   {16, 16, VIDEO_UINT8},  {21, 35, VIDEO_UINT8},
                                   {70, 33, VIDEO_UINT8}, {19, 17, VIDEO_UINT16}, {33, 18, VIDEO_INT8},
                                   {401, 719, VIDEO_UINT8}};  // large enough to be packed in parts on threads
INSTANTIATE_TEST_SUITE_P(Sizes, FilterPackedTest, ::testing::ValuesIn(PACKED_CASES), [](const auto& info) {
    return std::to_string(info.param.height) + "x" + std::to_string(info.param.width) + "type" +
           std::to_string(int(info.param.type));
});

TEST(FilterLayoutTest, NullOutputFrameTypeGivesTheInputRecordLayout) {
    const Positions frame;
    // The null pointer stands for no output frame type. The elements then stay column by column
    // with the planes one after another, so element i of plane b is expected at i + 15 * b.
    const Filtered result = filterFrame(u"RawPlanarColumn", nullptr, u"invalid", frame.pointers(), Positions::W, Positions::H,
                                        VIDEO_UINT8, FOURCC_RAW_3_PLANES);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.frame.bands, 3u);
    for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t i = 0; i < Positions::H * Positions::W; ++i)
            EXPECT_EQ(result.frame.data[i + b * Positions::H * Positions::W], frame.planes[b][i]);
}

TEST(FilterLayoutTest, OnePlaneGivesOneBand) {
    const Positions frame;
    const std::u16string rows = u"PlanarRow";
    const Filtered result = filterFrame(u"RawPlanarColumn", &rows, u"invalid", {frame.planes[0].data(), nullptr, nullptr},
                                        Positions::W, Positions::H, VIDEO_UINT8, FOURCC_RAW_1_PLANE);
    ASSERT_TRUE(result.ok) << result.error;
    // The number of bands follows the plane layout of the input, not the output frame type.
    ASSERT_EQ(result.frame.bands, 1u);
    ASSERT_EQ(result.frame.data.size(), Positions::H * Positions::W);
    EXPECT_EQ(result.frame.data[4 + Positions::W * 2], 24);  // row 2, column 4
}

TEST(FilterLayoutTest, Yuv422BecomesRgbWithSharedChromaAndClipping) {
    // Width 5: chroma planes of 2 columns; column c uses chroma column min(c / 2, 1).
    constexpr std::size_t H = 2, W = 5, CW = 2;
    // Chroma of 0.5 is neutral, so a luma of 0.5 gives gray: 0.5 * 255 = 127.5, which rounds to
    // 128 in all three bands.
    std::vector<float> y(H * W, 0.5f), cb(H * CW, 0.5f), cr(H * CW, 0.5f);
    cr[0 + H * 1] = 1.0f;  // chroma column 1, row 0: strong red, clipped
    const std::u16string column = u"PlanarColumn";
    // The planes are passed as raw bytes, with the type giving the element size. Width and height
    // are those of the luma plane; the chroma width follows from them.
    const Filtered result = filterFrame(u"YUV422PlanarColumn", &column, u"uint8",
                                        {reinterpret_cast<const unsigned char*>(y.data()),
                                         reinterpret_cast<const unsigned char*>(cb.data()),
                                         reinterpret_cast<const unsigned char*>(cr.data())},
                                        W, H, VIDEO_SINGLE, FOURCC_YUV422);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.frame.bands, 3u);
    const auto& d = result.frame.data;
    // Planar, column by column: row r, column c, band b is at r + 2 * (c + 5 * b), so the green
    // value of row 0, column 2 is at 14.
    auto at = [&](std::size_t r, std::size_t c, std::size_t b) { return int(d[r + H * (c + W * b)]); };
    for (std::size_t c = 0; c < W; ++c) {
        // Columns 2 and 3 share chroma column 1. Column 4 would need chroma column 2, which does
        // not exist, so it reuses the last one. Blue does not depend on cr and stays at 128
        // throughout.
        const bool red = c >= 2;  // columns 2, 3 and the odd last column 4
        SCOPED_TRACE("column " + std::to_string(c));
        EXPECT_EQ(at(0, c, 0), red ? 255 : 128);
        EXPECT_EQ(at(0, c, 1), red ? 36 : 128);  // 0.5 - 0.714136 * 0.5 = 0.1429, 36.45
        EXPECT_EQ(at(0, c, 2), 128);
        EXPECT_EQ(at(1, c, 0), 128) << "row 1 stays gray";
    }
}

// The output frame type is always a string here, since the test builds a std::u16string from it; a
// null pointer is not allowed.
struct FilterRefusalCase {
    const char* name;
    const char16_t* inputFrameType;
    const char16_t* outputFrameType;
    const char16_t* outputDataType;
    VideoDataType type;
    FourCCType fourcc;
    bool nullPlane;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const FilterRefusalCase& c, std::ostream* os) { *os << c.name; }

class FilterRefusalTest : public ::testing::TestWithParam<FilterRefusalCase> {};

// A refusal may come while configuring or only once the frame arrives. The helper reports both in
// the same way, so the cases need not say which step refuses.
TEST_P(FilterRefusalTest, ReportsInvalidInputs) {
    const FilterRefusalCase& c = GetParam();
    // 64 bytes cover a 2 x 2 plane of any listed element size, as even double needs only 32.
    const std::vector<unsigned char> plane(64, 3);
    const std::u16string frameType = c.outputFrameType;
    const Filtered result =
        filterFrame(c.inputFrameType, &frameType, c.outputDataType,
                    {c.nullPlane ? nullptr : plane.data(), plane.data(), plane.data()}, 2, 2, c.type, c.fourcc);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "vmm:videofilter:invalidInputs");
}

// Each case aims at one fault. "float" is no type name here, the accepted one being "single".
// Packed pixels are refused when uint16 is asked for explicitly, while "invalid" lets that frame
// type choose uint8 itself.
const FilterRefusalCase FILTER_REFUSAL_CASES[] = {
    {"UnknownInputFrameType", u"Packed", u"PlanarRow", u"invalid", VIDEO_UINT8, FOURCC_RAW_3_PLANES, false},
    {"UnknownOutputFrameType", u"RawPlanarColumn", u"Interleaved", u"invalid", VIDEO_UINT8, FOURCC_RAW_3_PLANES, false},
    {"UnknownDataTypeName", u"RawPlanarColumn", u"PlanarRow", u"float", VIDEO_UINT8, FOURCC_RAW_3_PLANES, false},
    {"FourCCNone", u"", u"PlanarRow", u"invalid", VIDEO_UINT8, FOURCC_NONE, false},
    {"LayoutDisagreesWithFrameType", u"RawPlanarColumn", u"PlanarRow", u"invalid", VIDEO_UINT8, FOURCC_YUV422, false},
    {"TypeInvalid", u"RawPlanarColumn", u"PlanarRow", u"uint8", VIDEO_INVALID, FOURCC_RAW_3_PLANES, false},
    {"TypeOutsideTheTable", u"RawPlanarColumn", u"PlanarRow", u"uint8", static_cast<VideoDataType>(12), FOURCC_RAW_1_PLANE, false},
    {"NullPlane", u"RawPlanarColumn", u"PlanarRow", u"uint8", VIDEO_UINT8, FOURCC_RAW_1_PLANE, true},
    {"PackedPixelsOfUint16", u"RawPlanarColumn", u"PackedRowBGR8", u"uint16", VIDEO_UINT8, FOURCC_RAW_3_PLANES, false},
};
INSTANTIATE_TEST_SUITE_P(Refusals, FilterRefusalTest, ::testing::ValuesIn(FILTER_REFUSAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FilterOptionTest, UnknownOptionIsRefused) {
    auto filter = videotest::makeFilter();
    Options options;
    // The second name differs from OutputDataType only in the case of one letter. The first option
    // is valid, so the refusal shows that names are matched case-sensitively and that an unknown
    // one is not ignored.
    options.set("InputFrameType", std::u16string(u"RawPlanarColumn")).set("OutputDatatype", std::u16string(u"uint8"));
    EXPECT_FALSE(filter->configure(options.map()));
    EXPECT_STREQ(filter->errorIdentifier(), "vmm:videofilter:invalidInputs");
}

}  // namespace
