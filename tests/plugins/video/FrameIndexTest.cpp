// The video device's frame index: taken from the container's tables (MPEG-4
// sample tables, an AVI index), it must be the index one pass over the
// packets gives, on every file whose timing could trip a reading of the
// tables (B-frames, open GOPs, negative composition offsets, edit lists, a
// variable frame rate, a second track); a table that is damaged, or read
// otherwise by the demuxer, is refused and the packets give the index instead.
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FrameIndex.hpp"
#include "VideoTestSupport.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using vmm::video::FrameIndex;
using videotest::quote;

const std::string SOURCE = "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 ";
const std::string H264 = "-c:v libx264 -pix_fmt yuv420p ";

struct TableCase {
    std::string name;
    std::string encoder;
    std::string make;    // ffmpeg arguments after the source; @OUT@ is the file
    std::string remake;  // a second ffmpeg command's arguments, @IN@ the first file, or empty
    std::string extension = "mp4";
};
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

std::vector<TableCase> tableCases() {
    const std::string openGop = "-bf 3 -x264-params open-gop=1:keyint=20:min-keyint=20:scenecut=0 ";
    return {
        {"BFramesOpenGop", "libx264", "-frames:v 200 " + H264 + openGop + "@OUT@", ""},
        {"MoovFirst", "libx264", "-frames:v 100 " + H264 + "-bf 2 -g 15 -movflags +faststart @OUT@", ""},
        // Version 1 'ctts' with negative offsets and no edit list: the
        // demuxer shifts every decoding time back.
        {"NegativeCompositionOffsets", "libx264",
         "-frames:v 100 " + H264 + "-bf 3 -g 20 -movflags negative_cts_offsets -use_editlist 0 @OUT@", ""},
        {"NoEditList", "libx264", "-frames:v 100 " + H264 + "-bf 3 -g 20 -use_editlist 0 @OUT@", ""},
        // A copy from 1.3 s starts at the key frame before, its leading
        // frames cut by the edit list and dropped by the demuxer.
        {"EditListCutsLeadingFrames", "libx264", "-frames:v 150 " + H264 + openGop + "@OUT@",
         "-ss 1.3 -i @IN@ -c copy @OUT@"},
        {"EditListStartsLate", "libx264", "-frames:v 100 " + H264 + "-bf 2 -g 12 @OUT@",
         "-itsoffset 0.5 -i @IN@ -c copy @OUT@"},
        {"EditListStartsEarly", "libx264", "-frames:v 100 " + H264 + "-bf 2 -g 12 @OUT@",
         "-itsoffset -0.3 -i @IN@ -c copy @OUT@"},
        {"VariableFrameRate", "libx264",
         "-frames:v 90 -vf \"setpts='(N+N*N/35)/25/TB'\" -fps_mode passthrough -video_track_timescale 90000 " + H264 +
             "-bf 2 -g 12 @OUT@",
         ""},
        {"WithAudioTrackCut", "libx264",
         "-f lavfi -i sine=d=5 -frames:v 120 " + H264 + "-bf 3 -g 20 -c:a aac -shortest @OUT@",
         "-ss 0.7 -i @IN@ -c copy @OUT@"},
        {"MotionJpegMov", "mjpeg", "-frames:v 30 -c:v mjpeg -f mov @OUT@", ""},
        // AVI: an index of decoding times, the presentation times where no frame is reordered.
        {"MotionJpegAviWithAudio", "mjpeg",
         "-f lavfi -i sine=d=8 -frames:v 150 -c:v mjpeg -c:a pcm_s16le -shortest @OUT@", "", "avi"},
        {"RawAvi", "rawvideo", "-frames:v 80 -c:v rawvideo -pix_fmt bgr24 @OUT@", "", "avi"},
    };
}

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

int videoStream(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    avformat_close_input(&format);
    return stream;
}

void expectSameIndex(const FrameIndex& tables, const FrameIndex& packets) {
    EXPECT_EQ(tables.frames(), packets.frames());
    EXPECT_EQ(tables.presentationTimes(), packets.presentationTimes());
    EXPECT_EQ(tables.keyTimes(), packets.keyTimes());
}

class FrameIndexFromTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(FrameIndexFromTables, IsTheIndexOfThePackets) {
    const TableCase& c = GetParam();
    if (!videotest::ffmpegHasEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder << " encoder";
    const std::string first = videotest::tempPath(c.name + (c.remake.empty() ? "." : ".first.") + c.extension);
    ASSERT_TRUE(videotest::run(replaced(SOURCE + c.make, "@OUT@", quote(first))));
    std::string path = first;
    if (!c.remake.empty()) {
        path = videotest::tempPath(c.name + "." + c.extension);
        ASSERT_TRUE(videotest::run(
            replaced(replaced("ffmpeg -v error -y " + c.remake, "@IN@", quote(first)), "@OUT@", quote(path))));
    }
    const int stream = videoStream(path);
    ASSERT_GE(stream, 0);
    FrameIndex packets, tables;
    ASSERT_TRUE(packets.buildFromPackets(path, stream));
    ASSERT_TRUE(tables.buildFromTables(path, stream)) << "the tables were refused";
    expectSameIndex(tables, packets);
}

INSTANTIATE_TEST_SUITE_P(Files, FrameIndexFromTables, ::testing::ValuesIn(tableCases()),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// --- damage -------------------------------------------------------------

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void putBe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

/** Offset of the first entry of the 'ctts' table (the moov comes first in these files). */
std::size_t compositionEntries(const std::vector<unsigned char>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t box = text.find("ctts", text.find("stbl"));
    return box == std::string::npos ? 0 : box + 12;
}

struct Damage {
    std::string name;
    std::function<void(std::vector<unsigned char>&)> apply;
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

std::vector<Damage> damages() {
    return {
        // The last run claims a sample the file does not have.
        {"CompositionRunTooLong",
         [](std::vector<unsigned char>& b) {
             const std::size_t entries = compositionEntries(b);
             ASSERT_NE(entries, 0u);
             unsigned char* last = b.data() + entries + 8 * (be32(b.data() + entries - 4) - 1);
             putBe32(last, be32(last) + 1);
         }},
        // An offset the demuxer takes for damage: it drops the whole table,
        // and its packets' times are their decoding times.
        {"CompositionOffsetOutOfRange",
         [](std::vector<unsigned char>& b) {
             const std::size_t entries = compositionEntries(b);
             ASSERT_NE(entries, 0u);
             putBe32(b.data() + entries + 8 * (be32(b.data() + entries - 4) / 2) + 4, 1u << 29);
         }},
        // The media data cut: the tables list samples past the end.
        {"MediaDataCut", [](std::vector<unsigned char>& b) { b.resize(b.size() * 9 / 10); }},
    };
}

class FrameIndexFromDamagedTables : public ::testing::TestWithParam<Damage> {};

TEST_P(FrameIndexFromDamagedTables, AreRefusedAndThePacketsGiveTheIndex) {
    if (!videotest::ffmpegHasEncoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    const Damage& d = GetParam();
    const std::string path = videotest::tempPath("damaged-" + d.name + ".mp4");
    ASSERT_TRUE(videotest::run(SOURCE + "-frames:v 100 " + H264 + "-bf 3 -g 20 -movflags +faststart " + quote(path)));
    std::vector<unsigned char> bytes = readBytes(path);
    d.apply(bytes);
    if (HasFatalFailure()) return;
    writeBytes(path, bytes);
    const int stream = videoStream(path);
    ASSERT_GE(stream, 0);

    FrameIndex tables, packets, index;
    EXPECT_FALSE(tables.buildFromTables(path, stream));
    EXPECT_EQ(tables.frames(), 0u);
    ASSERT_TRUE(packets.buildFromPackets(path, stream));
    ASSERT_TRUE(index.build(path, stream));
    expectSameIndex(index, packets);
}

INSTANTIATE_TEST_SUITE_P(Files, FrameIndexFromDamagedTables, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

}  // namespace
