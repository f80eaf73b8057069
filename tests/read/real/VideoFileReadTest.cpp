// Video files made at test time by ffmpeg, read through the shipped plug-ins
// and compared with ffmpeg's own decode and ffprobe's counts.
#include <cmath>
#include <deque>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RealMediaSupport.hpp"

namespace {

using namespace realmedia;
using namespace vennet::multimedia;

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

const std::string FF = "ffmpeg -v error -f lavfi -i ";

struct LosslessCase {
    std::string name;
    std::string make;  // @OUT@: the file
    std::string extension;
    std::size_t height, width, bands, elementSize;
    std::string referenceFormat;  // ffmpeg -pix_fmt of the reference decode
    std::size_t frames;
};
void PrintTo(const LosslessCase& c, std::ostream* os) { *os << c.name; }

// Odd sizes catch row and column strides mixed up; testsrc2 moves, so a
// frame delivered twice or out of order differs. testsrc2 rounds odd sizes
// down, so the odd ones are cropped from a larger frame.
std::vector<LosslessCase> losslessCases() {
    return {
        {"RawAviRgbOddSize", FF + "testsrc2=size=34x18:rate=10,format=rgb24,crop=33:17:1:1 -frames:v 12 -c:v rawvideo -pix_fmt bgr24 @OUT@",
         "avi", 17, 33, 3, 1, "rgb24", 12},
        {"RawAviGrayOddSize", FF + "testsrc2=size=32x20:rate=10,format=gray,crop=31:19:1:1 -frames:v 12 -c:v rawvideo -pix_fmt gray @OUT@",
         "avi", 19, 31, 1, 1, "gray", 12},
        {"Ffv1RgbOddSize", FF + "testsrc2=size=36x22:rate=25,format=rgb24,crop=35:21:1:1 -frames:v 15 -c:v ffv1 -pix_fmt bgr0 @OUT@", "mkv", 21,
         35, 3, 1, "rgb24", 15},
        {"Ffv1GrayAvi", FF + "testsrc2=size=40x24:rate=25,format=gray,crop=40:23:0:1 -frames:v 10 -c:v ffv1 -pix_fmt gray @OUT@", "avi", 23, 40,
         1, 1, "gray", 10},
        // Deeper than 8 bits: delivered as uint16, full 16-bit scale.
        {"Ffv1Gray16", FF + "testsrc2=size=24x14:rate=25,format=gray16le,crop=24:13:0:1 -frames:v 8 -c:v ffv1 -pix_fmt gray16le @OUT@", "mkv", 13, 24,
         1, 2, "gray16le", 8},
        // Gray deeper than 8 bits and not 16: the scaler's copy repeats the top bits below, as ffmpeg's.
        {"Ffv1Gray10", FF + "testsrc2=size=24x14:rate=25,format=gray10le -frames:v 6 -c:v ffv1 @OUT@", "mkv", 14, 24, 1,
         2, "gray16le", 6},
        // Deep YUV comes through packed RGB as 8-bit does, the same as ffmpeg's rgb48le.
        {"Ffv1Yuv420p10ToRgb48", FF + "testsrc2=size=48x32:rate=25 -frames:v 6 -c:v ffv1 -pix_fmt yuv420p10le @OUT@",
         "mkv", 32, 48, 3, 2, "rgb48le", 6},
        // 8-bit YUV sources come through the scaler as packed RGB, the same as ffmpeg's rgb24.
        {"Ffv1Yuv420ToRgb24", FF + "testsrc2=size=48x32:rate=25 -frames:v 10 -c:v ffv1 -pix_fmt yuv420p @OUT@", "mkv",
         32, 48, 3, 1, "rgb24", 10},
    };
}

// A reader's own open tells what the media information call tells, field by
// field; nothing before the first open.
void expectReaderTellsTheSameInformation(const std::string& path, const VideoProperties& expected) {
    SCOPED_TRACE(path);
    fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
    EXPECT_FALSE(reader.getVideoProperties().width || reader.getVideoProperties().numFrames);
    reader.open();
    const VideoProperties got = reader.getVideoProperties();
    EXPECT_EQ(got.width, expected.width);
    EXPECT_EQ(got.height, expected.height);
    EXPECT_EQ(got.rotation, expected.rotation);
    EXPECT_EQ(got.frameRate, expected.frameRate);
    EXPECT_EQ(got.numFrames, expected.numFrames);
    EXPECT_EQ(got.numFramesExact, expected.numFramesExact);
    EXPECT_EQ(got.bands, expected.bands);
    EXPECT_EQ(got.dataType, expected.dataType);
    EXPECT_EQ(got.duration, expected.duration);
    EXPECT_EQ(got.format, expected.format);
    EXPECT_EQ(got.codec, expected.codec);
    reader.close();
}

std::vector<std::vector<unsigned char>> referenceFrames(const LosslessCase& c, const std::string& path) {
    const std::string raw =
        mustRun("ffmpeg -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt " + c.referenceFormat + " -");
    const std::size_t frameBytes = c.height * c.width * c.bands * c.elementSize;
    std::vector<std::vector<unsigned char>> frames;
    for (std::size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        const auto* data = reinterpret_cast<const unsigned char*>(raw.data() + at);
        frames.push_back(c.referenceFormat == "gbrp"
                             ? gbrpToColumnPlanes(data, c.height, c.width)
                             : rowInterleavedToColumnPlanes(data, c.height, c.width, c.bands, c.elementSize));
    }
    return frames;
}

class LosslessVideoRead : public ScratchParamTest<LosslessCase> {};

TEST_P(LosslessVideoRead, FramesEqualFfmpegDecodeColumnMajor) {
    const LosslessCase& c = GetParam();
    if (!ffmpegHasEncoder(c.make.find("ffv1") != std::string::npos ? "ffv1" : "rawvideo"))
        GTEST_SKIP() << "ffmpeg lacks the encoder";
    const std::string path = file(c.name + "." + c.extension);
    mustRun(replaced(c.make, "@OUT@", "'" + path + "'"));
    const auto reference = referenceFrames(c, path);
    ASSERT_EQ(reference.size(), c.frames);

    const VideoRead got = readVideoFile(path, c.height * c.width * c.bands * c.elementSize);
    ASSERT_EQ(got.frames.size(), c.frames);
    for (std::size_t i = 0; i < c.frames; ++i)
        EXPECT_EQ(firstDifference(got.frames[i], reference[i]), -1) << "frame " << i << ", first differing byte";

    const VideoProperties p = getVideoProperties(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str());
    ASSERT_TRUE(p.width && p.height && p.bands && p.dataType);
    EXPECT_EQ(*p.width, c.width);
    EXPECT_EQ(*p.height, c.height);
    EXPECT_EQ(*p.bands, c.bands);
    EXPECT_EQ(*p.dataType, c.elementSize == 2 ? VIDEO_UINT16 : VIDEO_UINT8);
    if (p.numFrames && p.numFramesExact && *p.numFramesExact) EXPECT_EQ(*p.numFrames, c.frames);
}

INSTANTIATE_TEST_SUITE_P(Files, LosslessVideoRead, ::testing::ValuesIn(losslessCases()),
                         [](const ::testing::TestParamInfo<LosslessCase>& info) { return info.param.name; });

struct CountCase {
    std::string name;
    std::string make;
    std::string extension;
    std::string encoder;
    bool exact = true;  // whether the stated count is flagged exact
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

std::vector<CountCase> countCases() {
    return {
        // B-frames: presentation order differs from decoding order.
        {"H264Mp4", FF + "testsrc2=size=64x48:rate=25 -frames:v 37 -c:v libx264 -bf 3 -pix_fmt yuv420p @OUT@", "mp4",
         "libx264"},
        {"MjpegAvi", FF + "testsrc2=size=64x48:rate=15 -frames:v 23 -c:v mjpeg -q:v 3 @OUT@", "avi", "mjpeg"},
        // Frames dropped irregularly, timestamps kept: a variable frame rate.
        {"VariableFrameRateMp4",
         FF + "testsrc2=size=64x48:rate=30 -t 2 -vf \"select='lt(mod(n\\,7)\\,3)+lt(n\\,5)'\" -fps_mode vfr "
              "-c:v libx264 -pix_fmt yuv420p @OUT@",
         "mp4", "libx264"},
        {"VariableFrameRateMkv",
         FF + "testsrc2=size=48x32:rate=30 -t 2 -vf \"select='not(mod(n\\,4))+between(n\\,20\\,30)'\" -fps_mode vfr "
              "-c:v ffv1 @OUT@",
         "mkv", "ffv1"},
        // A program stream has no header: its demuxer makes the streams as
        // their packets come, and most pictures carry no timestamp. Its
        // parser's pictures are counted, which a cut or damage can make more
        // than the decoder gives: an estimate, right for a whole file.
        {"Mpeg2ProgramStream", FF + "testsrc2=size=64x48:rate=25 -frames:v 30 -c:v mpeg2video -bf 2 @OUT@", "mpg",
         "mpeg2video", false},
    };
}

class VideoFrameCount : public ScratchParamTest<CountCase> {};

TEST_P(VideoFrameCount, EveryFrameDeliveredOnceAsFfmpegDecodesIt) {
    const CountCase& c = GetParam();
    if (!ffmpegHasEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder << " encoder";
    const std::string path = file(c.name + "." + c.extension);
    mustRun(replaced(c.make, "@OUT@", "'" + path + "'"));
    const long long expected = probeDecodedFrames(path);
    const std::size_t width = std::stoul(probe(path, "v", "width"));
    const std::size_t height = std::stoul(probe(path, "v", "height"));

    const VideoRead got = readVideoFile(path, height * width * 3);
    EXPECT_EQ(static_cast<long long>(got.frames.size()), expected);

    // Pixels: the same decode through the same scaler as ffmpeg's packed RGB,
    // frame by frame in presentation order (every frame of every passthrough
    // timestamp, none duplicated for a constant rate).
    const std::string raw =
        mustRun("ffmpeg -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    const std::size_t frameBytes = height * width * 3;
    ASSERT_EQ(raw.size() / frameBytes, static_cast<std::size_t>(expected));
    double worst = INFINITY;
    for (std::size_t i = 0; i < std::min(got.frames.size(), raw.size() / frameBytes); ++i) {
        const auto ref = rowInterleavedToColumnPlanes(reinterpret_cast<const unsigned char*>(raw.data() + i * frameBytes),
                                                      height, width, 3, 1);
        worst = std::min(worst, psnr(got.frames[i], ref));
    }
    EXPECT_EQ(worst, INFINITY) << "lowest PSNR of a frame against ffmpeg's decode, dB";

    const VideoProperties p = getVideoProperties(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str());
    ASSERT_TRUE(p.width && p.height && p.frameRate);
    EXPECT_EQ(*p.width, width);
    EXPECT_EQ(*p.height, height);
    // A variable rate has two honest answers: the base rate or the average.
    auto rational = [](const std::string& text) {
        return std::stod(text.substr(0, text.find('/'))) / std::stod(text.substr(text.find('/') + 1));
    };
    const std::string base = probe(path, "v", "r_frame_rate"), average = probe(path, "v", "avg_frame_rate");
    EXPECT_TRUE(std::fabs(*p.frameRate - rational(base)) < 1e-3 || std::fabs(*p.frameRate - rational(average)) < 1e-3)
        << *p.frameRate << " is neither ffprobe's r_frame_rate " << base << " nor its avg_frame_rate " << average;
    // Small files have their packets counted: the count is exact.
    ASSERT_TRUE(p.numFrames && p.numFramesExact);
    EXPECT_EQ(*p.numFramesExact, c.exact);
    EXPECT_EQ(static_cast<long long>(*p.numFrames), expected);
    expectReaderTellsTheSameInformation(path, p);
}

INSTANTIATE_TEST_SUITE_P(Files, VideoFrameCount, ::testing::ValuesIn(countCases()),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

struct RotationCase {
    std::string name;
    std::string make;  // @OUT@: the file, as stored
    std::string encoder;
    int tag;        // the rotate tag ffmpeg writes into the display matrix (counter-clockwise)
    unsigned turn;  // the clockwise turn that shows it upright
    std::string referenceFormat = "rgb24";
    std::size_t elementSize = 1;
};
void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

// A phone stores a portrait video as landscape pictures and a display matrix;
// ffmpeg shows the frames upright, and so must we. Odd sizes catch rows and
// columns mixed up in the turn.
std::vector<RotationCase> rotationCases() {
    const std::string raw = FF + "testsrc2=size=34x18:rate=10,format=rgb24,crop=33:17:1:1 -frames:v 5 -c:v rawvideo @OUT@";
    const std::string h264 = FF + "testsrc2=size=64x48:rate=25 -frames:v 6 -c:v libx264 -pix_fmt yuv420p @OUT@";
    return {
        {"RawTurnedQuarterClockwise", raw, "rawvideo", 270, 90},
        {"RawUpsideDown", raw, "rawvideo", 180, 180},
        {"RawTurnedQuarterAnticlockwise", raw, "rawvideo", 90, 270},
        {"H264PortraitPhone", h264, "libx264", 270, 90},
        // ffmpeg turns the decoded 4:2:0 planes before it converts them: the chroma is interpolated turned.
        {"H264TenBitPortraitPhone", FF + "testsrc2=size=64x48:rate=25 -frames:v 4 -c:v libx264 -pix_fmt yuv420p10le @OUT@",
         "libx264", 270, 90, "rgb48le", 2},
        {"H264TenBitUpsideDown", FF + "testsrc2=size=64x48:rate=25 -frames:v 4 -c:v libx264 -pix_fmt yuv420p10le @OUT@",
         "libx264", 180, 180, "rgb48le", 2},
    };
}

class RotatedVideo : public ScratchParamTest<RotationCase> {};

TEST_P(RotatedVideo, FramesAndPropertiesComeOutUprightAsFfmpegShowsThem) {
    const RotationCase& c = GetParam();
    if (!ffmpegHasEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder << " encoder";
    const std::string stored = file("stored.mov"), path = file("turned.mov");
    mustRun(replaced(c.make, "@OUT@", "'" + stored + "'"));
    mustRun("ffmpeg -v error -i '" + stored + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(c.tag) + " '" +
            path + "'");
    const std::size_t storedWidth = std::stoul(probe(path, "v", "width"));
    const std::size_t storedHeight = std::stoul(probe(path, "v", "height"));
    const bool quarter = c.turn != 180;
    const std::size_t width = quarter ? storedHeight : storedWidth, height = quarter ? storedWidth : storedHeight;

    const VideoProperties p = getVideoProperties(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str());
    ASSERT_TRUE(p.width && p.height && p.rotation);
    EXPECT_EQ(*p.width, width);
    EXPECT_EQ(*p.height, height);
    EXPECT_EQ(*p.rotation, c.turn);
    expectReaderTellsTheSameInformation(path, p);

    // ffmpeg turns the frames by default: its decode is the upright reference.
    const std::string raw = mustRun("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt " + c.referenceFormat + " -");
    const std::size_t frameBytes = height * width * 3 * c.elementSize;
    const VideoRead got = readVideoFile(path, frameBytes);
    ASSERT_EQ(got.frames.size() * frameBytes, raw.size());
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
        const auto ref = rowInterleavedToColumnPlanes(reinterpret_cast<const unsigned char*>(raw.data() + i * frameBytes),
                                                      height, width, 3, c.elementSize);
        EXPECT_EQ(firstDifference(got.frames[i], ref), -1) << "frame " << i << ", first differing byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RotatedVideo, ::testing::ValuesIn(rotationCases()),
                         [](const ::testing::TestParamInfo<RotationCase>& info) { return info.param.name; });

struct StreamChoiceCase {
    std::string name;
    std::string make;  // @OUT@: the file
    std::string extension;
    std::size_t width, height;  // of the stream ffmpeg decodes
};
void PrintTo(const StreamChoiceCase& c, std::ostream* os) { *os << c.name; }

// Files with more than one video stream: the one read is the one ffmpeg
// decodes when given no stream to take, pixels, count and size.
std::vector<StreamChoiceCase> streamChoiceCases() {
    const std::string small = "-f lavfi -t 0.4 -i testsrc2=size=32x16:rate=25 ";
    const std::string large = "-f lavfi -t 0.4 -i testsrc=size=64x48:rate=10 ";
    return {
        // Neither track marked default: the larger picture, though it has fewer frames.
        {"UnmarkedMatroskaTracks",
         "ffmpeg -v error " + small + large + "-map 0 -map 1 -c:v ffv1 -disposition:v 0 @OUT@", "mkv", 64, 48},
        // A one-picture track beside the video, not marked as a cover: the larger picture too.
        {"PictureTrackBesideVideo",
         "ffmpeg -v error " + small + "-f lavfi -t 0.04 -i testsrc=size=64x48:rate=25 -map 0 -map 1 -c:v:0 ffv1 -c:v:1 png "
         "-disposition:v 0 @OUT@",
         "mkv", 64, 48},
        // The track marked default wins over a larger one.
        {"DefaultTrackOverLarger",
         "ffmpeg -v error " + small + large + "-map 0 -map 1 -c:v ffv1 -disposition:v:0 default -disposition:v:1 0 @OUT@",
         "mkv", 32, 16},
        // Cover art, larger than the video, is not the video.
        {"CoverArtLargerThanVideo",
         "ffmpeg -v error " + small + "-f lavfi -t 0.04 -i testsrc=size=64x48:rate=25 -map 0 -map 1 -c:v:0 libx264 "
         "-c:v:1 png -disposition:v:1 attached_pic @OUT@",
         "mp4", 32, 16},
    };
}

class VideoStreamChoice : public ScratchParamTest<StreamChoiceCase> {};

TEST_P(VideoStreamChoice, TheStreamFfmpegDecodes) {
    const StreamChoiceCase& c = GetParam();
    if (c.make.find("libx264") != std::string::npos && !ffmpegHasEncoder("libx264"))
        GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    const std::string path = file(c.name + "." + c.extension);
    mustRun(replaced(c.make, "@OUT@", "'" + path + "'"));
    const std::size_t frameBytes = c.width * c.height * 3;
    const std::string raw = mustRun("ffmpeg -v error -i '" + path +
                                    "' -an -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(raw.size() % frameBytes, 0u);

    const VideoProperties p = getVideoProperties(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str());
    ASSERT_TRUE(p.width && p.height);
    EXPECT_EQ(*p.width, c.width);
    EXPECT_EQ(*p.height, c.height);
    const VideoRead got = readVideoFile(path, frameBytes);
    ASSERT_EQ(got.frames.size(), raw.size() / frameBytes);
    for (std::size_t i = 0; i < got.frames.size(); ++i)
        EXPECT_EQ(firstDifference(got.frames[i], rowInterleavedToColumnPlanes(
                                                     reinterpret_cast<const unsigned char*>(raw.data() + i * frameBytes),
                                                     c.height, c.width, 3)),
                  -1)
            << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Files, VideoStreamChoice, ::testing::ValuesIn(streamChoiceCases()),
                         [](const ::testing::TestParamInfo<StreamChoiceCase>& info) { return info.param.name; });

struct EditCase {
    std::string name;
    long long duration;      // of the one edit, in the movie's milliseconds; -1: as written
    long long framesLater;   // its media time moved on by this many frames
    std::size_t frames;      // ffmpeg decodes
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// An MPEG-4 edit list shows a part of the media: the frames read are the
// ones ffmpeg decodes, and a part of no length shows nothing (no error).
std::vector<EditCase> editCases() {
    return {
        {"ShortenedEdit", 400, 0, 10},
        {"EditStartingInAGroup", -1, 5, 25},
        {"EditOfNoLength", 0, 0, 0},
    };
}

class VideoEditList : public ScratchParamTest<EditCase> {};

TEST_P(VideoEditList, FramesShownAreTheOnesFfmpegDecodes) {
    const EditCase& c = GetParam();
    const std::string path = file(c.name + ".mp4");
    // B-frames: the edit's media time skips their delay.
    mustRun(FF + "testsrc2=size=32x16:rate=25 -frames:v 30 -c:v mpeg4 -bf 2 -g 12 '" + path + "'");
    std::vector<unsigned char> bytes = readBytes(path);
    const std::string data(bytes.begin(), bytes.end());
    const std::size_t at = data.find("elst");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(data.compare(at + 4, 8, std::string("\0\0\0\0\0\0\0\1", 8)), 0) << "one edit of version 0";
    auto field = [&](std::size_t offset) -> unsigned char* { return bytes.data() + at + 12 + offset; };
    auto put = [](unsigned char* p, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(v >> (24 - 8 * k));
    };
    auto get = [](const unsigned char* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    };
    if (c.duration >= 0) put(field(0), static_cast<std::uint32_t>(c.duration));
    const std::string base = probe(path, "v", "time_base");  // 1/N
    const long long ticksPerFrame = std::stoll(base.substr(base.find('/') + 1)) / 25;
    put(field(4), static_cast<std::uint32_t>(get(field(4)) + c.framesLater * ticksPerFrame));
    writeBytes(path, bytes.data(), bytes.size());

    const std::size_t frameBytes = 32 * 16 * 3;
    const std::string raw =
        mustRun("ffmpeg -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(raw.size(), c.frames * frameBytes);
    const VideoRead got = readVideoFile(path, frameBytes);
    ASSERT_EQ(got.frames.size(), c.frames);
    for (std::size_t i = 0; i < c.frames; ++i)
        EXPECT_EQ(firstDifference(got.frames[i], rowInterleavedToColumnPlanes(
                                                     reinterpret_cast<const unsigned char*>(raw.data() + i * frameBytes),
                                                     16, 32, 3)),
                  -1)
            << "frame " << i;
    const VideoProperties p = getVideoProperties(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str());
    ASSERT_TRUE(p.numFrames && p.numFramesExact);
    EXPECT_TRUE(*p.numFramesExact);
    EXPECT_EQ(*p.numFrames, c.frames);
}

INSTANTIATE_TEST_SUITE_P(Files, VideoEditList, ::testing::ValuesIn(editCases()),
                         [](const ::testing::TestParamInfo<EditCase>& info) { return info.param.name; });

class VideoCutInsideAGroup : public ScratchTest {};

// A bare H.264 stream cut out of a longer one starts with pictures whose
// parameter sets are gone: the decoder drops them, and the packets, which
// carry no times to index them by, overstate the frames. The count may be
// an estimate, but one stated exact is the count read.
TEST_F(VideoCutInsideAGroup, BareStreamStatesNoCountItDoesNotDeliver) {
    if (!ffmpegHasEncoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    const std::string path = file("cut.h264");
    mustRun(FF + "testsrc2=size=32x16:rate=25 -frames:v 60 -c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p -f h264 '" + path + "'");
    std::vector<unsigned char> bytes = readBytes(path);
    writeBytes(path, bytes.data() + bytes.size() / 3, bytes.size() - bytes.size() / 3);
    const std::size_t frameBytes = 32 * 16 * 3;
    const std::string raw =
        mustRun("ffmpeg -v quiet -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    const VideoRead got = readVideoFile(path, frameBytes);
    ASSERT_EQ(got.frames.size(), raw.size() / frameBytes);
    ASSERT_LT(got.frames.size(), std::stoul(probe(path, "v", "nb_read_packets", "-count_packets")))
        << "the cut dropped no picture";
    const VideoProperties p = getVideoProperties(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str());
    ASSERT_TRUE(p.numFrames && p.numFramesExact);
    if (*p.numFramesExact) EXPECT_EQ(*p.numFrames, got.frames.size());
}

class VideoStartingLate : public ScratchTest {};

// An MPEG-TS of two seconds of audio alone, then video (its program gains
// the stream): ffmpeg's programs open it scanning every program table, so
// the probe finds the video and its size and rate.
TEST_F(VideoStartingLate, TransportStreamWhoseVideoComesAfterAudioAlone) {
    const std::string audio = file("audio.ts"), both = file("both.ts"), path = file("late.ts");
    mustRun("ffmpeg -v error -f lavfi -t 2 -i sine -c:a mp2 -streamid 0:0x101 '" + audio + "'");
    mustRun("ffmpeg -v error -f lavfi -t 2 -i sine -f lavfi -t 0.6 -i testsrc2=size=32x16:rate=25 -map 1:v -map 0:a "
            "-c:v mpeg2video -c:a mp2 -output_ts_offset 2 -streamid 0:0x100 -streamid 1:0x101 '" + both + "'");
    mustRun("cat '" + audio + "' '" + both + "' > '" + path + "'");
    const std::size_t frameBytes = 32 * 16 * 3;
    const std::string raw =
        mustRun("ffmpeg -v quiet -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(raw.size(), 15 * frameBytes);

    const VideoProperties p = getVideoProperties(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str());
    ASSERT_TRUE(p.width && p.height && p.bands && p.frameRate);
    EXPECT_EQ(*p.width, 32u);
    EXPECT_EQ(*p.height, 16u);
    EXPECT_EQ(*p.bands, 3u);
    EXPECT_EQ(*p.frameRate, 25.0) << "the stream probed, as ffmpeg probes it";
    const VideoRead got = readVideoFile(path, frameBytes);
    ASSERT_EQ(got.frames.size(), 15u);
    for (std::size_t i = 0; i < got.frames.size(); ++i)
        EXPECT_EQ(firstDifference(got.frames[i], rowInterleavedToColumnPlanes(
                                                     reinterpret_cast<const unsigned char*>(raw.data() + i * frameBytes),
                                                     16, 32, 3)),
                  -1)
            << "frame " << i;
}

class VideoRewind : public ScratchTest {};

TEST_F(VideoRewind, ResetStreamPositionStartsAgainAtTheFirstFrame) {
    const std::string path = file("rewind.mkv");
    mustRun(FF + "testsrc2=size=32x16:rate=10 -frames:v 9 -c:v ffv1 -pix_fmt bgr0 '" + path + "'");
    const VideoRead all = readVideoFile(path, 32 * 16 * 3);
    ASSERT_EQ(all.frames.size(), 9u);

    fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
    reader.open();
    std::vector<unsigned char> frame(32 * 16 * 3);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
    reader.resetStreamPosition();
    std::size_t n = 0;
    while (!reader.isEndOfStream() && reader.readVideo(frame.data(), 1) == 1) {
        ASSERT_LT(n, all.frames.size());
        EXPECT_EQ(frame, all.frames[n]) << "frame " << n << " after rewind";
        ++n;
    }
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(reader.readVideo(frame.data(), 1), 0u) << "nothing after the end";
    reader.close();
}

class VideoFrameBlocks : public ScratchTest {};

// takeVideo's blocks given back are filled again with later frames, never
// while the host still holds them; one of another size is left unused.
TEST_F(VideoFrameBlocks, BlocksGivenBackCarryLaterFramesAndHeldOnesStayIntact) {
    if (!ffmpegHasEncoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    const std::string path = file("blocks.mp4");
    mustRun(FF + "testsrc2=size=64x48:rate=25 -frames:v 30 -pix_fmt yuv420p -c:v libx264 '" + path + "'");
    const std::size_t frameBytes = 64 * 48 * 3;
    const std::string raw =
        mustRun("ffmpeg -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(raw.size(), 30 * frameBytes);
    auto reference = [&](std::size_t i) {
        return rowInterleavedToColumnPlanes(reinterpret_cast<const unsigned char*>(raw.data() + i * frameBytes), 48, 64, 3);
    };

    fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
    reader.open();
    std::deque<std::pair<std::unique_ptr<unsigned char[]>, std::size_t>> held;  // two frames held back
    std::set<const unsigned char*> given;
    std::size_t frames = 0, refilled = 0;
    auto letGo = [&] {
        auto [block, index] = std::move(held.front());
        held.pop_front();
        EXPECT_EQ(firstDifference(std::vector<unsigned char>(block.get(), block.get() + frameBytes), reference(index)), -1)
            << "frame " << index << ", held while later frames were read";
        if (index == 5) {
            // Half a frame, said to be half a frame: freed, never filled.
            reader.recycleVideo(new unsigned char[frameBytes / 2], frameBytes / 2);
            return;
        }
        given.insert(block.get());
        reader.recycleVideo(block.release(), frameBytes);
    };
    for (;;) {
        unsigned char* block = nullptr;
        std::size_t bytes = 0;
        if (reader.takeVideo(&block, &bytes) == 0) break;
        std::unique_ptr<unsigned char[]> owned(block);
        ASSERT_EQ(bytes, frameBytes);
        if (given.count(block) != 0) ++refilled;
        held.emplace_back(std::move(owned), frames++);
        if (held.size() > 2) letGo();
    }
    while (!held.empty()) letGo();
    reader.close();
    EXPECT_EQ(frames, 30u);
    EXPECT_GE(refilled, 20u) << "frames delivered in blocks given back";
}

}  // namespace
