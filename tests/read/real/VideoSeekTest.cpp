// Seeking a video reader through the shipped plug-ins: after seek(i) the
// reader delivers the bytes of frame i of a full read, with its time, in
// every container and codec whose reordering or timing could mislead an
// index: B-frames and open GOPs, intra-only codecs, a variable frame rate.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RealMediaSupport.hpp"

namespace {

using namespace realmedia;
using namespace vennet::multimedia;

struct SeekCase {
    std::string name;
    std::string encoder;  // the ffmpeg encoder the file needs
    std::string make;     // an ffmpeg command's arguments after the input; @OUT@ is the file
    std::string extension;
    std::size_t height, width, bands;
    std::size_t frames;
    std::string remake = "";  // a second ffmpeg command's arguments remaking the file; @IN@ is the first
    void (*damage)(const std::string& path) = nullptr;
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

const char* const SOURCE = "ffmpeg -v error -f lavfi -i testsrc2=size=64x48:rate=25 ";

/** The last composition-offset run of an MP4 whose moov comes first claims one sample more than there are. */
void lengthenLastCompositionRun(const std::string& path) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t box = bytes.find("ctts", bytes.find("stbl"));
    ASSERT_NE(box, std::string::npos);
    const auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    const std::size_t last = box + 12 + 8 * (be32(box + 8) - 1);
    const std::uint32_t count = be32(last) + 1;
    for (int i = 0; i < 4; ++i) bytes[last + i] = static_cast<char>(count >> (24 - 8 * i));
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good());
}

/** The file loses its first third, cut at a packet boundary of MPEG-TS (188 bytes): it starts inside a group. */
void cutStartInsideAGroup(const std::string& path) {
    std::vector<unsigned char> bytes = readBytes(path);
    const std::size_t from = bytes.size() / 3 / 188 * 188;
    writeBytes(path, bytes.data() + from, bytes.size() - from);
}

/** The file becomes the second of the one-second pieces that ffmpeg's segment muxer cuts it into. */
void keepSecondSegment(const std::string& path) {
    const std::string pieces = path + "-piece%d.mkv";
    mustRun("ffmpeg -v error -y -i '" + path + "' -c copy -f segment -segment_time 1 '" + pieces + "'");
    std::filesystem::rename(path + "-piece1.mkv", path);
}

