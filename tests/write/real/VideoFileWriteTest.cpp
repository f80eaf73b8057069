// Video written through tmmfb2videowriter with the shipped plug-ins, judged
// by ffprobe, by ffmpeg's decode and by our own reader.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RealMediaSupport.hpp"

namespace {

using namespace realmedia;
using namespace vennet::multimedia;

struct VideoCase {
    std::string name;
    std::string extension;
    MMFileType fileType;
    std::string method;  // compression method
    FourCCType fourCC;
    VideoDataType type;  // VIDEO_UINT8 or VIDEO_UINT16
    std::size_t width, height, frames;
    double rate;
    std::string probedRate;  // ffprobe's r_frame_rate
    std::string codec;       // ffprobe's codec_name
    std::size_t storedHeight;
    // Lowest PSNR of a frame against the input, in dB; INFINITY: bit for bit.
    double minPsnr;
};
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

// Lossy formats at the writer's default quality must keep every frame
// within 35 dB PSNR of the smooth test pattern below.
constexpr double LOSSY_PSNR = 35.0;

std::vector<VideoCase> videoCases() {
    const double exact = INFINITY;
    return {
        {"UncompressedAviRgbOddSize", "avi", MMFILE_UNCOMPRESSED_AVI, "", FOURCC_RAW_3_PLANES, VIDEO_UINT8, 37, 21, 12,
         29.97, "30000/1001", "rawvideo", 21, exact},
        {"DefaultAviRgb", "avi", MMFILE_DEFAULT, "", FOURCC_RAW_3_PLANES, VIDEO_UINT8, 32, 24, 8, 25, "25/1",
         "rawvideo", 24, exact},
        {"UncompressedAviGray", "avi", MMFILE_GRAYSCALE_AVI, "", FOURCC_RAW_1_PLANE, VIDEO_UINT8, 35, 19, 10, 12.5,
         "25/2", "rawvideo", 19, exact},
        {"MotionJpegAvi", "avi", MMFILE_MJPEG_CAPABLE, "MJPEG Compressor", FOURCC_RAW_3_PLANES, VIDEO_UINT8, 64, 48,
         15, 29.97, "30000/1001", "mjpeg", 48, LOSSY_PSNR},
        {"H264Mp4EvenHeight", "mp4", MMFILE_MPEG4, "", FOURCC_RAW_3_PLANES, VIDEO_UINT8, 64, 48, 20, 25, "25/1", "h264",
         48, LOSSY_PSNR},
        // An odd height is padded one row higher; that row is black.
        {"H264Mp4OddHeight", "mp4", MMFILE_MPEG4, "", FOURCC_RAW_3_PLANES, VIDEO_UINT8, 64, 47, 20, 29.97,
         "30000/1001", "h264", 48, LOSSY_PSNR},
        {"H264Mp4Gray", "mp4", MMFILE_MPEG4, "", FOURCC_RAW_1_PLANE, VIDEO_UINT8, 48, 32, 10, 23.976, "24000/1001",
         "h264", 32, LOSSY_PSNR},
        {"LosslessMj2Rgb8", "mj2", MMFILE_LOSSLESS_MJ2, "", FOURCC_RAW_3_PLANES, VIDEO_UINT8, 33, 19, 6, 29.97,
         "30000/1001", "jpeg2000", 19, exact},
        {"LosslessMj2Rgb16", "mj2", MMFILE_LOSSY_CAPABLE, "", FOURCC_RAW_3_PLANES, VIDEO_UINT16, 24, 17, 5, 25, "25/1",
         "jpeg2000", 17, exact},
        {"LosslessMj2Gray8", "mj2", MMFILE_LOSSY_CAPABLE, "", FOURCC_RAW_1_PLANE, VIDEO_UINT8, 31, 20, 5, 25, "25/1",
         "jpeg2000", 20, exact},
        {"LosslessMj2Gray16", "mj2", MMFILE_LOSSLESS_MJ2, "", FOURCC_RAW_1_PLANE, VIDEO_UINT16, 20, 15, 5, 10, "10/1",
         "jpeg2000", 15, exact},
        {"LossyMj2Rgb8", "mj2", MMFILE_LOSSY_CAPABLE, "Lossy", FOURCC_RAW_3_PLANES, VIDEO_UINT8, 64, 48, 6, 25, "25/1",
         "jpeg2000", 48, LOSSY_PSNR},
    };
}

std::size_t bandsOf(const VideoCase& c) { return c.fourCC == FOURCC_RAW_1_PLANE ? 1 : 3; }
std::size_t elementSize(const VideoCase& c) { return c.type == VIDEO_UINT16 ? 2 : 1; }

/**
 * Frame `k` as the writer takes it: `bands` planes stored column by column,
 * laid end to end (which is also the readers' layout). Smooth, with colour
 * as moderate as in natural pictures (4:2:0 chroma keeps it), so that lossy
 * codecs are judged fairly, and moving, so that frames differ; 16-bit
 * frames carry detail in the low byte that an 8-bit path would lose.
 */
std::vector<unsigned char> makeFrame(const VideoCase& c, std::size_t k) {
    const std::size_t h = c.height, w = c.width, bands = bandsOf(c), es = elementSize(c);
    std::vector<unsigned char> frame(h * w * bands * es);
    for (std::size_t b = 0; b < bands; ++b)
        for (std::size_t col = 0; col < w; ++col)
            for (std::size_t r = 0; r < h; ++r) {
                const double v = 128 +
                                 80 * std::sin((double(col) + 3.0 * double(k)) / 7.0) *
                                     std::cos((double(r) - 2.0 * double(k)) / 5.0) +
                                 25 * std::sin(double(col + r + k) / 11.0 + 2.1 * double(b));
                const std::size_t at = r + h * (col + w * b);
                if (es == 1) {
                    frame[at] = static_cast<unsigned char>(std::lround(v));
                } else {
                    const std::uint16_t v16 = static_cast<std::uint16_t>(
                        (std::lround(v) << 8) | ((r * 7 + col * 13 + k * 3 + b * 11) & 255));
                    std::memcpy(&frame[at * 2], &v16, 2);
                }
            }
    return frame;
}

/** The first `rows` rows of a column-planar frame of `height` rows. */
std::vector<unsigned char> topRows(const std::vector<unsigned char>& frame, std::size_t height, std::size_t rows,
                                   std::size_t width, std::size_t bands, std::size_t es) {
    std::vector<unsigned char> out;
    out.reserve(rows * width * bands * es);
    for (std::size_t b = 0; b < bands; ++b)
        for (std::size_t col = 0; col < width; ++col) {
            const auto begin = frame.begin() + static_cast<long>((height * (col + width * b)) * es);
            out.insert(out.end(), begin, begin + static_cast<long>(rows * es));
        }
    return out;
}

class VideoWrite : public ScratchParamTest<VideoCase> {
protected:
    std::string writeFile(const VideoCase& c) {
        const std::string path = file("out." + c.extension);
        tmmfb2videowriter writer(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), VIDEO_FILTER.c_str());
        writer.setWidth(c.width);
        writer.setHeight(c.height);
        writer.setFrameRate(c.rate);
        writer.setFourCC(c.fourCC);
        writer.setVideoDataType(c.type);
        writer.setFileType(c.fileType);
        writer.setCompressionMethod(c.method);
        writer.open();
        const std::size_t plane = c.width * c.height * elementSize(c);
        for (std::size_t k = 0; k < c.frames; ++k) {
            const std::vector<unsigned char> frame = makeFrame(c, k);
            if (bandsOf(c) == 1) {
                writer.writeVideo(frame.data(), nullptr, nullptr);
            } else {
                writer.writeVideo(frame.data(), frame.data() + plane, frame.data() + 2 * plane);
            }
        }
        writer.close();
        return path;
    }
};

