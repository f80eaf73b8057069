// A Windows host's video round trips through the DLL and the shipped video
// plug-ins with the FFmpeg of the Windows build: the lossless formats come
// back pixel for pixel; MPEG-4 writing, which needs an H.264 encoder that
// this FFmpeg lacks, fails with the library's own exception.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vennet/multimedia.hpp"

namespace {

using namespace vennet::multimedia;
namespace fs = std::filesystem;

// All three paths are string literals joined at compile time by macros from the build. The writers
// need all three plug-ins, the reader and getVideoProperties only the first two.
const std::string kDevice = VENNET_PLUGIN_DIR "/vmm_videodevice" VENNET_PLUGIN_SUFFIX;
const std::string kConverter = VENNET_PLUGIN_DIR "/vmm_videoconverter" VENNET_PLUGIN_SUFFIX;
const std::string kFilter = VENNET_PLUGIN_DIR "/vmm_videofilter" VENNET_PLUGIN_SUFFIX;

// A plane is 16 * 8 = 128 bytes and a frame 384. Width and height differ, so code that confuses
// rows with columns can't pass unnoticed.
constexpr std::size_t kWidth = 16;
constexpr std::size_t kHeight = 8;
constexpr std::size_t kBands = 3;
constexpr std::size_t kFrames = 4;

// Element (r, c) of band b in frame f; planes are stored column by column.
unsigned char pixel(std::size_t f, std::size_t b, std::size_t r, std::size_t c) {
    // A step to another frame, band, row or column changes the byte, so a swap of two frames or
    // two planes shows at every position. Example: pixel(3, 2, 7, 15) is 159 + 194 + 203 + 195 =
    // 751, and 751 % 256 = 239.
    return static_cast<unsigned char>((f * 53 + b * 97 + r * 29 + c * 13) % 256);
}

std::vector<unsigned char> plane(std::size_t f, std::size_t b) {
    std::vector<unsigned char> p(kWidth * kHeight);
    for (std::size_t c = 0; c < kWidth; ++c)
        for (std::size_t r = 0; r < kHeight; ++r) p[r + kHeight * c] = pixel(f, b, r, c);
    return p;
}

struct LosslessCase {
    const char* name;
    const char16_t* leaf;
    MMFileType fileType;
};

// The name becomes the suffix of the test's name, so it must be unique here and hold only letters,
// digits and underscores.
const LosslessCase kLossless[] = {
    {"UncompressedAvi", u"frames.avi", MMFILE_UNCOMPRESSED_AVI},
    {"LosslessMj2", u"frames.mj2", MMFILE_LOSSLESS_MJ2},
};

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Both names of a parameterized test contain a slash, as in Formats/LosslessVideo, which
        // would nest folders. The loop below turns each one into a dash, giving one flat folder
        // per test.
        std::string leaf = std::string("vennet-video-") + info->test_suite_name() + "-" + info->name();
        for (char& ch : leaf)
            if (ch == '/') ch = '-';
        dir_ = fs::temp_directory_path() / leaf;
        // A run that was killed may have left files behind; remove_all accepts a folder that
        // doesn't exist.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed deletion here instead of throwing, so
        // cleanup can't fail a test that passed.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // Both tests call this between constructing the writer and open(). The three-plane layout
    // matches the three pointers they hand to writeVideo().
    void configure(tmmfb2videowriter& writer, MMFileType type) {
        writer.setWidth(kWidth);
        writer.setHeight(kHeight);
        writer.setFrameRate(25.0);
        writer.setVideoDataType(VIDEO_UINT8);
        writer.setFourCC(FOURCC_RAW_3_PLANES);
        writer.setFileType(type);
    }
    fs::path dir_;
};

// WithParamInterface only adds GetParam(). TestWithParam would bring in a second ::testing::Test
// base next to the one from ScratchFolder.
class LosslessVideo : public ScratchFolder, public ::testing::WithParamInterface<LosslessCase> {};

