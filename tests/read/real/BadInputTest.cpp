// Files that are not media, are empty, are cut short, or lack the stream
// asked for, through the shipped plug-ins: each ends in a library exception
// with the medium's table message, or in a clean end after the samples or
// frames that are there. The test's time-out catches a hang.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RealMediaSupport.hpp"

namespace {

using namespace realmedia;
using namespace vennet::multimedia;

// Messages a reader may end with: the table entries a reading device can
// name. The fallback text and a read time-out are faults, not answers.
const std::set<std::string> AUDIO_READ_MESSAGES = {
    "Unable to read the file.",
    "Unable to read the file. The file appears to be corrupt.",
    "The specified file type is not supported.",
    "The codec required to read this file is not available on you system.",
    "Unable to determine the codec required.",
    "File does not contain any audio.",
    "Reading a file of this type is not supported.",
    "Cannot determine one or more properties of the audio stream.",
};
const std::set<std::string> VIDEO_READ_MESSAGES = {
    "Could not open the video file for writing.",
    "Could not initialize the video file for writing.",
    // Damage found while reading, after every good frame.
    "Unexpected error writing file.",
};

struct Outcome {
    std::string exceptionName;  // empty: no exception
    std::string message;
    std::vector<unsigned char> data;  // audio bytes or frames laid end to end
    std::size_t units = 0;            // samples per channel or frames
    std::string duringRead;           // the read's own message when the error arrived while it waited
};

// A plug-in error recorded while a read waits reaches the host as
// "Unexpected" (the reading message); the next check, the reader's close(),
// then throws the medium's exception with the table message. The outcome
// keeps the table message and says which way it came.
template <class Reader, class ReadLoop>
Outcome readOutcome(const std::string& path, const char* device, const char* converter, ReadLoop loop) {
    Outcome out;
    std::unique_ptr<Reader> reader;
    try {
        reader = std::make_unique<Reader>(u16(path), device, converter, 0);
        reader->open();
        loop(*reader, out);
        reader->close();
    } catch (const Exception& e) {
        out.exceptionName = e.name();
        out.message = e.what();
    }
    if (out.exceptionName == "Unexpected" && reader) {
        out.duringRead = out.message;
        try {
            reader->close();
            out.message = "(close after the failed read threw nothing)";
        } catch (const Exception& e) {
            out.exceptionName = e.name();
            out.message = e.what();
        }
    }
    return out;
}

Outcome readAudioOutcome(const std::string& path, std::size_t frameBytes) {
    return readOutcome<fmmfb2audioreader>(path, AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(),
                                          [&](fmmfb2audioreader& reader, Outcome& out) {
                                              for (;;) {
                                                  unsigned char* samples = nullptr;
                                                  const std::size_t n = reader.readAudio(&samples, 4096);
                                                  std::unique_ptr<unsigned char[]> owned(samples);
                                                  if (n == 0) break;
                                                  out.data.insert(out.data.end(), samples, samples + n * frameBytes);
                                                  out.units += n;
                                              }
                                          });
}

Outcome readVideoOutcome(const std::string& path, std::size_t frameBytes) {
    return readOutcome<fmmfb2videoreader>(path, VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(),
                                          [&](fmmfb2videoreader& reader, Outcome& out) {
                                              std::vector<unsigned char> frame(frameBytes);
                                              while (!reader.isEndOfStream() && reader.readVideo(frame.data(), 1) == 1) {
                                                  out.data.insert(out.data.end(), frame.begin(), frame.end());
                                                  ++out.units;
                                              }
                                          });
}

/** Either an exception of `expectedName` with a message from `messages`, or a clean end on a prefix of `whole`. */
void expectOrderlyEnd(const Outcome& got, const std::string& expectedName, const std::set<std::string>& messages,
                      const std::vector<unsigned char>& whole) {
    if (!got.duringRead.empty())
        EXPECT_EQ(got.duringRead, "Unexpected exception occurred when reading data from the file");
    if (!got.exceptionName.empty()) {
        EXPECT_EQ(got.exceptionName, expectedName) << got.message;
        EXPECT_EQ(messages.count(got.message), 1u) << "not a table message of a reading failure: " << got.message;
    }
    ASSERT_LE(got.data.size(), whole.size()) << "more data than the whole file holds";
    EXPECT_TRUE(std::equal(got.data.begin(), got.data.end(), whole.begin()))
        << "what was read is not the start of the file's data";
}

struct BadCase {
    std::string name;
    std::string extension;
    // How the file is spoilt: "text", "empty", or "cut:<fraction>" of a file made by `make`.
    std::string spoil;
    std::string make;           // @OUT@: the intact file (empty for text/empty)
    std::string reference;      // @IN@: raw decode of the intact file
    std::size_t frameBytes;     // bytes per sample frame (audio) or per video frame
    bool exceptionRequired;     // nothing of the file is usable
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

/** Makes the spoilt file; the intact file's reference decode in `whole`. */
std::string makeBad(const BadCase& c, const std::string& folder, std::vector<unsigned char>& whole) {
    const std::string path = folder + "/bad." + c.extension;
    if (c.spoil == "text") {
        const std::string text = "This is a plain text file, not a media file.\n";
        std::string body;
        for (int i = 0; i < 200; ++i) body += text;
        writeBytes(path, body.data(), body.size());
    } else if (c.spoil == "empty") {
        writeBytes(path, "", 0);
    } else {
        const std::string intact = folder + "/intact." + c.extension;
        mustRun(replaced(c.make, "@OUT@", "'" + intact + "'"));
        const std::string raw = mustRun(replaced(c.reference, "@IN@", "'" + intact + "'"));
        whole.assign(raw.begin(), raw.end());
        const std::vector<unsigned char> bytes = readBytes(intact);
        const double fraction = std::stod(c.spoil.substr(4));
        writeBytes(path, bytes.data(), static_cast<std::size_t>(double(bytes.size()) * fraction));
    }
    return path;
}

const std::string SOX_STEREO = " synth 2 sine 440 pinknoise";
const std::string FF = "ffmpeg -v error -f lavfi -i ";

std::vector<BadCase> audioCases() {
    return {
        {"TextNamedWav", "wav", "text", "", "", 4, true},
        {"TextNamedFlac", "flac", "text", "", "", 4, true},
        {"TextNamedMp3", "mp3", "text", "", "", 4, true},
        {"TextNamedM4a", "m4a", "text", "", "", 8, true},
        {"EmptyWav", "wav", "empty", "", "", 4, true},
        {"EmptyOgg", "ogg", "empty", "", "", 8, true},
        {"EmptyM4a", "m4a", "empty", "", "", 8, true},
        // The header promises more samples than the file holds.
        {"TruncatedWav", "wav", "cut:0.6", "sox -n -r 44100 -c 2 -b 16 @OUT@" + SOX_STEREO,
         "sox @IN@ -t raw -e signed -b 16 -L -", 4, false},
        {"TruncatedFlac", "flac", "cut:0.5", "sox -n -r 44100 -c 2 -b 16 @OUT@" + SOX_STEREO,
         "sox @IN@ -t raw -e signed -b 16 -L -", 4, false},
        {"TruncatedWavInsideHeader", "wav", "cut:0.0001", "sox -n -r 44100 -c 2 -b 16 @OUT@" + SOX_STEREO,
         "sox @IN@ -t raw -e signed -b 16 -L -", 4, false},
        // MPEG-4 with its index at the end: nothing is usable once it is cut.
        {"TruncatedM4a", "m4a", "cut:0.5",
         FF + "'sine=frequency=440:sample_rate=44100:duration=2' -ac 2 -c:a aac @OUT@",
         "ffmpeg -v error -i @IN@ -f f32le -", 8, true},
    };
}

class BadAudioInput : public ScratchParamTest<BadCase> {};

TEST_P(BadAudioInput, EndsInTableMessageOrCleanEnd) {
    const BadCase& c = GetParam();
    std::vector<unsigned char> whole;
    const std::string path = makeBad(c, folder, whole);
    const Outcome got = readAudioOutcome(path, c.frameBytes);
    if (c.exceptionRequired) {
        EXPECT_FALSE(got.exceptionName.empty()) << "read " << got.units << " samples from an unusable file";
        // A clean end with no samples would hide the problem from the host.
        EXPECT_EQ(got.units, 0u);
    }
    expectOrderlyEnd(got, "AudioWrite", AUDIO_READ_MESSAGES, whole);
}

INSTANTIATE_TEST_SUITE_P(Files, BadAudioInput, ::testing::ValuesIn(audioCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

class BadAudioProperties : public ScratchParamTest<BadCase> {};

TEST_P(BadAudioProperties, MediaInformationFailsWithTableMessage) {
    const BadCase& c = GetParam();
    std::vector<unsigned char> whole;
    const std::string path = makeBad(c, folder, whole);
    const std::string message =
        libraryMessage([&] { getAudioProperties(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str()); });
    EXPECT_EQ(AUDIO_READ_MESSAGES.count(message), 1u) << "message: '" << message << "'";
}

INSTANTIATE_TEST_SUITE_P(Files, BadAudioProperties,
                         ::testing::Values(audioCases()[0], audioCases()[4], audioCases()[10]),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

class NoAudio : public ScratchTest {};

TEST_F(NoAudio, VideoWithoutSoundReadAsAudioSaysSo) {
    for (const std::string& extension : {"mp4", "mkv", "avi"}) {
        SCOPED_TRACE(extension);
        const std::string path = file("silent." + extension);
        mustRun(FF + "testsrc2=size=32x24:rate=10 -frames:v 5 -c:v " +
                (extension == "mp4" ? std::string("libx264 -pix_fmt yuv420p") : std::string("ffv1")) + " '" + path +
                "'");
        const Outcome got = readAudioOutcome(path, 4);
        EXPECT_EQ(got.exceptionName, "AudioWrite");
        EXPECT_EQ(got.message, "File does not contain any audio.");
        EXPECT_EQ(libraryMessage([&] {
                      getAudioProperties(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
                  }),
                  "File does not contain any audio.");
    }
}

// 64 GiB of zeros (a sparse file: instant, no disk) named as a raw stream
// whose demuxer hunts for its first frame: FFmpeg read the whole file before
// it gave up, 4 s for each 8 GiB, in the audio and in the video device. The
// open reads a bounded amount and fails with the table's message; the bound
// below is ten times the time the open takes, far under a read to the end.
TEST_F(NoAudio, HugeFileOfZerosIsRefusedWithoutReadingItToTheEnd) {
    const std::string path = file("zeros.flac");
    { std::ofstream(path).flush(); }
    std::filesystem::resize_file(path, std::uintmax_t(64) << 30);
    const auto start = std::chrono::steady_clock::now();
    const std::string audio =
        libraryMessage([&] { getAudioProperties(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str()); });
    EXPECT_EQ(AUDIO_READ_MESSAGES.count(audio), 1u) << "message: '" << audio << "'";
    EXPECT_EQ(libraryMessage([&] { getVideoProperties(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str()); }),
              "Could not initialize the video file for writing.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(NoAudio, MissingFileIsRefusedBeforeAnyPluginLoads) {
    try {
        fmmfb2audioreader reader(u16(file("absent.wav")), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
        FAIL() << "constructed a reader for a missing file";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), "InputFileNotFound");
    }
}

std::vector<BadCase> videoCases() {
    const std::string ffv1 = FF + "testsrc2=size=32x24:rate=10 -frames:v 40 -c:v ffv1 -pix_fmt bgr0 @OUT@";
    const std::string raw = FF + "testsrc2=size=32x24:rate=10 -frames:v 40 -c:v rawvideo -pix_fmt bgr24 @OUT@";
    const std::string ref = "ffmpeg -v error -i @IN@ -f rawvideo -pix_fmt rgb24 -";
    return {
        {"TextNamedAvi", "avi", "text", "", "", 32 * 24 * 3, true},
        {"TextNamedMp4", "mp4", "text", "", "", 32 * 24 * 3, true},
        {"EmptyMkv", "mkv", "empty", "", "", 32 * 24 * 3, true},
        {"EmptyMp4", "mp4", "empty", "", "", 32 * 24 * 3, true},
        {"TruncatedFfv1Mkv", "mkv", "cut:0.5", ffv1, ref, 32 * 24 * 3, false},
        {"TruncatedRawAvi", "avi", "cut:0.7", raw, ref, 32 * 24 * 3, false},
        {"AudioOnlyWav", "wav", "cut:1", "sox -n -r 8000 -c 1 -b 16 @OUT@ synth 0.5 sine 300",
         "sox @IN@ -t raw -", 32 * 24 * 3, true},
    };
}

// Frames arrive column-major and the reference row-major: compare frame by
// frame after transposing, so a prefix of frames is recognised.
class BadVideoInput : public ScratchParamTest<BadCase> {};

TEST_P(BadVideoInput, EndsInTableMessageOrCleanEnd) {
    const BadCase& c = GetParam();
    std::vector<unsigned char> whole;
    const std::string path = makeBad(c, folder, whole);
    if (c.reference.find("rgb24") != std::string::npos) {
        std::vector<unsigned char> planar;
        for (std::size_t at = 0; at + c.frameBytes <= whole.size(); at += c.frameBytes) {
            const auto frame = rowInterleavedToColumnPlanes(&whole[at], 24, 32, 3);
            planar.insert(planar.end(), frame.begin(), frame.end());
        }
        whole = planar;
    }
    const Outcome got = readVideoOutcome(path, c.frameBytes);
    if (c.exceptionRequired) {
        EXPECT_FALSE(got.exceptionName.empty()) << "read " << got.units << " frames from an unusable file";
        EXPECT_EQ(got.units, 0u);
        whole.clear();
    } else if (got.exceptionName.empty()) {
        EXPECT_GT(got.units, 0u) << "the first half of the file holds whole frames";
    }
    expectOrderlyEnd(got, "VideoWrite", VIDEO_READ_MESSAGES, whole);
}

INSTANTIATE_TEST_SUITE_P(Files, BadVideoInput, ::testing::ValuesIn(videoCases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

struct DamagedVideoCase {
    const char* name;
    const char* file;
    const char* codec;  // ffmpeg's arguments for the picture
    double keep;        // the fraction of the file kept
};

void PrintTo(const DamagedVideoCase& c, std::ostream* os) { *os << c.name; }

class DamagedVideo : public ScratchTest, public ::testing::WithParamInterface<DamagedVideoCase> {};

// A cut video read as a shorter, clean one: FFmpeg ends a cut MPEG-4 file as
// if it were whole, and a frame cut short was dropped in silence. Every frame
// ffmpeg decodes comes back (a concealed frame is a good one), then the read
// after the last one fails, the damage in the detail; the same on every run.
TEST_P(DamagedVideo, GivesEveryGoodFrameThenTheErrorOnEveryRun) {
    const DamagedVideoCase& c = GetParam();
    const std::string path = file(c.file);
    mustRun(FF + "testsrc2=size=64x48:rate=10 -frames:v 20 " + c.codec + " '" + path + "'");
    std::vector<unsigned char> bytes = readBytes(path);
    bytes.resize(static_cast<std::size_t>(bytes.size() * c.keep));
    writeBytes(path, bytes.data(), bytes.size());
    const long long decodable = probeDecodedFrames(path);
    ASSERT_GT(decodable, 0);
    ASSERT_LT(decodable, 20);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
        reader.open();
        std::vector<unsigned char> frame(64 * 48 * 3);
        long long delivered = 0;
        try {
            while (reader.readVideo(frame.data(), 1) == 1) ++delivered;
            ADD_FAILURE() << "a clean end after " << delivered << " frames";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.name(), "Unexpected");
            EXPECT_NE(e.detail().find("VideoWrite: Unexpected error writing file."), std::string::npos) << e.detail();
            EXPECT_NE(e.detail().find("vmm:videodevice:unexpectedError: reading '" + path + "'"), std::string::npos)
                << e.detail();
        }
        EXPECT_EQ(delivered, decodable);
        EXPECT_FALSE(reader.isEndOfStream());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedVideo,
    ::testing::Values(DamagedVideoCase{"Mpeg4CutInHalf", "cut.mp4", "-c:v mpeg4 -g 1 -movflags +faststart", 0.5},
                      DamagedVideoCase{"RawAviEndingInPartOfAFrame", "cut.avi", "-c:v rawvideo -pix_fmt rgb24", 0.55}),
    [](const auto& info) { return std::string(info.param.name); });

struct MisindexedCase {
    const char* name;
    const char* file;
    const char* codec;                                  // ffmpeg's arguments for the picture
    void (*damage)(std::vector<unsigned char>& bytes);  // an index that disagrees with the data
    // False where the damage leaves no presentation times: the order of the
    // decoder's pictures is the read's, and no time finds them.
    bool seeks = true;
};

void PrintTo(const MisindexedCase& c, std::ostream* os) { *os << c.name; }

std::size_t findTag(const std::vector<unsigned char>& bytes, const std::string& tag, std::size_t from = 0) {
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find(tag, from);
    EXPECT_NE(at, std::string::npos) << tag;
    return at == std::string::npos ? 0 : at;
}

class MisindexedVideo : public ScratchTest, public ::testing::WithParamInterface<MisindexedCase> {};

// Damage that ffmpeg reads through, in the tables a read or a seek follows:
// the read is ffmpeg's, frame for frame and with a clean end, and a seek to
// each frame gives that frame of the read (a skipped AVI chunk renumbered the frames
// after it one way for the read and another for the seek).
TEST_P(MisindexedVideo, ReadsAsFfmpegAndEverySeekGivesTheFrameOfTheRead) {
    const MisindexedCase& c = GetParam();
    if (!ffmpegHasEncoder(std::string(c.codec).find("libx264") != std::string::npos ? "libx264" : "mjpeg"))
        GTEST_SKIP() << "ffmpeg lacks the encoder";
    const std::string path = file(c.file);
    // Every frame differs everywhere, so a frame off by one shows.
    mustRun(FF + "testsrc2=size=64x48:rate=10 -frames:v 12 -vf \"format=yuv420p,geq=lum='mod(X+2*Y+N*37,256)':cb=128:cr=128\" " +
            c.codec + " '" + path + "'");
    std::vector<unsigned char> bytes = readBytes(path);
    c.damage(bytes);
    writeBytes(path, bytes.data(), bytes.size());

    const std::size_t frameBytes = 64 * 48 * 3;
    const std::string raw = mustRun("ffmpeg -v error -i '" + path + "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    const std::size_t n = raw.size() / frameBytes;
    ASSERT_GE(n, 10u);
    fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
    reader.open();
    std::vector<std::vector<unsigned char>> read;
    std::vector<unsigned char> frame(frameBytes);
    while (reader.readVideo(frame.data(), 1) == 1) read.push_back(frame);
    ASSERT_EQ(read.size(), n);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(firstDifference(read[i], rowInterleavedToColumnPlanes(
                                               reinterpret_cast<const unsigned char*>(raw.data() + i * frameBytes), 48,
                                               64, 3, 1)),
                  -1)
            << "frame " << i;
    for (std::size_t target = n; c.seeks && target-- > 0;) {
        reader.seek(target);
        ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u) << "after a seek to " << target;
        EXPECT_EQ(firstDifference(frame, read[target]), -1) << "after a seek to " << target;
    }
    reader.close();
}

INSTANTIATE_TEST_SUITE_P(
    Files, MisindexedVideo,
    ::testing::Values(
        // The demuxer skips the chunk whose header is gone and numbers on.
        MisindexedCase{"AviChunkHeaderZeroed", "header.avi", "-c:v mjpeg -q:v 2",
                       [](std::vector<unsigned char>& b) {
                           std::size_t at = findTag(b, "movi");
                           for (int k = 0; k < 5; ++k) at = findTag(b, "00dc", at + 4);
                           std::fill(b.begin() + at, b.begin() + at + 8, 0);
                       }},
        // The first entry's offset decides whether the others count from the
        // file or from the list: at zero every other entry is 4 bytes off.
        MisindexedCase{"AviFirstIndexOffsetZeroed", "offset.avi", "-c:v mjpeg -q:v 2",
                       [](std::vector<unsigned char>& b) {
                           const std::size_t at = findTag(b, "idx1") + 8 + 8;
                           std::fill(b.begin() + at, b.begin() + at + 4, 0);
                       }},
        // The time table claims 2^20 samples, the size table has 12: FFmpeg
        // reads the 12 and ends cleanly.
        MisindexedCase{"Mp4TimeTableClaimingMoreSamples", "stts.mp4", "-c:v libx264 -bf 2 -g 5 -pix_fmt yuv420p",
                       [](std::vector<unsigned char>& b) {
                           const std::size_t at = findTag(b, "stts") + 4 + 4 + 4;
                           b[at] = 0, b[at + 1] = 0x10, b[at + 2] = 0, b[at + 3] = 0;
                       }},
        // The composition table claims 2^20 entries in a box of a few: FFmpeg
        // drops the table and decodes every frame; refused, none came.
        MisindexedCase{"Mp4CompositionTableClaimingMoreEntries", "ctts.mp4", "-c:v libx264 -bf 2 -g 5 -pix_fmt yuv420p",
                       [](std::vector<unsigned char>& b) {
                           const std::size_t at = findTag(b, "ctts") + 4 + 4;
                           b[at] = 0, b[at + 1] = 0x10, b[at + 2] = 0, b[at + 3] = 0;
                       },
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

// The pictures of a cut program stream's parser are more than the decoder
// gives when the cut falls inside one: a count stated exact must be the
// count read (a cut inside the third picture stated 3 exactly and read 2).
TEST_F(ScratchTest, CutProgramStreamStatesNoExactCountThatTheReadMisses) {
    const std::string whole = file("whole.mpg");
    mustRun(FF + "testsrc2=size=64x48:rate=25 -frames:v 30 -c:v mpeg2video -bf 2 '" + whole + "'");
    const std::vector<unsigned char> bytes = readBytes(whole);
    for (const std::size_t keep : {std::size_t{2560}, bytes.size() / 2, bytes.size() - 700}) {
        SCOPED_TRACE("the first " + std::to_string(keep) + " bytes");
        const std::string path = file("cut" + std::to_string(keep) + ".mpg");
        writeBytes(path, bytes.data(), keep);
        const long long decodable = probeDecodedFrames(path);
        const VideoRead got = readVideoFile(path, 64 * 48 * 3);
        EXPECT_EQ(static_cast<long long>(got.frames.size()), decodable);
        const VideoProperties p = getVideoProperties(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str());
        ASSERT_TRUE(p.numFrames);
        if (p.numFramesExact.value_or(false)) EXPECT_EQ(*p.numFrames, got.frames.size());
    }
}

// A picture that the decoder cannot split into its units, alone in the file:
// frame threads drop it without an error, and the read ended cleanly with
// no frame, a damaged file passed off as an empty one.
TEST_F(ScratchTest, PacketsOfWhichNoPictureComesEndInTheError) {
    if (!ffmpegHasEncoder("libx264")) GTEST_SKIP() << "ffmpeg has no libx264 encoder";
    const std::string path = file("one.mkv");
    mustRun(FF + "testsrc2=size=64x48:rate=25 -frames:v 1 -c:v libx264 -pix_fmt yuv420p '" + path + "'");
    std::vector<unsigned char> bytes = readBytes(path);
    // The block of track 1 at time 0, a key: its first unit's size follows, set far past the block.
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t block = text.find(std::string("\x81\x00\x00\x80", 4));
    ASSERT_NE(block, std::string::npos);
    bytes[block + 4] = 0, bytes[block + 5] = 0, bytes[block + 6] = 0x7f, bytes[block + 7] = 0xff;
    writeBytes(path, bytes.data(), bytes.size());
    const std::string counted = probe(path, "v", "nb_read_frames", "-count_frames");
    ASSERT_TRUE(counted.rfind("N/A", 0) == 0 || counted.rfind("0", 0) == 0) << "ffmpeg decodes " << counted;

    fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
    try {
        reader.open();
        std::vector<unsigned char> frame(64 * 48 * 3);
        reader.readVideo(frame.data(), 1);
        ADD_FAILURE() << "a clean end";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), "Unexpected");
        EXPECT_NE(e.detail().find("no picture came of the 1 packets read"), std::string::npos) << e.detail();
    }
}

// A Motion JPEG frame cut short is decoded as far as it goes; the rest of the
// picture is what the decoder's buffer held, in ffmpeg's program the picture
// before. It must be that here too, on every read and after a seek to it,
// whichever buffers the conversions have given back meanwhile.
TEST_F(ScratchTest, MjpegFrameCutShortIsFfmpegsOnEveryReadAndSeek) {
    const std::string path = file("cut.avi");
    // Every frame differs everywhere, so a picture left from another frame shows.
    mustRun(FF + "testsrc2=size=64x48:rate=10 -frames:v 12 -vf \"format=yuv420p,geq=lum='mod(X+2*Y+N*37,256)':cb=128:cr=128\" "
                 "-c:v mjpeg -q:v 2 '" + path + "'");
    std::vector<unsigned char> bytes = readBytes(path);
    // Half of the last frame's chunk kept.
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t last = text.rfind("00dc", text.rfind("idx1"));
    ASSERT_NE(last, std::string::npos);
    const std::size_t chunk = bytes[last + 4] | bytes[last + 5] << 8 | bytes[last + 6] << 16;
    bytes.resize(last + 8 + chunk / 2);
    writeBytes(path, bytes.data(), bytes.size());

    const std::size_t frameBytes = 64 * 48 * 3;
    const std::string raw = mustRun("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(raw.size(), 12 * frameBytes) << "ffmpeg decodes the frame cut short";
    const auto reference = [&](std::size_t i) {
        return rowInterleavedToColumnPlanes(reinterpret_cast<const unsigned char*>(raw.data() + i * frameBytes), 48, 64,
                                            3, 1);
    };
    std::vector<unsigned char> frame(frameBytes);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
        reader.open();
        std::size_t n = 0;
        while (reader.readVideo(frame.data(), 1) == 1) EXPECT_EQ(firstDifference(frame, reference(n++)), -1) << n - 1;
        EXPECT_EQ(n, 12u);
        for (std::uint64_t target : {std::uint64_t{0}, std::uint64_t{11}, std::uint64_t{3}, std::uint64_t{11}}) {
            reader.seek(target);
            ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
            EXPECT_EQ(firstDifference(frame, reference(target)), -1) << "after a seek to " << target;
        }
        reader.close();
    }
}

}  // namespace