TEST_P(VideoWrite, FfprobeFfmpegAndOurReaderSeeWhatWasWritten) {
    const VideoCase& c = GetParam();
    if (c.codec == "h264" && !ffmpegHasEncoder("libx264") && !ffmpegHasEncoder("h264"))
        GTEST_SKIP() << "no H.264 encoder in this FFmpeg";
    const std::string path = writeFile(c);
    const std::size_t bands = bandsOf(c), es = elementSize(c);

    EXPECT_EQ(probe(path, "v", "codec_name"), c.codec);
    EXPECT_EQ(probe(path, "v", "width"), std::to_string(c.width));
    EXPECT_EQ(probe(path, "v", "height"), std::to_string(c.storedHeight));
    EXPECT_EQ(probe(path, "v", "r_frame_rate"), c.probedRate);
    EXPECT_EQ(probeDecodedFrames(path), static_cast<long long>(c.frames));

    const std::string format = bands == 1 ? (es == 2 ? "gray16le" : "gray") : (es == 2 ? "rgb48le" : "rgb24");
    const std::string raw =
        mustRun("ffmpeg -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt " + format + " -");
    const std::size_t storedBytes = c.storedHeight * c.width * bands * es;
    ASSERT_EQ(raw.size(), storedBytes * c.frames) << "ffmpeg's decode";

    // A gray picture comes back in colour from formats that store YUV.
    const VideoProperties p = getVideoProperties(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str());
    ASSERT_TRUE(p.bands && p.width && p.height);
    EXPECT_EQ(*p.width, c.width);
    EXPECT_EQ(*p.height, c.storedHeight);
    EXPECT_TRUE(*p.bands == bands || (bands == 1 && *p.bands == 3 && std::isfinite(c.minPsnr))) << *p.bands;
    const std::size_t readBands = *p.bands;
    const VideoRead ours = readVideoFile(path, c.storedHeight * c.width * readBands * es);
    ASSERT_EQ(ours.frames.size(), c.frames) << "our reader";

    const double peak = es == 2 ? 65535.0 : 255.0;
    double worstOutside = INFINITY, worstOurs = INFINITY, worstBlackRow = 0;
    for (std::size_t k = 0; k < c.frames; ++k) {
        const std::vector<unsigned char> input = makeFrame(c, k);
        const std::vector<unsigned char> outside = rowInterleavedToColumnPlanes(
            reinterpret_cast<const unsigned char*>(raw.data() + k * storedBytes), c.storedHeight, c.width, bands, es);
        worstOutside = std::min(
            worstOutside, psnr(topRows(outside, c.storedHeight, c.height, c.width, bands, es), input, peak));
        const std::vector<unsigned char> mine =
            topRows(ours.frames[k], c.storedHeight, c.height, c.width, readBands, es);
        for (std::size_t b = 0; b < readBands; ++b) {
            const std::size_t band = mine.size() / readBands;
            const std::vector<unsigned char> one(mine.begin() + long(b * band), mine.begin() + long((b + 1) * band));
            worstOurs = std::min(worstOurs, psnr(readBands == bands ? mine : one, input, peak));
            if (readBands == bands) break;
        }
    }
    if (c.storedHeight > c.height) {
        // The padding row in the stored luma plane: black is 16 in the limited range H.264 uses.
        const std::string yuv = mustRun("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt yuv420p -");
        const std::size_t frameBytes = c.width * c.storedHeight * 3 / 2;
        ASSERT_EQ(yuv.size(), frameBytes * c.frames);
        for (std::size_t k = 0; k < c.frames; ++k) {
            double sum = 0;
            for (std::size_t col = 0; col < c.width; ++col)
                sum += static_cast<unsigned char>(yuv[k * frameBytes + (c.storedHeight - 1) * c.width + col]);
            worstBlackRow = std::max(worstBlackRow, sum / double(c.width));
        }
    }
    if (std::isinf(c.minPsnr)) {
        EXPECT_TRUE(std::isinf(worstOutside)) << "ffmpeg's decode differs from the input: PSNR " << worstOutside;
        EXPECT_TRUE(std::isinf(worstOurs)) << "our reader's frames differ from the input: PSNR " << worstOurs;
    } else {
        EXPECT_GE(worstOutside, c.minPsnr) << "lowest PSNR of ffmpeg's decode, dB";
        EXPECT_GE(worstOurs, c.minPsnr) << "lowest PSNR of our reader's frames, dB";
    }
    // Black survives H.264 next to the picture within a few levels on
    // average (the step to the picture rings by up to about 20); a copied or
    // uninitialised row would not (the picture's luma averages about 128).
    if (c.storedHeight > c.height) EXPECT_LE(worstBlackRow, 16 + 6) << "highest mean luma of the padding row";
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoWrite, ::testing::ValuesIn(videoCases()),
                         [](const ::testing::TestParamInfo<VideoCase>& info) { return info.param.name; });

