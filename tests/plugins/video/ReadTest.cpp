// vmm_videodevice reading: frames of small files made by ffmpeg, compared with
// ffmpeg's own decode; init results against ffprobe; bad files end cleanly.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "VideoTestSupport.hpp"

namespace {

using videotest::quote;

struct ReadCase {
    const char* name;
    const char* file;
    const char* encode;    // ffmpeg output options
    const char* encoder;   // needed encoder
    std::size_t width;
    std::size_t height;
    std::size_t frames;
    const char* reference;  // pixel format of ffmpeg's decode to compare with
    std::size_t bands;
    VideoDataType type;
    int tolerance;  // largest difference allowed per element; 0: bit for bit
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Every source must match ffmpeg's decode bit for bit. 8-bit YUV sources are
// compared with ffmpeg's conversion to packed RGB, the scaler path we take;
// deeper ones with its planar RGB.
const ReadCase READ_CASES[] = {
    {"Ffv1RgbOddSize", "rgb.mkv", "-c:v ffv1 -pix_fmt bgr0", "ffv1", 33, 25, 7, "rgb24", 3, VIDEO_UINT8, 0},
    {"RawBgrAviBottomUp", "raw.avi", "-c:v rawvideo -pix_fmt bgr24", "rawvideo", 32, 18, 5, "rgb24", 3, VIDEO_UINT8, 0},
    {"Ffv1Gray", "gray.mkv", "-c:v ffv1 -pix_fmt gray", "ffv1", 17, 9, 4, "gray", 1, VIDEO_UINT8, 0},
    {"Ffv1Gray16", "gray16.mkv", "-c:v ffv1 -pix_fmt gray16le", "ffv1", 16, 12, 3, "gray16le", 1, VIDEO_UINT16, 0},
    {"Ffv1Rgb48", "rgb48.mkv", "-c:v ffv1 -pix_fmt gbrp16le", "ffv1", 20, 10, 3, "rgb48le", 3, VIDEO_UINT16, 0},
    {"Mj2Lossless", "lossless.mj2", "-c:v libopenjpeg -numresolution 3 -f mov -brand mjp2", "libopenjpeg", 24, 16, 4,
     "rgb24", 3, VIDEO_UINT8, 0},
    {"Ffv1Yuv420", "yuv.mkv", "-c:v ffv1 -pix_fmt yuv420p", "ffv1", 34, 26, 5, "rgb24", 3, VIDEO_UINT8, 0},
    {"H264Mp4", "h264.mp4", "-c:v libx264 -pix_fmt yuv420p -g 4 -bf 2", "libx264", 64, 48, 12, "rgb24", 3, VIDEO_UINT8, 0},
    {"MotionJpegAvi", "mjpeg.avi", "-c:v mjpeg -q:v 3", "mjpeg", 40, 30, 6, "rgb24", 3, VIDEO_UINT8, 0},
    // Taller than the scaler's bands of rows, with a short last band of odd height.
    {"Ffv1Yuv420Tall", "yuvtall.mkv", "-c:v ffv1 -pix_fmt yuv420p", "ffv1", 45, 157, 3, "rgb24", 3, VIDEO_UINT8, 0},
    // Converted in slices of rows: a short last slice, 4:2:2 and full-range
    // sources, and a frame large enough to be cut between threads.
    {"Ffv1Yuv420Slices", "yuvslices.mkv", "-c:v ffv1 -pix_fmt yuv420p", "ffv1", 50, 86, 3, "rgb24", 3, VIDEO_UINT8, 0},
    {"Ffv1Yuv422Slices", "yuv422.mkv", "-c:v ffv1 -pix_fmt yuv422p", "ffv1", 36, 70, 3, "rgb24", 3, VIDEO_UINT8, 0},
    {"MotionJpegSlices", "mjpegslices.avi", "-c:v mjpeg -q:v 3 -pix_fmt yuvj422p", "mjpeg", 48, 100, 3, "rgb24", 3,
     VIDEO_UINT8, 0},
    {"Ffv1Yuv420Parts", "yuvparts.mkv", "-c:v ffv1 -pix_fmt yuv420p", "ffv1", 720, 410, 2, "rgb24", 3, VIDEO_UINT8, 0},
    // 4:2:0 with even sides is converted on its transposed planes, a strip of
    // columns at a time: a last strip of two columns (one of chroma), full
    // range; an odd side takes the rows or the whole frame instead.
    {"MotionJpeg420Columns", "mjpeg420.avi", "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p", "mjpeg", 98, 66, 3, "rgb24", 3,
     VIDEO_UINT8, 0},
    {"Ffv1Yuv420OddWidth", "yuvoddw.mkv", "-c:v ffv1 -pix_fmt yuv420p", "ffv1", 45, 32, 3, "rgb24", 3, VIDEO_UINT8, 0},
    {"Ffv1Yuv420OddHeight", "yuvoddh.mkv", "-c:v ffv1 -pix_fmt yuv420p", "ffv1", 46, 31, 3, "rgb24", 3, VIDEO_UINT8, 0},
    {"Ffv1Yuv444", "yuv444.mkv", "-c:v ffv1 -pix_fmt yuv444p", "ffv1", 40, 30, 3, "rgb24", 3, VIDEO_UINT8, 0},
    {"Ffv1Yuv422Deep", "yuvdeep.mkv", "-c:v ffv1 -pix_fmt yuv422p10le", "ffv1", 38, 131, 3, "rgb48le", 3, VIDEO_UINT16, 0},
    {"VariableFrameRate", "vfr.mkv", "-vf setpts='if(lt(N\\,4)\\,N\\,N*3)/10/TB' -fps_mode vfr -c:v ffv1 -pix_fmt bgr0",
     "ffv1", 32, 24, 9, "rgb24", 3, VIDEO_UINT8, 0},
};

std::string makeMedia(const ReadCase& c) {
    const std::string path = videotest::tempPath(c.file);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    if (!std::filesystem::exists(path))
        videotest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + ":rate=10 -frames:v " +
                       std::to_string(c.frames) + " " + c.encode + " " + quote(path));
    return path;
}

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, DeliversEveryFrameAsFfmpegDecodesIt) {
    const ReadCase& c = GetParam();
    if (!videotest::ffmpegHasEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder << " encoder";
    const std::string file = makeMedia(c);
    ASSERT_TRUE(std::filesystem::exists(file)) << "ffmpeg could not make " << file;

    videotest::Results results;
    const videotest::ReadOutcome outcome = videotest::readAll(file, false, &results);
    ASSERT_TRUE(outcome.initOk && outcome.openOk && outcome.produceOk) << outcome.error;
    ASSERT_EQ(outcome.frames.size(), c.frames);

    const auto reference = videotest::referenceFrames(file, c.reference, c.width, c.height);
    ASSERT_EQ(reference.size(), c.frames);
    for (std::size_t k = 0; k < c.frames; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const videotest::Frame& got = outcome.frames[k];
        ASSERT_EQ(got.height, c.height);
        ASSERT_EQ(got.width, c.width);
        ASSERT_EQ(got.bands, c.bands);
        ASSERT_EQ(got.type, c.type);
        ASSERT_EQ(got.data.size(), reference[k].data.size());
        if (c.tolerance == 0) {
            ASSERT_TRUE(got.data == reference[k].data) << "not bit for bit";
        } else {
            int worst = 0;
            for (std::size_t i = 0; i < got.data.size(); ++i)
                worst = std::max(worst, std::abs(int(got.data[i]) - int(reference[k].data[i])));
            ASSERT_LE(worst, c.tolerance);
        }
    }

    // Init results agree with ffprobe.
    auto probed = videotest::probe(file);
    EXPECT_EQ(results.get<double>("Width"), double(c.width));
    EXPECT_EQ(results.get<double>("Height"), double(c.height));
    EXPECT_EQ(results.get<double>("Bands"), double(c.bands));
    EXPECT_EQ(results.get<std::u16string>("DataType"), c.type == VIDEO_UINT16 ? u"uint16" : u"uint8");
    EXPECT_EQ(results.get<double>("NumberOfFrames"), std::stod(probed["nb_read_frames"]));
    EXPECT_EQ(results.get<bool>("NumberOfFramesExact"), true);
    const std::string codec = probed["codec_name"];
    EXPECT_EQ(results.get<std::u16string>("Codec"), std::u16string(codec.begin(), codec.end()));
    const std::string container = probed["format_name"];
    EXPECT_EQ(results.get<std::u16string>("FileFormat"), std::u16string(container.begin(), container.end()));
    ASSERT_TRUE(results.get<double>("FrameRate").has_value());
    ASSERT_TRUE(results.get<double>("Duration").has_value());
    EXPECT_GT(*results.get<double>("Duration"), 0);
    if (std::string(c.name) != "VariableFrameRate") {
        const std::string rate = probed["r_frame_rate"];
        const double probedRate = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
        EXPECT_NEAR(*results.get<double>("FrameRate"), probedRate, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadTest, ::testing::ValuesIn(READ_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

const ReadCase& caseNamed(const std::string& name) {
    for (const ReadCase& c : READ_CASES)
        if (name == c.name) return c;
    throw std::runtime_error("no case " + name);
}

TEST(ReadBehaviourTest, OpenAgainStartsFromTheFirstFrame) {
    const ReadCase& c = caseNamed("H264Mp4");
    if (!videotest::ffmpegHasEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    const std::string file = makeMedia(c);
    auto device = videotest::makeDevice();
    auto converter = videotest::makeConverter();
    videotest::Options init;
    init.set("Filename", std::u16string(file.begin(), file.end()));
    videotest::Results results;
    ASSERT_TRUE(device->init(pellorplugin::Direction::Read, init.map(), results.map)) << device->errorIdentifier();
    std::vector<videotest::Frame> firstPass, secondPass;
    for (auto* pass : {&firstPass, &secondPass}) {
        ASSERT_TRUE(device->open(videotest::Options().map())) << device->errorIdentifier();
        // The first pass stops early; the second must start over and run to the end.
        const std::size_t limit = pass == &firstPass ? 3 : 1000;
        for (std::size_t i = 0; i < limit; ++i) {
            pellorplugin::Record* record = nullptr;
            std::size_t units = 0;
            ASSERT_TRUE(device->produce(1, record, units)) << device->errorIdentifier();
            if (record == nullptr) break;
            pass->push_back(videotest::copyRecord(*record));
            converter->release(record);
        }
        ASSERT_TRUE(device->close());
    }
    ASSERT_EQ(firstPass.size(), 3u);
    ASSERT_EQ(secondPass.size(), c.frames);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(firstPass[k].data == secondPass[k].data) << "frame " << k;
}

// Readers side by side share the process's threads and frames in flight;
// each still gets ffmpeg's frames. Planes this large are cut into bands on
// the shared threads from inside each frame's conversion.
TEST(ReadBehaviourTest, ReadersSideBySideEachGetFfmpegsFrames) {
    if (!videotest::ffmpegHasEncoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    const std::string file = videotest::tempPath("side-by-side.mp4");
    ASSERT_TRUE(videotest::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=10 -frames:v 6 "
                               "-c:v libx264 -pix_fmt yuv420p -g 3 -bf 1 " + quote(file)));
    const std::vector<videotest::Frame> reference = videotest::referenceFrames(file, "rgb24", 640, 480);
    ASSERT_EQ(reference.size(), 6u);
    std::vector<videotest::ReadOutcome> outcomes(6);
    std::vector<std::thread> readers;
    for (auto& outcome : outcomes) readers.emplace_back([&file, &outcome] { outcome = videotest::readAll(file); });
    for (std::thread& reader : readers) reader.join();
    for (std::size_t r = 0; r < outcomes.size(); ++r) {
        SCOPED_TRACE("reader " + std::to_string(r));
        EXPECT_TRUE(outcomes[r].produceOk) << outcomes[r].error;
        ASSERT_EQ(outcomes[r].frames.size(), reference.size());
        for (std::size_t k = 0; k < reference.size(); ++k)
            EXPECT_TRUE(outcomes[r].frames[k].data == reference[k].data) << "frame " << k;
    }
}

TEST(ReadBehaviourTest, HardwareRequestFallsBackToTheSameFrames) {
    const ReadCase& c = caseNamed("H264Mp4");
    if (!videotest::ffmpegHasEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    const std::string file = makeMedia(c);
    const auto software = videotest::readAll(file, false);
    const auto hardware = videotest::readAll(file, true);
    ASSERT_TRUE(hardware.initOk && hardware.openOk && hardware.produceOk) << hardware.error;
    ASSERT_EQ(hardware.frames.size(), software.frames.size());
    // A hardware decoder may round differently; without one the frames are the software ones.
    for (std::size_t k = 0; k < software.frames.size(); ++k)
        EXPECT_GE(videotest::psnr(hardware.frames[k].data, software.frames[k].data), 40) << "frame " << k;
}

std::string writeBytes(const std::string& name, const std::string& bytes) {
    const std::string path = videotest::tempPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct BadCase {
    const char* name;
    std::string (*make)();
    const char* error;  ///< the identifier expected at init; null: the frames that survive, then a clean end
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

const BadCase BAD_CASES[] = {
    {"NotMedia", [] { return writeBytes("text.mp4", std::string(4000, 'x') + "this is not a video"); },
     "vmm:videodevice:couldNotOpenFile"},
    {"Empty", [] { return writeBytes("empty.avi", ""); }, "vmm:videodevice:couldNotOpenFile"},
    {"Missing", [] { return videotest::tempPath("no-such-file.mkv"); }, "vmm:videodevice:couldNotOpenFile"},
    {"AudioOnly",
     [] {
         const std::string path = videotest::tempPath("sound.wav");
         videotest::run("ffmpeg -v error -y -f lavfi -i sine=duration=0.2 " + quote(path));
         return path;
     },
     "vmm:videodevice:couldNotInitFile"},
    {"Mp4WithoutIndex",
     [] {
         // Cut before the index at the end: FFmpeg cannot open it.
         const std::string path = makeMedia(caseNamed("H264Mp4"));
         const std::string bytes = fileBytes(path);
         return writeBytes("cut.mp4", bytes.substr(0, bytes.size() / 2));
     },
     "vmm:videodevice:couldNotOpenFile"},
    {"HeaderClaimsAHugeFrame",
     // FFmpeg accepts 40000 x 8; our cap on a side refuses it before anything is allocated.
     [] { return writeBytes("wide.y4m", "YUV4MPEG2 W40000 H8 F25:1 Ip A1:1 C420jpeg\nFRAME\nabcdefgh"); },
     "vmm:videodevice:couldNotInitFile"},
    {"HeaderSizeFfmpegRefuses",
     [] { return writeBytes("huge.y4m", "YUV4MPEG2 W100000 H90000 F25:1 Ip A1:1 C420jpeg\nFRAME\nabcdefgh"); },
     "vmm:videodevice:couldNotOpenFile"},
    {"TruncatedMkv",
     [] {
         const std::string path = makeMedia(caseNamed("Ffv1RgbOddSize"));
         const std::string bytes = fileBytes(path);
         return writeBytes("cut.mkv", bytes.substr(0, bytes.size() * 2 / 3));
     },
     nullptr},
    {"GarbageInTheMiddle",
     [] {
         const std::string path = makeMedia(caseNamed("MotionJpegAvi"));
         std::string bytes = fileBytes(path);
         for (std::size_t i = bytes.size() / 3; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(i * 31);
         return writeBytes("damaged.avi", bytes);
     },
     nullptr},
};

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, ReportsAnErrorOrEndsCleanly) {
    const BadCase& c = GetParam();
    const std::string file = c.make();
    const auto outcome = videotest::readAll(file);
    if (c.error != nullptr) {
        EXPECT_FALSE(outcome.initOk);
        EXPECT_EQ(outcome.error, c.error);
        return;
    }
    // The frames before the damage are delivered whole; then the stream ends without an error.
    ASSERT_TRUE(outcome.initOk && outcome.openOk && outcome.produceOk) << outcome.error;
    EXPECT_GE(outcome.frames.size(), 1u);
    for (const auto& frame : outcome.frames) EXPECT_EQ(frame.data.size(), frame.height * frame.width * frame.bands);
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputTest, ::testing::ValuesIn(BAD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadOptionTest, FileNameMustBeValidTextUnderItsKey) {
    auto device = videotest::makeDevice();
    videotest::Results results;
    videotest::Options none;
    EXPECT_FALSE(device->init(pellorplugin::Direction::Read, none.map(), results.map));
    EXPECT_STREQ(device->errorIdentifier(), "vmm:videodevice:invalidFileName");

    videotest::Options number;
    number.set("Filename", 3.0);
    EXPECT_FALSE(device->init(pellorplugin::Direction::Read, number.map(), results.map));
    EXPECT_STREQ(device->errorIdentifier(), "vmm:videodevice:invalidFileName");

    videotest::Options misspelt;
    misspelt.set("FileName", std::u16string(u"/tmp/a.avi"));
    EXPECT_FALSE(device->init(pellorplugin::Direction::Read, misspelt.map(), results.map));
    EXPECT_STREQ(device->errorIdentifier(), "vmm:videodevice:unexpectedError") << "unknown keys are refused";

    videotest::Options loneSurrogate;
    loneSurrogate.set("Filename", std::u16string(u"/tmp/a") + char16_t(0xD800) + u".avi");
    EXPECT_FALSE(device->init(pellorplugin::Direction::Read, loneSurrogate.map(), results.map));
    EXPECT_STREQ(device->errorIdentifier(), "vmm:videodevice:invalidCharInFileName");
}

}  // namespace
