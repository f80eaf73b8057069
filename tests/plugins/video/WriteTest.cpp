// vmm_videodevice writing, through vmm_videofilter as a writer's channel does:
// every format, checked with ffprobe and with ffmpeg's decode, and read back
// through our own device.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "VideoTestSupport.hpp"

namespace {

using videotest::quote;

// Each test here writes a small video with known content and then checks the result from outside
// the writer. Most go through writeAll, whose return value is either empty or the identifier of
// the first failure, so success and refusal are tested with the same call. The parameterised
// suites take their rows from the tables beside them, and a case whose encoder the local ffmpeg
// lacks is skipped, not failed. Two tests drive the device directly, in the order init, open,
// consume, close, to reach states a whole write job does not show. Output goes to one shared
// temporary folder, so file names must not clash between tests.
struct WriteCase {
    const char* name;
    const char* file;
    const char16_t* fileFormat;
    const char* encoder;
    std::size_t width;
    std::size_t height;
    // 1 selects the single-plane fourcc; every other value is written as three planes.
    std::size_t bands;
    VideoDataType type;
    bool lossy;
    // The rate as a caller would type it. The field below holds the exact fraction expected in the
    // file, so 29.97 here goes with 30000/1001 there.
    double frameRate;
    const char* rate;       // as ffprobe reads it back
    const char* codec;
    const char* reference;  // ffmpeg's decode compared with
    double minPsnr;         // 0: bit for bit
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Lossy formats at their default quality must reach 35 dB PSNR on this smooth
// pattern. Their 4:2:0 files are measured through ffmpeg's decode to planar
// RGB, whose scaler path interpolates chroma; its packed RGB path, which our
// reader takes for speed, samples chroma more coarsely and costs about a
// decibel on its own. Our reader must equal that packed decode bit for bit.
const WriteCase WRITE_CASES[] = {
    {"AviRgb", "rgb.avi", u"", "rawvideo", 24, 16, 3, VIDEO_UINT8, false, 25, "25/1", "rawvideo", "rgb24", 0},
    {"AviGrayNtsc", "gray.avi", u"", "rawvideo", 17, 11, 1, VIDEO_UINT8, false, 29.97, "30000/1001", "rawvideo", "gray", 0},
    {"AviMotionJpeg", "mjpeg.avi", u"MotionJpeg", "mjpeg", 32, 24, 3, VIDEO_UINT8, false, 30, "30/1", "mjpeg", "gbrp", 35},
    {"Mp4H264Ntsc", "h264.mp4", u"", "libx264", 48, 32, 3, VIDEO_UINT8, false, 29.97, "30000/1001", "h264", "gbrp", 35},
    {"M4vH264Film", "h264.m4v", u"", "libx264", 32, 32, 3, VIDEO_UINT8, false, 23.976, "24000/1001", "h264", "gbrp", 35},
    {"Mj2Lossless8", "lossless8.mj2", u"", "libopenjpeg", 20, 14, 3, VIDEO_UINT8, false, 24, "24/1", "jpeg2000", "rgb24", 0},
    {"Mj2Lossless16", "lossless16.mj2", u"", "libopenjpeg", 20, 14, 3, VIDEO_UINT16, false, 24, "24/1", "jpeg2000", "rgb48le", 0},
    {"Mj2LosslessGray16", "gray16.mj2", u"", "libopenjpeg", 15, 9, 1, VIDEO_UINT16, false, 10, "10/1", "jpeg2000", "gray16le", 0},
    {"Mj2Lossy", "lossy.mj2", u"", "libopenjpeg", 96, 64, 3, VIDEO_UINT8, true, 59.94, "60000/1001", "jpeg2000", "rgb24", 35},
};
// Frames written per format case; the compression ratio test hides this with its own, smaller
// constant.
constexpr std::size_t FRAMES = 6;

class WriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteTest, FileHoldsEveryFrameAtTheExactRate) {
    const WriteCase& c = GetParam();
    if (!videotest::ffmpegHasEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder << " encoder";
    videotest::WriteJob job;
    job.file = videotest::tempPath(c.file);
    job.fileFormat = c.fileFormat;
    job.frameRate = c.frameRate;
    job.lossy = c.lossy;
    job.width = c.width;
    job.height = c.height;
    job.type = c.type;
    job.fourcc = c.bands == 1 ? FOURCC_RAW_1_PLANE : FOURCC_RAW_3_PLANES;
    job.frames = videotest::patternFrames(FRAMES, c.height, c.width, c.bands, c.type);
    // An assertion, because everything below needs a complete file.
    ASSERT_EQ(videotest::writeAll(job), "");

    // Not const, because operator[] inserts an empty string for a field ffprobe did not report,
    // which then fails the comparison instead of throwing.
    auto probed = videotest::probe(job.file);
    EXPECT_EQ(probed["codec_name"], c.codec);
    EXPECT_EQ(probed["width"], std::to_string(c.width));
    EXPECT_EQ(probed["height"], std::to_string(c.height));
    EXPECT_EQ(probed["nb_read_frames"], std::to_string(FRAMES));
    // Compared as text, so a merely close fraction fails: 2997/100 is not accepted for 30000/1001.
    // Both the nominal and the average rate must match, which also catches uneven timestamps.
    EXPECT_EQ(probed["r_frame_rate"], c.rate);
    EXPECT_EQ(probed["avg_frame_rate"], c.rate);

    const auto decoded = videotest::referenceFrames(job.file, c.reference, c.width, c.height);
    ASSERT_EQ(decoded.size(), FRAMES);
    // The decode our reader is held to. For bit-exact cases it is the same format as the reference
    // above; for lossy ones it is packed RGB even where the PSNR is measured on gbrp.
    const auto packed = videotest::referenceFrames(job.file, c.minPsnr == 0 ? c.reference : "rgb24", c.width, c.height);
    ASSERT_EQ(packed.size(), FRAMES);
    const auto ours = videotest::readAll(job.file);
    ASSERT_TRUE(ours.initOk && ours.openOk && ours.produceOk) << ours.error;
    ASSERT_EQ(ours.frames.size(), FRAMES);
    for (std::size_t k = 0; k < FRAMES; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const std::vector<unsigned char> written = videotest::joinPlanes(job.frames[k]);
        // Must stop the test on a mismatch, since psnr expects buffers of equal size.
        ASSERT_EQ(decoded[k].data.size(), written.size());
        // Bit-exact formats compare both decodes with the written bytes. Lossy ones need two
        // separate checks: ffmpeg's decode must be close enough to the input, and our reader must
        // agree with ffmpeg, whatever the codec lost.
        if (c.minPsnr == 0) {
            EXPECT_TRUE(decoded[k].data == written) << "ffmpeg's decode differs";
            EXPECT_TRUE(ours.frames[k].data == written) << "our reader's frame differs";
            EXPECT_EQ(ours.frames[k].type, c.type);
        } else {
            EXPECT_GE(videotest::psnr(decoded[k].data, written), c.minPsnr);
            EXPECT_TRUE(ours.frames[k].data == packed[k].data) << "our reader's frame differs from ffmpeg's decode";
        }
    }
}

// The case name becomes the test's suffix, so it must be unique in the table and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Formats, WriteTest, ::testing::ValuesIn(WRITE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// H.264 in 4:2:0 shares each chroma sample among 2 x 2 pixels, so the 33 x 25 picture is stored as
// 34 x 26.
TEST(WriteBehaviourTest, OddSizedMp4IsPaddedWithBlack) {
    if (!videotest::ffmpegHasEncoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    videotest::WriteJob job;
    job.file = videotest::tempPath("odd.mp4");
    job.width = 33;
    job.height = 25;
    job.frames = videotest::patternFrames(3, job.height, job.width, 3, VIDEO_UINT8);
    ASSERT_EQ(videotest::writeAll(job), "");
    auto probed = videotest::probe(job.file);
    EXPECT_EQ(probed["width"], "34");
    EXPECT_EQ(probed["height"], "26");
    EXPECT_EQ(probed["nb_read_frames"], "3");
    // The added row and column are black: their luma, up to the codec's error
    // (chroma is shared with the picture's last row and column).
    const auto luma = videotest::referenceFrames(job.file, "gray", 34, 26);
    ASSERT_EQ(luma.size(), 3u);
    int brightest = 0;
    // Element (r, c) lies at r + height * c. The added column is c = 33, which starts at 26 * 33 =
    // 858; the added row is r = 25, one element at the end of each column. One bright pixel in
    // either is enough to fail.
    for (std::size_t r = 0; r < 26; ++r) brightest = std::max(brightest, int(luma[0].data[r + 26 * 33]));
    for (std::size_t c = 0; c < 34; ++c) brightest = std::max(brightest, int(luma[0].data[25 + 26 * c]));
    EXPECT_LE(brightest, 24);
}

TEST(WriteBehaviourTest, FloatingPointFramesBecomeSixteenBitLossyMj2) {
    // A lossy-capable writer sends "int16" for double frames; the device stores them unsigned.
    if (!videotest::ffmpegHasEncoder("libopenjpeg")) GTEST_SKIP() << "ffmpeg has no libopenjpeg encoder";
    // Large enough that the rate budget is not spent on headers.
    constexpr std::size_t N = 64;
    videotest::WriteJob job;
    job.file = videotest::tempPath("double.mj2");
    job.width = N;
    job.height = N;
    job.type = VIDEO_DOUBLE;
    // Set by hand, as the job's default is "invalid"; the frames themselves stay double.
    job.outputDataType = u"int16";
    job.lossy = true;
    job.compressionRatio = 4;
    std::vector<std::vector<unsigned char>> planes(3, std::vector<unsigned char>(N * N * sizeof(double)));
    // Planes are stored column by column, so i % N is the row and i / N the column: i = 65 with N
    // = 64 is row 1, column 1.
    for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t i = 0; i < N * N; ++i) {
            const double value = videotest::pattern(i % N, i / N, b, 0);
            // Copied as bytes because the plane is a byte vector, which must not be written
            // through a double pointer.
            std::memcpy(planes[b].data() + i * sizeof(double), &value, sizeof value);
        }
    job.frames = {planes, planes};
    ASSERT_EQ(videotest::writeAll(job), "");
    const auto probed = videotest::probe(job.file);
    EXPECT_EQ(probed.at("nb_read_frames"), "2");
    EXPECT_EQ(probed.at("pix_fmt"), "rgb48le");
    const auto decoded = videotest::referenceFrames(job.file, "rgb48le", N, N);
    ASSERT_EQ(decoded.size(), 2u);
    double worst = 0;
    for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t i = 0; i < N * N; ++i) {
            // Byte offset of a 16-bit element: whole bands of N * N elements come first, then i.
            // Band 1 starts at 4096 * 2 = 8192.
            const std::size_t at = (i + N * N * b) * 2;
            // rgb48le puts the low byte first, and the shift binds tighter than the or: bytes
            // 0x34, 0x12 give 0x1234 = 4660, or about 0.071 of full scale.
            const double got = (decoded[0].data[at] | decoded[0].data[at + 1] << 8) / 65535.0;
            worst = std::max(worst, std::fabs(got - videotest::pattern(i % N, i / N, b, 0)));
        }
    // 0.02 of full scale is about 1311 of the 65535 steps. That leaves room for compression loss,
    // while a wrong offset or sign in the int16 conversion would go far beyond it.
    EXPECT_LT(worst, 0.02) << "intensities survive the int16 detour";
}

struct WriteErrorCase {
    const char* name;
    std::string file;
    double frameRate;
    std::size_t width;
    const char* error;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const WriteErrorCase& c, std::ostream* os) { *os << c.name; }

class WriteErrorTest : public ::testing::TestWithParam<WriteErrorCase> {};

TEST_P(WriteErrorTest, ReportsTheVideoErrorKey) {
    const WriteErrorCase& c = GetParam();
    // Only the oversized case is this wide, and it needs the real encoder to refuse it. The bad
    // frame rates for mp4 and mj2 run without an encoder check, so their error must not depend on
    // one being present.
    if (c.width > 10000 && !videotest::ffmpegHasEncoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    videotest::WriteJob job;
    // A leading slash keeps the path as given, which lets a case name a folder that does not
    // exist. front() requires a non-empty name.
    job.file = c.file.front() == '/' ? c.file : videotest::tempPath(c.file);
    job.frameRate = c.frameRate;
    job.width = c.width;
    job.height = 2;
    job.frames = videotest::patternFrames(2, job.height, job.width, 3, VIDEO_UINT8);
    EXPECT_EQ(videotest::writeAll(job), c.error);
}

// NaN has its own row because it compares false with everything, so a plain "rate <= 0" test would
// let it through. The width 16386 is even, so padding plays no part in that refusal.
const WriteErrorCase WRITE_ERROR_CASES[] = {
    {"ZeroFrameRate", "zero.avi", 0, 8, "vmm:videodevice:invalidFrameRate"},
    {"NegativeFrameRate", "negative.mp4", -25, 8, "vmm:videodevice:invalidFrameRate"},
    {"NotANumberFrameRate", "nan.mj2", std::nan(""), 8, "vmm:videodevice:invalidFrameRate"},
    {"MissingFolder", "/nonexistent-folder-of-vmm/x.avi", 25, 8, "vmm:videodevice:couldNotOpenFile"},
    {"UnknownExtension", "clip.xyz", 25, 8, "vmm:videodevice:couldNotInitFile"},
    {"EncoderRefusesTheSize", "wide.mp4", 25, 16386, "vmm:videodevice:invalidInputs"},
};
INSTANTIATE_TEST_SUITE_P(Errors, WriteErrorTest, ::testing::ValuesIn(WRITE_ERROR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct QualityCase {
    const char* name;
    const char* file;
    const char16_t* fileFormat;
    const char* encoder;
};
// Found by argument-dependent lookup, so it has to stay in the namespace of QualityCase.
void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.name; }

class QualityTest : public ::testing::TestWithParam<QualityCase> {};

TEST_P(QualityTest, HigherQualityKeepsMoreOfThePicture) {
    const QualityCase& c = GetParam();
    if (!videotest::ffmpegHasEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder << " encoder";
    double psnrAt[2] = {0, 0};
    const double qualities[2] = {15, 95};
    for (int i = 0; i < 2; ++i) {
        videotest::WriteJob job;
        // The index prefix keeps the two files apart, as in 0q.avi and 1q.avi.
        job.file = videotest::tempPath(std::to_string(i) + c.file);
        job.fileFormat = c.fileFormat;
        job.quality = qualities[i];
        job.width = 48;
        job.height = 32;
        job.frames = videotest::patternFrames(2, 32, 48, 3, VIDEO_UINT8);
        ASSERT_EQ(videotest::writeAll(job), "");
        const auto decoded = videotest::referenceFrames(job.file, "rgb24", 48, 32);
        ASSERT_EQ(decoded.size(), 2u);
        psnrAt[i] = videotest::psnr(decoded[0].data, videotest::joinPlanes(job.frames[0]));
    }
    // 3 dB means about half the mean squared error, so a quality setting that is ignored, or
    // barely acts, fails. Both files go through the same decode, whose own loss therefore weighs
    // on both figures.
    EXPECT_GT(psnrAt[1], psnrAt[0] + 3) << "quality 15: " << psnrAt[0] << " dB, quality 95: " << psnrAt[1] << " dB";
}

const QualityCase QUALITY_CASES[] = {
    {"MotionJpeg", "q.avi", u"MotionJpeg", "mjpeg"},
    {"H264", "q.mp4", u"", "libx264"},
};
INSTANTIATE_TEST_SUITE_P(Formats, QualityTest, ::testing::ValuesIn(QUALITY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteBehaviourTest, Mj2CompressionRatioSetsTheSize) {
    if (!videotest::ffmpegHasEncoder("libopenjpeg")) GTEST_SKIP() << "ffmpeg has no libopenjpeg encoder";
    constexpr std::size_t W = 128, H = 96, FRAMES = 2;
    std::uintmax_t sizes[2] = {0, 0};
    const double ratios[2] = {4, 16};
    for (int i = 0; i < 2; ++i) {
        videotest::WriteJob job;
        job.file = videotest::tempPath("ratio" + std::to_string(i) + ".mj2");
        job.lossy = true;
        job.compressionRatio = ratios[i];
        job.width = W;
        job.height = H;
        // Noise, so that the rate and not the picture's smoothness sets the size.
        job.frames = videotest::patternFrames(FRAMES, H, W, 3, VIDEO_UINT8);
        // Seeded anew for each ratio, so both files hold the same noise and differ only in the
        // rate. The generator relies on unsigned wrap-around and takes the top byte, because the
        // low bits of such a sequence repeat after short periods.
        std::uint32_t state = 12345;
        for (auto& frame : job.frames)
            for (auto& plane : frame)
                for (auto& element : plane) element = static_cast<unsigned char>((state = state * 1664525u + 1013904223u) >> 24);
        ASSERT_EQ(videotest::writeAll(job), "");
        sizes[i] = std::filesystem::file_size(job.file);
        // Within a factor of two of raw size over ratio, container and headers included.
        const double target = double(W * H * 3 * FRAMES) / ratios[i];
        // The raw video is 128 * 96 * 3 * 2 = 73728 bytes, so the targets are 18432 and 4608. The
        // accepted ranges, 9216 to 36864 and 2304 to 9216, meet but do not overlap.
        EXPECT_LT(double(sizes[i]), 2 * target) << "ratio " << ratios[i];
        EXPECT_GT(double(sizes[i]), target / 2) << "ratio " << ratios[i];
    }
    EXPECT_LT(sizes[1], sizes[0]);
}

TEST(WriteBehaviourTest, FileNamesBeyondAsciiArriveAsUtf16) {
    videotest::WriteJob job;
    job.file = videotest::tempPath("vid\u00e9o \u6620\u50cf.avi");
    job.width = 6;
    job.height = 4;
    job.frames = videotest::patternFrames(2, 4, 6, 3, VIDEO_UINT8);
    ASSERT_EQ(videotest::writeAll(job), "");
    // u8path reads the name as UTF-8, so the file must exist under exactly this name and not under
    // a mangled one that our own reader might also find.
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::u8path(job.file)));
    const auto ours = videotest::readAll(job.file);
    ASSERT_TRUE(ours.initOk) << ours.error;
    ASSERT_EQ(ours.frames.size(), 2u);
    EXPECT_TRUE(ours.frames[1].data == videotest::joinPlanes(job.frames[1]));
}

TEST(WriteBehaviourTest, FrameOfAnotherSizeIsRefused) {
    auto device = videotest::makeDevice();
    const std::string path = videotest::tempPath("resize.avi");
    videotest::Options init;
    // Widens char by char, which is right only while the temporary path is plain ASCII.
    init.set("OutputFileName", std::u16string(path.begin(), path.end()));
    videotest::Results results;
    ASSERT_TRUE(device->init(pellorplugin::Direction::Write, init.map(), results.map));
    videotest::Options open;
    open.set("FrameRate", 10.0);
    ASSERT_TRUE(device->open(open.map())) << device->errorIdentifier();
    std::vector<unsigned char> pixels(3 * 8 * 8, 90);
    // The braces matter: the dimensions must arrive as std::size_t, while a bare 8 would be an
    // int.
    pellorplugin::Record first{pixels.data(), std::size_t{8}, std::size_t{8}, std::size_t{3}, VIDEO_UINT8};
    EXPECT_TRUE(device->consume(first, 1)) << device->errorIdentifier();
    // Needs only 96 of the 192 bytes, so the shared buffer still covers it.
    pellorplugin::Record smaller{pixels.data(), std::size_t{4}, std::size_t{8}, std::size_t{3}, VIDEO_UINT8};
    EXPECT_FALSE(device->consume(smaller, 1));
    EXPECT_STREQ(device->errorIdentifier(), "vmm:videodevice:couldNotWriteFrame");
    // The same dimensions as the accepted first frame, but as doubles: the types alone must cause
    // the refusal.
    pellorplugin::Record wrongTypes{pixels.data(), 8.0, 8.0, 3.0, VIDEO_UINT8};
    EXPECT_FALSE(device->consume(wrongTypes, 1));
    device->close();
}

// /dev/full can be opened, but writing to it fails for lack of space, so the error has to come
// from writing and not from opening the file.
TEST(WriteBehaviourTest, FullDiskIsAReportedError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    const std::string link = videotest::tempPath("full.avi");
    // create_symlink throws if the name is taken. remove deletes the link itself, not its target,
    // and does nothing when there is none.
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/full", link);
    videotest::WriteJob job;
    job.file = link;
    job.width = 64;
    job.height = 64;
    job.frames = videotest::patternFrames(4, 64, 64, 3, VIDEO_UINT8);
    EXPECT_EQ(videotest::writeAll(job), "vmm:videodevice:couldNotWriteFrame");
}

TEST(WriteBehaviourTest, ReopenedWriterMakesAFreshFile) {
    videotest::WriteJob job;
    job.file = videotest::tempPath("again.avi");
    job.width = 8;
    job.height = 6;
    job.frames = videotest::patternFrames(5, 6, 8, 3, VIDEO_UINT8);
    ASSERT_EQ(videotest::writeAll(job), "");
    // The second write is shorter on purpose: appending would give 7 frames, and leftovers of the
    // first file could show up as more than 2.
    job.frames.resize(2);
    ASSERT_EQ(videotest::writeAll(job), "");
    EXPECT_EQ(videotest::probe(job.file)["nb_read_frames"], "2");
}

TEST(WriteBehaviourTest, InitNamesTheFrameTypeItWants) {
    struct Expectation {
        const char* file;
        const char16_t* frameType;
    };
    // The upper-case extension checks that the choice of format ignores case.
    for (const Expectation& e : {Expectation{"a.avi", u"PackedRowBGR8"}, Expectation{"a.MP4", u"PlanarRow8"},
                                 Expectation{"a.m4v", u"PlanarRow8"}, Expectation{"a.mj2", u"PlanarRow"}}) {
        SCOPED_TRACE(e.file);
        auto device = videotest::makeDevice();
        const std::string path = videotest::tempPath(e.file);
        videotest::Options init;
        init.set("OutputFileName", std::u16string(path.begin(), path.end())).set("FileFormat", std::u16string());
        videotest::Results results;
        ASSERT_TRUE(device->init(pellorplugin::Direction::Write, init.map(), results.map)) << device->errorIdentifier();
        // An empty optional equals no value, so a missing result fails here as well as a wrong
        // one.
        EXPECT_EQ(results.get<std::u16string>("ExpectedFrameType"), std::u16string(e.frameType));
        EXPECT_TRUE(device->close()) << "closing a writer that never opened is harmless";
        // Neither init nor close may create the file. This holds only while no other test writes
        // these names into the shared folder.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

}  // namespace