std::vector<SeekCase> seekCases() {
    return {
        // Open GOPs: the B-frames before each I-frame in display order lean
        // on the GOP before it; a seek that starts at that I-frame lacks them.
        {"H264BFramesOpenGopMp4", "libx264",
         "-frames:v 100 -c:v libx264 -bf 3 -pix_fmt yuv420p -x264-params open-gop=1:keyint=20:min-keyint=20:scenecut=0 @OUT@",
         "mp4", 48, 64, 3, 100},
        {"H264BFramesMkv", "libx264",
         "-frames:v 80 -c:v libx264 -bf 2 -g 16 -pix_fmt yuv420p @OUT@", "mkv", 48, 64, 3, 80},
        // One key frame, at the start: after a seek past it the decoder
        // gives no frame at all. Open GOPs in Matroska: the last pictures
        // lean on the GOP before the last key frame.
        {"H264OneKeyFrameTs", "libx264", "-frames:v 50 -c:v libx264 -bf 3 -pix_fmt yuv420p -f mpegts @OUT@", "ts", 48,
         64, 3, 50},
        {"H264OpenGopMkv", "libx264",
         "-frames:v 50 -c:v libx264 -bf 2 -g 12 -x264opts open_gop=1 -pix_fmt yuv420p @OUT@", "mkv", 48, 64, 3, 50},
        // MPEG-TS seeks by decoding times and lands a few packets after the
        // key; HEVC's decoder shows the pictures from there without their references.
        {"HevcOpenGopTs", "libx265",
         "-frames:v 40 -c:v libx265 -x265-params log-level=0:open-gop=1:keyint=10:bframes=4 -pix_fmt yuv420p "
         "-f mpegts @OUT@",
         "ts", 48, 64, 3, 40},
        // Cut out of a longer stream, as recordings of a broadcast are: the
        // pictures before the first key are the decoder's to give or drop
        // (H.264's drops them, HEVC's shows some), and counting packets
        // overstates the frames.
        {"H264CutInsideAGroupTs", "libx264", "-frames:v 60 -c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p -f mpegts @OUT@",
         "ts", 48, 64, 3, 36, "", cutStartInsideAGroup},
        {"HevcCutInsideAGroupTs", "libx265",
         "-frames:v 60 -c:v libx265 -x265-params log-level=0:keyint=12:bframes=3 -pix_fmt yuv420p -f mpegts @OUT@", "ts",
         48, 64, 3, 42, "", cutStartInsideAGroup},
        // A copy that starts at an HEVC key opening its group: of the
        // pictures decoded after it and shown before it, the decoder drops
        // the ones that lean on the group before (RASL); no packet says which.
        {"HevcOpenGopCopiedFromAPointMp4", "libx265",
         "-frames:v 60 -c:v libx265 -x265-params log-level=0:keyint=12:bframes=3 -pix_fmt yuv420p @OUT@", "mp4", 48,
         64, 3, 48, "-i @IN@ -ss 0.3 -c copy -use_editlist 0"},
        {"HevcOpenGopCopiedFromAPointMkv", "libx265",
         "-frames:v 60 -c:v libx265 -x265-params log-level=0:keyint=12:bframes=3 -pix_fmt yuv420p @OUT@", "mkv", 48,
         64, 3, 48, "-i @IN@ -ss 0.3 -c copy"},
        {"MjpegAvi", "mjpeg", "-frames:v 40 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p @OUT@", "avi", 48, 64, 3, 40},
        {"RawAvi", "rawvideo", "-frames:v 30 -c:v rawvideo -pix_fmt bgr24 @OUT@", "avi", 48, 64, 3, 30},
        {"Mj2", "jpeg2000", "-frames:v 20 -c:v jpeg2000 -pix_fmt rgb24 -f mov -brand mjp2 @OUT@", "mj2", 48, 64, 3, 20},
        {"Vp9Webm", "libvpx-vp9", "-frames:v 60 -c:v libvpx-vp9 -g 15 -deadline realtime -cpu-used 8 -b:v 200k @OUT@",
         "webm", 48, 64, 3, 60},
        // No duration stated: the last frame is shown for a frame's time.
        {"AnimatedPng", "apng", "-frames:v 15 -plays 0 -f apng @OUT@", "png", 48, 64, 3, 15},
        // Most packets carry no time: the frames are found by their decoded times.
        {"Mpeg2ProgramStream", "mpeg2video", "-frames:v 40 -c:v mpeg2video -bf 2 -g 12 @OUT@", "mpg", 48, 64, 3, 40},
        {"Mpeg4BFramesAvi", "mpeg4", "-frames:v 30 -c:v mpeg4 -bf 2 -g 10 @OUT@", "avi", 48, 64, 3, 30},
        // Frame durations grow from 40 ms to about 120 ms, with B-frames.
        {"H264VariableFrameRateMp4", "libx264",
         "-frames:v 70 -vf \"setpts='(N+N*N/35)/25/TB'\" -fps_mode passthrough -video_track_timescale 90000 "
         "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p @OUT@",
         "mp4", 48, 64, 3, 70},
        // Edit lists: a stream copy from 1.3 s keeps the frames from the key
        // before, which the demuxer drops; one that starts early.
        {"H264EditListCutMp4", "libx264",
         "-frames:v 100 -c:v libx264 -bf 3 -pix_fmt yuv420p -x264-params open-gop=1:keyint=20:min-keyint=20:scenecut=0 @OUT@",
         "mp4", 48, 64, 3, 67, "-ss 1.3 -i @IN@ -c copy"},
        // Cut between the only two keys: the one it starts from is hidden.
        {"H264EditListHiddenKeyMp4", "libx264", "-frames:v 60 -c:v libx264 -bf 2 -pix_fmt yuv420p @OUT@", "mp4", 48,
         64, 3, 47, "-ss 0.5 -i @IN@ -c copy"},
        {"H264EditListEarlyMp4", "libx264", "-frames:v 60 -c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p @OUT@", "mp4", 48,
         64, 3, 52, "-itsoffset -0.3 -i @IN@ -c copy"},
        // Negative composition offsets: the first frame is decoded before time 0.
        {"H264NegativeCompositionOffsetsMp4", "libx264",
         "-frames:v 60 -c:v libx264 -bf 3 -g 20 -pix_fmt yuv420p -movflags negative_cts_offsets -use_editlist 0 @OUT@",
         "mp4", 48, 64, 3, 60},
        // A table the index does not trust: the frames' times come from the packets.
        // A piece that starts at an open GOP's key: the B-frames decoded
        // after it but shown before it lean on the piece before, and the
        // decoder drops them.
        {"H264PieceStartingAtAnOpenGopMkv", "libx264",
         "-frames:v 60 -c:v libx264 -bf 3 -g 12 -x264-params open-gop=1:b-pyramid=2 -pix_fmt yuv420p @OUT@", "mkv", 48,
         64, 3, 21, "", keepSecondSegment},
        // A stream copy from a point in the file: the leading pictures of
        // the key it starts at come before time 0, which Matroska's demuxer
        // gives no time (H.264) or the key's own (MPEG-2).
        {"H264OpenGopCopiedFromAPointMkv", "libx264",
         "-frames:v 60 -c:v libx264 -bf 3 -g 12 -x264-params open-gop=1:b-pyramid=2 -pix_fmt yuv420p @OUT@", "mkv", 48,
         64, 3, 48, "-ss 1 -i @IN@ -c copy"},
        {"Mpeg2CopiedFromAPointMkv", "mpeg2video", "-frames:v 60 -c:v mpeg2video -bf 2 -g 12 @OUT@", "mkv", 48, 64, 3,
         48, "-ss 1 -i @IN@ -c copy"},
        {"H264DamagedCompositionTableMp4", "libx264",
         "-frames:v 60 -c:v libx264 -bf 3 -g 20 -pix_fmt yuv420p -movflags +faststart @OUT@", "mp4", 48, 64, 3, 60, "",
         lengthenLastCompositionRun},
    };
}