// The video device's limits and failures, as the host sees them: the first
// library exception of open, one frame, or close.
struct FailureCase {
    std::string name;
    std::string fileName;  // in the scratch folder unless absolute
    double rate;
    std::size_t width, height;
    MMFileType fileType;
    std::string method;
    std::size_t quality;
    std::string message;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const char* const INVALID_RATE = "FrameRate must be a positive scalar.";
const char* const INVALID_INPUTS =
    "FrameRate is too high for the given video frame size. Please reduce the frame rate or image size.";

std::vector<FailureCase> failureCases() {
    return {
        {"AviZeroFrameRate", "out.avi", 0.0, 16, 16, MMFILE_DEFAULT, "", 0, INVALID_RATE},
        {"Mp4NegativeFrameRate", "out.mp4", -25.0, 16, 16, MMFILE_MPEG4, "", 0, INVALID_RATE},
        {"Mj2ZeroFrameRate", "out.mj2", 0.0, 16, 16, MMFILE_LOSSY_CAPABLE, "", 0, INVALID_RATE},
        {"AviNanFrameRate", "out.avi", std::nan(""), 16, 16, MMFILE_DEFAULT, "", 0, INVALID_RATE},
        // Root ignores file modes: the name is taken by a folder, or lies in /proc.
        {"NameTakenByFolder", "taken.avi", 25, 16, 16, MMFILE_DEFAULT, "", 0,
         "Could not open the video file for writing."},
        {"InsideProc", "/proc/vmm-cannot-exist.mp4", 25, 16, 16, MMFILE_MPEG4, "", 0,
         "Could not open the video file for writing."},
        {"UnknownExtension", "out.xyz", 25, 16, 16, MMFILE_DEFAULT, "", 0,
         "Could not initialize the video file for writing."},
        {"MjpegQualityAbove100", "out.avi", 25, 16, 16, MMFILE_MJPEG_CAPABLE, "MJPEG Compressor", 101,
         INVALID_INPUTS},
        // JPEG cannot hold a line longer than 65535 pixels.
        {"MjpegTooWide", "wide.avi", 25, 70000, 2, MMFILE_MJPEG_CAPABLE, "MJPEG Compressor", 0, INVALID_INPUTS},
    };
}

class VideoWriteFailure : public ScratchParamTest<FailureCase> {};

TEST_P(VideoWriteFailure, ReportsTheTableMessage) {
    const FailureCase& c = GetParam();
    const std::string path = c.fileName[0] == '/' ? c.fileName : file(c.fileName);
    if (c.name == "NameTakenByFolder") std::filesystem::create_directory(path);
    std::string phase;
    const std::string message = libraryMessage([&] {
        tmmfb2videowriter writer(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), VIDEO_FILTER.c_str());
        writer.setWidth(c.width);
        writer.setHeight(c.height);
        writer.setFrameRate(c.rate);
        writer.setFourCC(FOURCC_RAW_1_PLANE);
        writer.setVideoDataType(VIDEO_UINT8);
        writer.setFileType(c.fileType);
        writer.setCompressionMethod(c.method);
        writer.setVideoQuality(c.quality);
        phase = "open";
        writer.open();
        const std::vector<unsigned char> frame(c.width * c.height, 100);
        phase = "writeVideo";
        try {
            writer.writeVideo(frame.data(), nullptr, nullptr);
        } catch (const vennet::multimedia::UnexpectedException& e) {
            // The device may refuse the frame while the write still waits: the
            // write loop's own message, and close then tells the table's.
            EXPECT_STREQ(e.what(), "Unexpected exception occurred when writing to the file");
        }
        phase = "close";
        writer.close();
        phase = "none";
    });
    EXPECT_EQ(message, c.message) << "thrown at " << phase;
}

INSTANTIATE_TEST_SUITE_P(Failures, VideoWriteFailure, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
