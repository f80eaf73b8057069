/*
 * Drives tmmfb2videowriter from setters through open, writeVideo and close, then judges it by what
 * reached the other side: the device and filter logs and the bytes of the output file. Device logs
 * and scripts are kept per output name, while the filter log gathers every run in a test, so the
 * order and number of runs matter when it is read. Three tables feed parameterised suites for the
 * option maps sent at open, the padding of frames and the frames that are refused. Separate tests
 * cover what a single table row cannot, such as a second open, an open that fails and is tried
 * again, and writes outside the open period.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "WriterTestSupport.hpp"

using namespace vennet::multimedia;
using namespace writertest;

namespace {

// Base for the tests that need no table. A device script or a fault for the filter has to be set
// before open, because open is where both take effect.
class VideoWriterTest : public ScratchTest {
protected:
    // The caller owns the writer and decides when it dies. A test that runs several files passes
    // its own names so that their device logs stay apart.
    std::unique_ptr<tmmfb2videowriter> makeWriter(const std::string& name = "out.avi") {
        return std::make_unique<tmmfb2videowriter>(fileName(name), devicePath(), converterPath(),
                                                   filterPath());
    }
};

TEST_F(VideoWriterTest, ConstructedWriterHoldsTheDefaults) {
    auto writer = makeWriter();
    EXPECT_EQ(writer->getFrameRate(), 0.0);
    EXPECT_EQ(writer->getWidth(), 0u);
    EXPECT_EQ(writer->getHeight(), 0u);
    EXPECT_EQ(writer->getVideoDataType(), VIDEO_INVALID);
    EXPECT_EQ(writer->getFourCC(), FOURCC_NONE);
    EXPECT_EQ(writer->getFileType(), static_cast<MMFileType>(0));
    EXPECT_EQ(writer->getVideoQuality(), 0u);
    EXPECT_EQ(writer->getCompressionFactor(), 0u);
    EXPECT_EQ(writer->getCompressionMethod(), "");
    EXPECT_EQ(writer->getNumBands(), 0u);
}

TEST_F(VideoWriterTest, BandCountFollowsTheFourCC) {
    auto writer = makeWriter();
    // Values 1 and 3 stand for three planes and 2 for one. 0, 4 and -1 lie outside that range and
    // must give zero bands, not an error.
    const std::pair<int, std::size_t> cases[] = {{0, 0}, {1, 3}, {2, 1}, {3, 3}, {4, 0}, {-1, 0}};
    for (const auto& [fourCC, bands] : cases) {
        // One writer serves all the cases, so the count must follow the latest value: 4 comes
        // right after 3 and has to bring the count from 3 back to 0.
        writer->setFourCC(static_cast<FourCCType>(fourCC));
        EXPECT_EQ(writer->getNumBands(), bands) << "FourCC " << fourCC;
    }
}

// ---------------------------------------------------------------- decision tables and maps

struct VideoOptionCase {
    // Also becomes the test name suffix, so GoogleTest needs it to be unique and made of letters,
    // digits and underscores only.
    const char* name;
    // The codes are plain ints so that rows can hold values outside the enums, such as -1 or 42.
    // The test casts them when it calls the setters.
    int fileType;
    const char* method;
    int dataType;
    int fourCC;
    const char* fileFormat;       // logged values, type included
    const char* inputFrameType;
    const char* outputDataType;
    const char* lossy;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const VideoOptionCase& c, std::ostream* os) { *os << c.name; }

// FileFormat is MotionJpeg only for file type 1 with exactly "MJPEG Compressor", and Lossy is true
// only for file type 8 with exactly "Lossy"; another case or a trailing blank misses.
// OutputDataType is worked out only for file type 8, where double, single and int32 fall to int16,
// uint32 to uint16 and logical to uint8. Other file types send "invalid" whatever the data type,
// as the row with type 7 and data type 0 shows.
const VideoOptionCase kOptionCases[] = {
    {"Defaults", 0, "", 9, 0, "u16string ", "u16string ", "u16string invalid", "bool false"},
    {"MjpegOnFileType1", 1, "MJPEG Compressor", 3, 1, "u16string MotionJpeg", "u16string RawPlanarColumn", "u16string invalid", "bool false"},
    {"MjpegOtherCase", 1, "mjpeg compressor", 3, 1, "u16string ", "u16string RawPlanarColumn", "u16string invalid", "bool false"},
    {"MjpegTrailingBlank", 1, "MJPEG Compressor ", 3, 1, "u16string ", "u16string RawPlanarColumn", "u16string invalid", "bool false"},
    {"MjpegOnFileType8", 8, "MJPEG Compressor", 3, 2, "u16string ", "u16string RawPlanarColumn", "u16string uint8", "bool false"},
    {"LossyOnFileType8", 8, "Lossy", 0, 3, "u16string ", "u16string YUV422PlanarColumn", "u16string int16", "bool true"},
    {"LossyLowerCase", 8, "lossy", 0, 3, "u16string ", "u16string YUV422PlanarColumn", "u16string int16", "bool false"},
    {"LossyTrailingBlank", 8, "Lossy ", 0, 3, "u16string ", "u16string YUV422PlanarColumn", "u16string int16", "bool false"},
    {"LossyOnFileType1", 1, "Lossy", 0, 3, "u16string ", "u16string YUV422PlanarColumn", "u16string invalid", "bool false"},
    {"Type8Single", 8, "", 1, 1, "u16string ", "u16string RawPlanarColumn", "u16string int16", "bool false"},
    {"Type8Int8", 8, "", 2, 1, "u16string ", "u16string RawPlanarColumn", "u16string int8", "bool false"},
    {"Type8Uint8", 8, "", 3, 1, "u16string ", "u16string RawPlanarColumn", "u16string uint8", "bool false"},
    {"Type8Int16", 8, "", 4, 1, "u16string ", "u16string RawPlanarColumn", "u16string int16", "bool false"},
    {"Type8Uint16", 8, "", 5, 1, "u16string ", "u16string RawPlanarColumn", "u16string uint16", "bool false"},
    {"Type8Int32", 8, "", 6, 1, "u16string ", "u16string RawPlanarColumn", "u16string int16", "bool false"},
    {"Type8Uint32", 8, "", 7, 1, "u16string ", "u16string RawPlanarColumn", "u16string uint16", "bool false"},
    {"Type8Logical", 8, "", 8, 1, "u16string ", "u16string RawPlanarColumn", "u16string uint8", "bool false"},
    {"Type8Invalid", 8, "", 9, 1, "u16string ", "u16string RawPlanarColumn", "u16string invalid", "bool false"},
    {"Type8OutsideTheTable", 8, "", 42, 1, "u16string ", "u16string RawPlanarColumn", "u16string invalid", "bool false"},
    {"Mpeg4DoubleIsInvalid", 7, "", 0, 1, "u16string ", "u16string RawPlanarColumn", "u16string invalid", "bool false"},
    {"Type0LogicalIsInvalid", 0, "", 8, 2, "u16string ", "u16string RawPlanarColumn", "u16string invalid", "bool false"},
    {"NegativeFourCC", 0, "", 3, -1, "u16string ", "u16string ", "u16string invalid", "bool false"},
    {"FourCCAboveTheTable", 0, "", 3, 4, "u16string ", "u16string ", "u16string invalid", "bool false"},
};

class VideoOptionMapTest : public ScratchTest, public ::testing::WithParamInterface<VideoOptionCase> {};

// Writes no frame, because all three maps are sent during open. Each map is compared whole, so an
// extra key fails the test just as a missing or wrong one does.
TEST_P(VideoOptionMapTest, SendsExactlyTheDerivedMaps) {
    const VideoOptionCase& c = GetParam();
    {
        // The writer lives in an inner scope, so the logs are read only after it has been closed
        // and destroyed.
        tmmfb2videowriter writer(fileName("out.mj2"), devicePath(), converterPath(), filterPath());
        writer.setFileType(static_cast<MMFileType>(c.fileType));
        writer.setCompressionMethod(c.method);
        writer.setVideoDataType(static_cast<VideoDataType>(c.dataType));
        writer.setFourCC(static_cast<FourCCType>(c.fourCC));
        writer.open();
        writer.close();
    }
    const auto log = deviceLog("out.mj2");
    const auto inits = blocksStartingWith(log, "init");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].header, "init write 2");
    EXPECT_EQ(optionsOf(inits[0]), (std::map<std::string, std::string>{
                                       {"OutputFileName", "u16string " + file("out.mj2").string()},
                                       {"FileFormat", c.fileFormat}}));

    const auto configures = blocksStartingWith(filterLog(), "configure");
    ASSERT_EQ(configures.size(), 1u);
    // The device has no script here and so offers no ExpectedFrameType; the filter must then still
    // get the OutputFrameType key, with a null value.
    EXPECT_EQ(optionsOf(configures[0]), (std::map<std::string, std::string>{
                                            {"InputFrameType", c.inputFrameType},
                                            {"OutputFrameType", "null"},
                                            {"OutputDataType", c.outputDataType}}));

    const auto opens = blocksStartingWith(log, "open");
    ASSERT_EQ(opens.size(), 1u);
    // The three numbers were never set, yet they must be sent as zeros and not left out.
    EXPECT_EQ(optionsOf(opens[0]), (std::map<std::string, std::string>{{"FrameRate", "double 0"},
                                                                       {"Quality", "double 0"},
                                                                       {"CompressionRatio", "double 0"},
                                                                       {"Lossy", c.lossy}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoOptionMapTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The device's answer must keep its kind on the way to the filter: a wide string stays a
// u16string, a narrow one a string. A null answer and an answer without the ExpectedFrameType key
// both reach the filter as null.
TEST_F(VideoWriterTest, DeviceFrameTypeReachesTheFilterAsItCame) {
    const std::pair<const char*, const char*> cases[] = {
        {"result ExpectedFrameType string PlanarColumn", "u16string PlanarColumn"},
        {"result ExpectedFrameType u8string PlanarColumn", "string PlanarColumn"},
        {"result ExpectedFrameType null", "null"},
        {"result Other string x", "null"},
    };
    int index = 0;
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        // A new name for each case gives it its own script and device log. The increment also
        // makes index the number of runs so far, which the check on the filter log relies on.
        const std::string name = "out" + std::to_string(index++) + ".avi";
        script(name, std::string(line) + "\n");
        {
            auto writer = makeWriter(name);
            writer->open();
            writer->close();
        }
        const auto configures = blocksStartingWith(filterLog(), "configure");
        // The filter log is not reset between cases, so it holds one configure block per run, two
        // after the second case for example, and the newest is the last.
        ASSERT_EQ(configures.size(), static_cast<std::size_t>(index));
        EXPECT_EQ(optionsOf(configures.back()).at("OutputFrameType"), expected);
    }
}

TEST_F(VideoWriterTest, OpenOptionsCarryTheNumbersAsDoubles) {
    {
        auto writer = makeWriter();
        writer->setFrameRate(29.97);
        writer->setVideoQuality(75);
        writer->setCompressionFactor(10);
        writer->open();
        writer->open();  // no second framework call
        writer->close();
    }
    const auto opens = blocksStartingWith(deviceLog("out.avi"), "open");
    ASSERT_EQ(opens.size(), 1u);
    // 29.97 has no exact binary form, so its expected text comes from the helper; 75 and 10 are
    // whole and can be written out.
    EXPECT_EQ(optionsOf(opens[0]), (std::map<std::string, std::string>{{"FrameRate", formatDouble(29.97)},
                                                                       {"Quality", "double 75"},
                                                                       {"CompressionRatio", "double 10"},
                                                                       {"Lossy", "bool false"}}));
    // A single init block shows that the second open did not set up the device again either.
    EXPECT_EQ(blocksStartingWith(deviceLog("out.avi"), "init").size(), 1u);
}

TEST_F(VideoWriterTest, FailingFilterLeavesTheWriterNotOpenAndOpenStartsOver) {
    // Makes the filter fail in its configure step, which comes after the device has already had
    // its init.
    setEnvironment("TEST_FILTER_FAIL", "configure");
    auto writer = makeWriter();
    writer->setFourCC(FOURCC_RAW_1_PLANE);
    writer->setVideoDataType(VIDEO_UINT8);
    writer->setWidth(1);
    writer->setHeight(1);
    EXPECT_THROW(writer->open(), FilterCreationFailedException);
    const unsigned char pixel = 7;
    try {
        // After the failed open the writer must count as not open, although the device had been
        // started, so this write has to be refused.
        writer->writeVideo(&pixel, nullptr, nullptr);
        FAIL() << "writeVideo on a writer that failed to open did not throw";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), "NotOpen");
    }
    // Lifts the fault, so the same writer object can be opened again with the settings it already
    // has.
    setEnvironment("TEST_FILTER_FAIL", nullptr);
    writer->open();
    writer->writeVideo(&pixel, nullptr, nullptr);
    writer->close();
    // One init from the failed attempt and one from the retry: open begins again with the device
    // instead of resuming at the filter.
    EXPECT_EQ(blocksStartingWith(deviceLog("out.avi"), "init").size(), 2u);
    // A one-plane uint8 frame of 1 by 1 is a single byte, so the file holds just the pixel from
    // the write that succeeded.
    EXPECT_EQ(readBytes(file("out.avi")), std::string(1, '\x07'));
}

TEST_F(VideoWriterTest, PlugInErrorAtOpenGivesTheVideoTableMessage) {
    // Makes the device raise this identifier when it is opened. The writer has to turn it into its
    // own exception and fixed sentence, so neither the identifier nor the "at-open" text shows up
    // in what the caller sees.
    script("out.avi", "error vmm:videodevice:couldNotOpenFile at-open\n");
    auto writer = makeWriter();
    try {
        writer->open();
        FAIL() << "open did not throw";
    } catch (const VideoWriteException& e) {
        EXPECT_STREQ(e.name(), "VideoWrite");
        EXPECT_STREQ(e.what(), "Could not open the video file for writing.");
    }
}

// ---------------------------------------------------------------- frames and padding

struct PadCase {
    const char* name;
    int fileType;
    FourCCType fourCC;
    // Used as an index into VIDEO_ELEMENT_SIZE, so a row must hold a type that the table covers.
    VideoDataType type;
    std::size_t width;
    std::size_t height;
    // Rows per column that the device should get. For file type 7 an odd height goes up to the
    // next even one, 5 to 6 for example, while 4 stays 4; the other file types keep 5 as 5.
    std::size_t sentHeight;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const PadCase& c, std::ostream* os) { *os << c.name; }

const PadCase kPadCases[] = {
    {"Mpeg4OnePlaneOddHeight", 7, FOURCC_RAW_1_PLANE, VIDEO_UINT8, 2, 5, 6},
    {"Mpeg4OnePlaneEvenHeight", 7, FOURCC_RAW_1_PLANE, VIDEO_UINT8, 2, 4, 4},
    {"Mpeg4ThreePlanesDouble", 7, FOURCC_RAW_3_PLANES, VIDEO_DOUBLE, 3, 3, 4},
    {"Mpeg4ThreePlanesDoubleEven", 7, FOURCC_RAW_3_PLANES, VIDEO_DOUBLE, 3, 2, 2},
    {"Mpeg4Yuv422OddWidth", 7, FOURCC_YUV422, VIDEO_UINT8, 5, 3, 4},
    {"Mpeg4Yuv422Uint16", 7, FOURCC_YUV422, VIDEO_UINT16, 4, 1, 2},
    {"Mpeg4LogicalOneByte", 7, FOURCC_RAW_3_PLANES, VIDEO_LOGICAL, 1, 7, 8},
    {"OtherFileTypeKeepsOddHeight", 1, FOURCC_RAW_3_PLANES, VIDEO_UINT8, 3, 5, 5},
    {"LossyFileTypeKeepsOddHeight", 8, FOURCC_YUV422, VIDEO_DOUBLE, 4, 3, 3},
};

// The plane as the device should receive it: the caller's columns, each
// followed by zero rows up to `rows`.
std::string expectedPlane(const std::vector<unsigned char>& source, std::size_t columns,
                          std::size_t height, std::size_t rows, std::size_t element) {
    std::string plane;
    // Samples are stored column by column, so the zeros go after each column and not at the end of
    // the plane. With 2 columns, height 5, 6 rows and one byte per element, the result is bytes 0
    // to 4, a zero, bytes 5 to 9 and a zero: 12 bytes in all.
    for (std::size_t c = 0; c < columns; ++c) {
        plane.append(reinterpret_cast<const char*>(source.data() + c * height * element), height * element);
        // Both values are unsigned, so rows must not be smaller than height or the difference
        // would wrap round. When they are equal nothing is added.
        plane.append((rows - height) * element, '\0');
    }
    return plane;
}

class VideoPaddingTest : public ScratchTest, public ::testing::WithParamInterface<PadCase> {};

TEST_P(VideoPaddingTest, DeviceReceivesTheFrameWithEvenHeightOnlyForMpeg4) {
    const PadCase& c = GetParam();
    const std::size_t element = static_cast<std::size_t>(VIDEO_ELEMENT_SIZE[c.type]);
    // YUV422 has half as many columns in the second and third planes, rounded down: width 5 gives
    // 2. The other layouts use the full width.
    const std::size_t chromaColumns = c.fourCC == FOURCC_YUV422 ? c.width / 2 : c.width;
    const bool chroma = c.fourCC != FOURCC_RAW_1_PLANE;
    // Each plane gets its own last argument, so that planes sent in the wrong order show up as
    // different bytes.
    const auto first = patternBytes(c.width * c.height * element, 11);
    const auto second = patternBytes(chromaColumns * c.height * element, 12);
    const auto third = patternBytes(chromaColumns * c.height * element, 13);
    {
        tmmfb2videowriter writer(fileName("out.mp4"), devicePath(), converterPath(), filterPath());
        writer.setFileType(static_cast<MMFileType>(c.fileType));
        writer.setFourCC(c.fourCC);
        writer.setVideoDataType(c.type);
        writer.setWidth(c.width);
        writer.setHeight(c.height);
        writer.open();
        // A one-plane frame passes null for the planes it does not use, which the writer must
        // accept.
        writer.writeVideo(first.data(), chroma ? second.data() : nullptr, chroma ? third.data() : nullptr);
        writer.close();
    }
    const std::string plane1 = expectedPlane(first, c.width, c.height, c.sentHeight, element);
    const std::string plane2 = expectedPlane(second, chromaColumns, c.height, c.sentHeight, element);
    const std::string plane3 = expectedPlane(third, chromaColumns, c.height, c.sentHeight, element);
    // The fields of a log line are separated by blanks, so the blanks inside a plane's description
    // have to become colons before it can be matched as one field.
    auto logged = [](const std::string& plane) {
        std::string text = describeBytes(plane);
        for (char& ch : text)
            if (ch == ' ') ch = ':';
        return text;
    };

    const auto records = blocksStartingWith(deviceLog("out.mp4"), "record");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header, "record 1 1 5");
    ASSERT_EQ(records[0].lines.size(), 5u);
    EXPECT_EQ(records[0].lines[0], "entry 0 planes 3 " + logged(plane1) + " " +
                                       (chroma ? logged(plane2) + " " + logged(plane3) : "none none"));
    EXPECT_EQ(records[0].lines[1], "entry 1 size_t " + std::to_string(c.width));
    // The device must be told the padded height, since that is the column length of the data it
    // gets. The width is passed on unchanged, even when it is odd.
    EXPECT_EQ(records[0].lines[2], "entry 2 size_t " + std::to_string(c.sentHeight));
    EXPECT_EQ(records[0].lines[3], "entry 3 VideoDataType " + std::to_string(int(c.type)));
    EXPECT_EQ(records[0].lines[4], "entry 4 FourCCType " + std::to_string(int(c.fourCC)));
    // The file holds the padded planes back to back. A uint8 YUV422 frame of width 5 and height 3
    // gives 5 x 4 + 2 x 4 + 2 x 4 = 36 bytes.
    const std::string expectedData = chroma ? plane1 + plane2 + plane3 : plane1;
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two blocks of
    // binary data.
    EXPECT_TRUE(readBytes(file("out.mp4")) == expectedData) << "data file differs from the frame";
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoPaddingTest, ::testing::ValuesIn(kPadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- refused frames

struct FrameErrorCase {
    const char* name;
    int fileType;
    int fourCC;
    int type;
    std::size_t height;
    int nullPlane;  // 0: none; 1 to 3: that plane is null
    const char* identifier;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FrameErrorCase& c, std::ostream* os) { *os << c.name; }

// The Pad rows use file type 7 with height 3, so the writer has to pad and needs a usable FourCC
// and data type to work out the sizes. The Null rows blank one plane that the layout requires. The
// last row needs padding as well, and the null plane must be reported before it is read.
const FrameErrorCase kFrameErrorCases[] = {
    {"PadFourCCNone", 7, 0, VIDEO_UINT8, 3, 0, "InvalidFourCC"},
    {"PadFourCCAboveTheTable", 7, 4, VIDEO_UINT8, 3, 0, "InvalidFourCC"},
    {"PadNegativeFourCC", 7, -1, VIDEO_UINT8, 3, 0, "InvalidFourCC"},
    {"PadInvalidType", 7, 1, VIDEO_INVALID, 3, 0, "InvalidDataType"},
    {"PadTypeAboveTheTable", 7, 1, 42, 3, 0, "InvalidDataType"},
    {"PadNegativeType", 7, 2, -1, 3, 0, "InvalidDataType"},
    {"NullFirstPlane", 0, 2, VIDEO_UINT8, 2, 1, "InvalidArgument"},
    {"NullSecondPlaneThreePlanes", 0, 1, VIDEO_UINT8, 2, 2, "InvalidArgument"},
    {"NullThirdPlaneYuv", 0, 3, VIDEO_UINT8, 2, 3, "InvalidArgument"},
    {"NullFirstPlaneBeforePadding", 7, 1, VIDEO_UINT8, 3, 1, "InvalidArgument"},
};

class VideoFrameErrorTest : public ScratchTest, public ::testing::WithParamInterface<FrameErrorCase> {};

TEST_P(VideoFrameErrorTest, RefusedBeforeAnythingIsWritten) {
    const FrameErrorCase& c = GetParam();
    // 512 bytes are ample for the largest plane here, 4 by 3 samples. All three pointers can share
    // the buffer because its content is never checked.
    const auto plane = patternBytes(64 * 8, 4);
    const unsigned char* planes[3] = {plane.data(), plane.data(), plane.data()};
    // nullPlane counts from 1, so 3 clears planes[2], and 0 leaves all three set.
    if (c.nullPlane != 0) planes[c.nullPlane - 1] = nullptr;
    {
        tmmfb2videowriter writer(fileName("out.mp4"), devicePath(), converterPath(), filterPath());
        writer.setFileType(static_cast<MMFileType>(c.fileType));
        writer.setFourCC(static_cast<FourCCType>(c.fourCC));
        writer.setVideoDataType(static_cast<VideoDataType>(c.type));
        writer.setWidth(4);
        writer.setHeight(c.height);
        // Stands outside the try block on purpose: open must accept even the bad codes, and the
        // error may come only with the frame.
        writer.open();
        try {
            writer.writeVideo(planes[0], planes[1], planes[2]);
            // ADD_FAILURE does not leave the test, so close and the check of the log still run.
            ADD_FAILURE() << "writeVideo did not throw";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.name(), c.identifier);
            EXPECT_STRNE(e.what(), "");
        }
        writer.close();
    }
    // Refusal must come before the device is called: no record block at all, not even a partial
    // one.
    EXPECT_TRUE(blocksStartingWith(deviceLog("out.mp4"), "record").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoFrameErrorTest, ::testing::ValuesIn(kFrameErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoWriterTest, WritingBeforeOpenAndAfterCloseIsRefused) {
    auto writer = makeWriter();
    // Sets up a complete and valid frame, so the open state is the only thing left that can make a
    // write fail.
    writer->setFourCC(FOURCC_RAW_1_PLANE);
    writer->setVideoDataType(VIDEO_UINT8);
    writer->setWidth(1);
    writer->setHeight(1);
    const unsigned char pixel = 1;
    // Captures the writer by reference, so the same object is tried before open and after close
    // and must give the same error both times.
    auto expectNotOpen = [&](const char* when) {
        SCOPED_TRACE(when);
        try {
            writer->writeVideo(&pixel, nullptr, nullptr);
            ADD_FAILURE() << "writeVideo did not throw";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.name(), "NotOpen");
            EXPECT_STREQ(e.what(), "The file must be opened before it is written");
        }
    };
    expectNotOpen("before open");
    writer->open();
    writer->writeVideo(&pixel, nullptr, nullptr);
    writer->close();
    expectNotOpen("after close");
    // Only the write between open and close was recorded; the two refused ones left nothing in the
    // device log.
    EXPECT_EQ(blocksStartingWith(deviceLog("out.avi"), "record").size(), 1u);
}

}  // namespace