std::string caseName(const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; }

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

/** ffprobe's presentation times of every frame, from the stream's start, in seconds (NaN where it has none). */
std::vector<double> probedFrameTimes(const std::string& path) {
    const std::string stated = probe(path, "v", "start_time");
    const double start = stated.rfind("N/A", 0) == 0 ? 0.0 : std::stod(stated);
    std::istringstream lines(mustRun("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                                     "-of csv=p=0 '" + path + "'"));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            times.push_back(line.rfind("N/A", 0) == 0 ? std::numeric_limits<double>::quiet_NaN() : std::stod(line) - start);
    return times;
}

class VideoSeek : public ScratchParamTest<SeekCase> {
protected:
    void SetUp() override {
        ScratchParamTest<SeekCase>::SetUp();
        if (IsSkipped()) return;
        const SeekCase& c = GetParam();
        if (!ffmpegHasEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder << " encoder";
        path = file(c.name + "." + c.extension);
        if (c.remake.empty()) {
            mustRun(replaced(SOURCE + c.make, "@OUT@", "'" + path + "'"));
        } else {
            const std::string first = file("first-" + c.name + "." + c.extension);
            mustRun(replaced(SOURCE + c.make, "@OUT@", "'" + first + "'"));
            mustRun("ffmpeg -v error -y " + replaced(c.remake, "@IN@", "'" + first + "'") + " '" + path + "'");
        }
        if (c.damage != nullptr) c.damage(path);
        if (HasFatalFailure()) return;
        frameBytes = c.height * c.width * c.bands;

        // The reference: a full read, frame by frame, with the times.
        vennet::multimedia::fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
        reader.open();
        EXPECT_TRUE(std::isnan(reader.getFrameTime())) << "no frame read yet";
        while (!reader.isEndOfStream()) {
            std::vector<unsigned char> frame(frameBytes);
            ASSERT_EQ(reader.tell(), full.size());
            ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
            full.push_back(std::move(frame));
            times.push_back(reader.getFrameTime());
        }
        ASSERT_EQ(full.size(), c.frames);
        EXPECT_EQ(reader.tell(), c.frames);
        // A count stated exact is the count a full read delivers.
        const VideoProperties stated = reader.getVideoProperties();
        if (stated.numFrames && stated.numFramesExact.value_or(false)) EXPECT_EQ(*stated.numFrames, c.frames);
        reader.close();
    }

    void expectFrameAfterSeek(fmmfb2videoreader& reader, std::uint64_t target) {
        SCOPED_TRACE("seek to frame " + std::to_string(target));
        const bool moves = target != reader.tell();
        reader.seek(target);
        EXPECT_EQ(reader.tell(), target);
        // No frame read since the seek; a seek to where the reader is does nothing.
        if (moves) EXPECT_TRUE(std::isnan(reader.getFrameTime()));
        std::vector<unsigned char> frame(frameBytes, 0xA5);
        if (target >= full.size()) {
            EXPECT_TRUE(reader.isEndOfStream());
            EXPECT_EQ(reader.readVideo(frame.data(), 1), 0u);
            EXPECT_EQ(frame, std::vector<unsigned char>(frameBytes, 0xA5)) << "untouched";
            return;
        }
        ASSERT_FALSE(reader.isEndOfStream());
        ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
        EXPECT_EQ(firstDifference(frame, full[target]), -1) << "first differing byte";
        expectSameTime(reader.getFrameTime(), times[target]);
        EXPECT_EQ(reader.tell(), target + 1);
    }

    static void expectSameTime(double got, double expected) {
        if (std::isnan(expected)) EXPECT_TRUE(std::isnan(got)) << got;
        else EXPECT_EQ(got, expected);
    }

    std::string path;
    std::size_t frameBytes = 0;
    std::vector<std::vector<unsigned char>> full;
    std::vector<double> times;
};

TEST_P(VideoSeek, FrameTimesAreThoseFfprobeDecodes) {
    const std::vector<double> probed = probedFrameTimes(path);
    ASSERT_EQ(probed.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (std::isnan(probed[i])) EXPECT_TRUE(std::isnan(times[i])) << "frame " << i;
        else EXPECT_NEAR(times[i], probed[i], 1e-6) << "frame " << i;
    }
    for (std::size_t i = 1; i < times.size(); ++i)
        if (!std::isnan(times[i])) EXPECT_LT(times[i - 1], times[i]) << "frame " << i;
}

TEST_P(VideoSeek, SeekDeliversTheFrameOfAFullRead) {
    fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
    reader.open();
    const std::uint64_t last = full.size() - 1;
    // Forwards past GOP boundaries, the last frame, past the end, backwards,
    // the first frame, and neighbours of a key frame in both directions.
    for (std::uint64_t target : {std::uint64_t{5}, std::uint64_t{19}, std::uint64_t{20}, std::uint64_t{21}, last,
                                 last + 1, last + 1000, last - 1, std::uint64_t{1}, std::uint64_t{0}, std::uint64_t{17},
                                 std::uint64_t{16}, std::uint64_t{15}})
        expectFrameAfterSeek(reader, target);
    std::uint64_t state = 12345;
    for (int i = 0; i < 15; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        expectFrameAfterSeek(reader, (state >> 33) % full.size());
    }
    // Reading on after a seek gives the frames that follow, to the end;
    // also where the decoder, started at the last key, drops the pictures
    // after it that lean on the group before (open GOPs in Matroska). The
    // read after a seek looks no further: the end after the last frame is
    // found when asked for.
    std::vector<unsigned char> frame(frameBytes);
    for (const std::uint64_t from : {last - 3, last - 1, last}) {
        SCOPED_TRACE("read on from frame " + std::to_string(from));
        reader.seek(from);
        for (std::uint64_t i = from; i <= last; ++i) {
            ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u) << "frame " << i;
            EXPECT_EQ(firstDifference(frame, full[i]), -1) << "frame " << i;
        }
        EXPECT_TRUE(reader.isEndOfStream());
    }
    reader.close();
}

TEST_P(VideoSeek, SeekByTimeFindsTheFrameShownThen) {
    fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
    reader.open();
    std::vector<unsigned char> frame(frameBytes);
    const std::size_t n = full.size();
    // The last frames of an MPEG program stream come out of the decoder without a time.
    std::size_t lastTimed = n - 1;
    while (lastTimed > 0 && std::isnan(times[lastTimed])) --lastTimed;
    for (std::size_t target : {lastTimed, n / 2, std::size_t{3}, std::size_t{0}, n / 3}) {
        SCOPED_TRACE("frame " + std::to_string(target));
        // Its own time, and a time between it and the next frame (the last:
        // a millisecond after it, within its showing).
        const double between = target < lastTimed ? (times[target] + times[target + 1]) / 2 : times[target] + 1e-3;
        for (double at : {times[target], between}) {
            reader.seekTime(at);
            EXPECT_EQ(reader.tell(), target);
            ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
            EXPECT_EQ(firstDifference(frame, full[target]), -1);
            EXPECT_EQ(reader.getFrameTime(), times[target]);
        }
    }
    reader.seekTime(-5.0);
    EXPECT_EQ(reader.tell(), 0u);
    // Once the last frame's showing is over, the end, as a seek past the
    // last frame, whatever the position before.
    reader.seek(2);
    reader.seekTime(times[lastTimed] + 1000.0);
    EXPECT_EQ(reader.tell(), n);
    EXPECT_TRUE(reader.isEndOfStream());
    EXPECT_EQ(reader.readVideo(frame.data(), 1), 0u);
    reader.close();
}

// Opened at a frame or a time, a reader is where open() and a seek would
// have put it: the same frame, tell() and time, the frames after it, and
// the end past the last frame.
TEST_P(VideoSeek, OpenAtAFrameOrATimeIsOpenThenSeek) {
    const std::size_t n = full.size();
    std::vector<unsigned char> frame(frameBytes);
    for (std::size_t target : {n - 1, n / 2, std::size_t{1}, std::size_t{0}, n, n + 7}) {
        SCOPED_TRACE("frame " + std::to_string(target));
        for (const bool byTime : {false, true}) {
            // Frames without times are found by index only.
            if (byTime && (target >= n || std::isnan(times[target]))) continue;
            fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
            if (byTime)
                reader.openAtTime(times[target]);
            else
                reader.openAt(target);
            EXPECT_EQ(reader.tell(), target);
            EXPECT_TRUE(std::isnan(reader.getFrameTime()));
            if (target >= n) {
                EXPECT_TRUE(reader.isEndOfStream());
                EXPECT_EQ(reader.readVideo(frame.data(), 1), 0u);
                continue;
            }
            for (std::size_t i = target; i < std::min(n, target + 2); ++i) {
                ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
                EXPECT_EQ(firstDifference(frame, full[i]), -1) << "frame " << i << (byTime ? " by time" : "");
                expectSameTime(reader.getFrameTime(), times[i]);
            }
            // And it seeks on as any open reader.
            reader.seek(0);
            ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
            EXPECT_EQ(firstDifference(frame, full[0]), -1);
            reader.close();
        }
    }
}

// Many frames into one buffer, each after the first written there by the
// device: the frames of a full read, in order, fewer at the end, and a
// reader that goes on reading frame by frame after them.
TEST_P(VideoSeek, ReadVideoFramesGivesTheFramesOfAFullRead) {
    const std::size_t n = full.size();
    fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
    reader.open();
    const std::size_t first = std::min<std::size_t>(5, n - 1);
    std::vector<unsigned char> frames(frameBytes * 8, 0xA5);
    ASSERT_EQ(reader.readVideoFrames(frames.data(), first, frameBytes), first);
    for (std::size_t i = 0; i < first; ++i) {
        const std::vector<unsigned char> got(frames.begin() + i * frameBytes, frames.begin() + (i + 1) * frameBytes);
        EXPECT_EQ(firstDifference(got, full[i]), -1) << "frame " << i;
    }
    EXPECT_EQ(frames[first * frameBytes], 0xA5) << "written past the frames asked for";
    EXPECT_EQ(reader.tell(), first);
    expectSameTime(reader.getFrameTime(), times[first - 1]);
    std::vector<unsigned char> frame(frameBytes);
    ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
    EXPECT_EQ(firstDifference(frame, full[first]), -1) << "frame " << first << " read on its own after them";
    // More than are left: the rest, then nothing.
    frames.assign(frameBytes * (n + 3), 0xA5);
    ASSERT_EQ(reader.readVideoFrames(frames.data(), n + 3, frameBytes), n - first - 1);
    for (std::size_t i = first + 1; i < n; ++i) {
        const auto at = frames.begin() + (i - first - 1) * frameBytes;
        const std::vector<unsigned char> got(at, at + frameBytes);
        EXPECT_EQ(firstDifference(got, full[i]), -1) << "frame " << i;
    }
    EXPECT_EQ(reader.readVideoFrames(frames.data(), 8, frameBytes), 0u);
    EXPECT_TRUE(reader.isEndOfStream());
    reader.close();
}

INSTANTIATE_TEST_SUITE_P(Files, VideoSeek, ::testing::ValuesIn(seekCases()), caseName);

TEST_F(ScratchTest, VideoSeekRefusedBeforeOpenAndOutOfRangeChangesNothing) {
    const std::string path = file("v.avi");
    mustRun(std::string(SOURCE) + "-frames:v 5 -c:v rawvideo -pix_fmt bgr24 '" + path + "'");
    fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
    const auto nameOf = [&](auto seek) {
        try {
            seek();
        } catch (const Exception& e) {
            return std::string(e.name());
        }
        return std::string();
    };
    EXPECT_EQ(nameOf([&] { reader.seek(2); }), "NotOpen");
    EXPECT_EQ(nameOf([&] { reader.seekTime(0.1); }), "NotOpen");
    {
        reader.open();
        std::vector<unsigned char> two(2 * 64 * 48 * 3);
        EXPECT_EQ(nameOf([&] { reader.readVideoFrames(nullptr, 2, two.size() / 2); }), "InvalidArgument");
        EXPECT_EQ(nameOf([&] { reader.readVideoFrames(two.data(), 2, two.size() / 2 - 1); }), "InvalidArgument");
        EXPECT_EQ(reader.tell(), 0u) << "nothing read by refused calls";
        reader.close();
    }
    // An open at a place no file has opens nothing.
    EXPECT_EQ(nameOf([&] { reader.openAt((std::uint64_t{1} << 53) + 1); }), "SeekOutOfRange");
    EXPECT_EQ(nameOf([&] { reader.openAtTime(std::numeric_limits<double>::quiet_NaN()); }), "SeekOutOfRange");
    EXPECT_EQ(nameOf([&] { reader.seek(2); }), "NotOpen");
    reader.open();
    std::vector<unsigned char> frame(64 * 48 * 3), first(frame.size());
    ASSERT_EQ(reader.readVideo(first.data(), 1), 1u);
    EXPECT_EQ(nameOf([&] { reader.seek((std::uint64_t{1} << 53) + 1); }), "SeekOutOfRange");
    EXPECT_EQ(nameOf([&] { reader.seekTime(std::numeric_limits<double>::quiet_NaN()); }), "SeekOutOfRange");
    EXPECT_EQ(nameOf([&] { reader.seekTime(std::numeric_limits<double>::infinity()); }), "SeekOutOfRange");
    EXPECT_EQ(reader.tell(), 1u);
    // The reader goes on where it was.
    reader.seek(0);
    ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
    EXPECT_EQ(frame, first);
    // Times beyond any stream are its end and its start, not a failure that closes the reader.
    reader.seekTime(1e300);
    EXPECT_EQ(reader.tell(), 5u);
    EXPECT_TRUE(reader.isEndOfStream());
    reader.seekTime(-1e300);
    EXPECT_EQ(reader.tell(), 0u);
    ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
    EXPECT_EQ(frame, first);
    reader.close();
}

}  // namespace