TEST_P(LosslessVideo, FramesComeBackPixelForPixel) {
    const std::u16string file = (dir_ / fs::path(GetParam().leaf)).u16string();
    {
        // The inner scope closes and destroys the writer before anything below opens the same
        // file.
        tmmfb2videowriter writer(file, kDevice.c_str(), kConverter.c_str(), kFilter.c_str());
        configure(writer, GetParam().fileType);
        writer.open();
        for (std::size_t f = 0; f < kFrames; ++f) {
            const auto p1 = plane(f, 0), p2 = plane(f, 1), p3 = plane(f, 2);
            writer.writeVideo(p1.data(), p2.data(), p3.data());
        }
        writer.close();
    }

    const VideoProperties info = getVideoProperties(file, kDevice.c_str(), kConverter.c_str());
    // value_or turns a property that is absent into a plain mismatch, so the optional is never
    // read while empty.
    EXPECT_EQ(info.width.value_or(0), kWidth);
    EXPECT_EQ(info.height.value_or(0), kHeight);
    EXPECT_EQ(info.bands.value_or(0), kBands);
    // This one is an ASSERT because the frame buffer below counts one byte per element; with
    // another type its size would be wrong.
    ASSERT_EQ(info.dataType.value_or(VIDEO_INVALID), VIDEO_UINT8);

    fmmfb2videoreader reader(file, kDevice.c_str(), kConverter.c_str(), 0);
    reader.open();
    std::vector<unsigned char> frame(kWidth * kHeight * kBands);
    std::size_t read = 0;
    // The limit of five frames lets a surplus frame be noticed, yet stops a stream that never
    // reports its end.
    while (!reader.isEndOfStream() && read < kFrames + 1) {
        ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
        // Bands follow one another, each stored column by column. Band 1, row 2, column 3 lies at
        // 2 + 8 * (3 + 16) = 154, which is 128 bytes for band 0 plus 26 within the plane.
        for (std::size_t b = 0; b < kBands; ++b)
            for (std::size_t c = 0; c < kWidth; ++c)
                for (std::size_t r = 0; r < kHeight; ++r)
                    ASSERT_EQ(frame[r + kHeight * (c + kWidth * b)], pixel(read, b, r, c))
                        << "frame " << read << " band " << b << " row " << r << " column " << c;
        ++read;
    }
    reader.close();
    // Without this check a stream that ends early, even with no frames at all, would pass, since
    // the loop compares only what it reads.
    EXPECT_EQ(read, kFrames);
}

INSTANTIATE_TEST_SUITE_P(Formats, LosslessVideo, ::testing::ValuesIn(kLossless),
                         [](const ::testing::TestParamInfo<LosslessCase>& info) { return info.param.name; });

class Mpeg4Video : public ScratchFolder {};

TEST_F(Mpeg4Video, WithoutAnH264EncoderWritingFailsWithTheLibrarysException) {
    const std::u16string file = (dir_ / "frames.mp4").u16string();
    // The writer is built and configured outside the try block, so an exception from these steps
    // fails the test instead of counting as the expected one.
    tmmfb2videowriter writer(file, kDevice.c_str(), kConverter.c_str(), kFilter.c_str());
    configure(writer, MMFILE_MPEG4);
    // The device's error crosses two DLL boundaries and comes back as ours:
    // VideoWrite when it is recorded before open() checks, Unexpected when
    // the check inside writeVideo's loop finds it.
    try {
        writer.open();
        const auto p1 = plane(0, 0), p2 = plane(0, 1), p3 = plane(0, 2);
        writer.writeVideo(p1.data(), p2.data(), p3.data());
        writer.close();
        FAIL() << "an MPEG-4 file was written without an H.264 encoder";
    } catch (const Exception& e) {
        const std::string name = e.name();
        EXPECT_TRUE(name == "VideoWrite" || name == "Unexpected") << name << ": " << e.what();
    }
}

}  // namespace
