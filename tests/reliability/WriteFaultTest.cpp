// Faults while writing: a full disk (a file size limit on a child process),
// the output folder removed or made read-only, a WAV that would pass 4 GiB,
// a plug-in failing in the middle of a block. Each ends in the exception the
// error table names, without a crash or a hang, and leaves a file that other
// tools read up to what was written.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ReliabilitySupport.hpp"
#include "vennet/multimedia.hpp"

namespace vm = vennet::multimedia;
using namespace reliability;
using std::chrono::seconds;

namespace {

const std::string DISK_FULL_AUDIO = "AudioWrite|File could not be processed due to an unexpected error.";
const std::string WRITE_LOOP = "Unexpected|Unexpected exception occurred when writing to the file";

class WriteFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = makeTempFolder("writefault");
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
};

/** Samples ffmpeg decodes from `path`, as interleaved int16. */
std::vector<std::int16_t> decodeInt16(const std::string& path) {
    const std::string bytes = run("ffmpeg -nostdin -v error -i '" + path + "' -f s16le -acodec pcm_s16le -");
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

/** The first frame index at which `decoded` (interleaved) differs from what was written; its length if none. */
std::size_t matchingFrames(const std::vector<std::int16_t>& decoded, std::size_t channels) {
    const std::size_t frames = decoded.size() / channels;
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            if (decoded[i * channels + c] != sampleAt(i, c)) return i;
    return frames;
}

/** Files in `folder`, by name. */
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

/**
 * Signal-to-noise ratio in dB of `decoded` (interleaved) against the frames
 * written, from decoded frame `skip` on, which holds written frame 0.
 */
double snrAgainstWritten(const std::vector<std::int16_t>& decoded, std::size_t channels, std::size_t skip) {
    double signal = 0, noise = 0;
    for (std::size_t i = skip; i < decoded.size() / channels; ++i)
        for (std::size_t c = 0; c < channels; ++c) {
            const double expected = sampleAt(i - skip, c);
            signal += expected * expected;
            noise += (decoded[i * channels + c] - expected) * (decoded[i * channels + c] - expected);
        }
    return noise > 0 ? 10 * std::log10(signal / noise) : 1000;
}

struct DiskFullAudioCase {
    const char* name;
    const char* extension;
    bool lossless;              // decoded samples equal those written
    std::size_t primingFrames;  // lossy with a known delay: decoded frames before written frame 0
};

void PrintTo(const DiskFullAudioCase& c, std::ostream* os) { *os << c.name; }

class DiskFullAudio : public WriteFolder, public ::testing::WithParamInterface<DiskFullAudioCase> {};

TEST_P(DiskFullAudio, EndsInTheTableExceptionAndLeavesAReadablePrefix) {
    const DiskFullAudioCase& c = GetParam();
    const std::string path = folder + "/out." + c.extension;
    constexpr std::size_t channels = 2, frames = 200000;
    const std::vector<std::string> args = {RELIABILITY_HELPER, "write-audio", path, std::to_string(frames),
                                           std::to_string(channels), "44100"};
    // The disk fills at half of what the whole file takes.
    const ChildResult full = runChild(args, {}, seconds(120));
    ASSERT_EQ(full.field("close"), "ok") << full.output;
    // Nothing written beside the file stays.
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"out." + std::string(c.extension)});
    ChildLimits limits;
    limits.fileSize = std::filesystem::file_size(path) / 2;
    const ChildResult r = runChild(args, limits, seconds(120));
    SCOPED_TRACE(r.output);
    ASSERT_FALSE(r.hung);
    ASSERT_EQ(r.signal, 0);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"out." + std::string(c.extension)});
    // Whether the failing write is seen inside the write loop, after it or
    // only at close depends on when the device consumes the block; close
    // names it always.
    const std::string first = r.field("first");
    EXPECT_TRUE(first.empty() || first == WRITE_LOOP || first == DISK_FULL_AUDIO) << first;
    EXPECT_EQ(r.field("close"), DISK_FULL_AUDIO);

    ASSERT_LE(std::filesystem::file_size(path), limits.fileSize);
    const std::vector<std::int16_t> decoded = decodeInt16(path);
    const std::size_t decodedFrames = decoded.size() / channels;
    EXPECT_GT(decodedFrames, 0u) << "nothing readable in " << path;
    if (c.lossless) {
        EXPECT_EQ(matchingFrames(decoded, channels), decodedFrames) << "decoded samples differ from those written";
        // Everything on disk but the last partial block decodes.
        const double stored = static_cast<double>(decodedFrames * channels * 2);
        EXPECT_GT(stored, 0.5 * static_cast<double>(std::filesystem::file_size(path)));
    }
    if (c.primingFrames > 0) {
        // The file left is the fragmented one, whose edit list FFmpeg 5.1
        // does not apply: the encoder's priming comes first. Off by one
        // frame, the sawtooth written gives 19 dB; in place, 24 dB.
        ASSERT_GT(decodedFrames, c.primingFrames);
        EXPECT_LE(decodedFrames, frames + c.primingFrames);
        EXPECT_GT(snrAgainstWritten(decoded, channels, c.primingFrames), 21.0);
        const ChildResult ours = runChild({RELIABILITY_HELPER, "read-audio", path}, {}, seconds(60));
        EXPECT_EQ(ours.field("end"), "clean") << ours.output;
        // Our reader drops the priming.
        EXPECT_EQ(ours.field("read"), std::to_string(decodedFrames - c.primingFrames))
            << "frames our reader read; " << ours.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DiskFullAudio,
                         ::testing::Values(DiskFullAudioCase{"Wav", "wav", true, 0},
                                           DiskFullAudioCase{"Flac", "flac", true, 0},
                                           DiskFullAudioCase{"Ogg", "ogg", false, 0},
                                           DiskFullAudioCase{"Aac", "m4a", false, 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// AAC is written fragmented and, at close, rewritten as an ordinary movie
// into ".<name>.remux" beside it. When that cannot be made (here a folder
// holds the name) close says so, and the fragmented file stays, whole, with
// the priming in front for FFmpeg 5.1's tools; whatever held the name is left
// alone.
TEST_F(WriteFolder, AacWhoseRewriteFailsKeepsTheFragmentedFileAndSaysSo) {
    const std::string path = folder + "/out.m4a", blocker = folder + "/.out.m4a.remux";
    std::filesystem::create_directory(blocker);
    constexpr std::size_t channels = 2, frames = 100000;
    const ChildResult r = runChild({RELIABILITY_HELPER, "write-audio", path, std::to_string(frames),
                                    std::to_string(channels), "44100"},
                                   {}, seconds(120));
    SCOPED_TRACE(r.output);
    ASSERT_EQ(r.signal, 0);
    EXPECT_EQ(r.field("first"), "");
    EXPECT_EQ(r.field("close"), DISK_FULL_AUDIO);
    EXPECT_TRUE(std::filesystem::is_directory(blocker));
    const std::vector<std::int16_t> decoded = decodeInt16(path);
    const std::size_t decodedFrames = decoded.size() / channels;
    // Every packet, each decoded whole: the priming, then the frames, then the end padding.
    EXPECT_GE(decodedFrames, frames + 1024);
    EXPECT_LT(decodedFrames, frames + 2048);
    EXPECT_GT(snrAgainstWritten(decoded, channels, 1024), 21.0);
    // Our reader drops the priming and stops at the length the fragments state.
    const ChildResult ours = runChild({RELIABILITY_HELPER, "read-audio", path}, {}, seconds(60));
    EXPECT_EQ(ours.field("end"), "clean") << ours.output;
    EXPECT_EQ(ours.field("read"), std::to_string(frames)) << ours.output;
}

// MPEG-4 and Motion JPEG 2000 are written as fragments, each with its own
// index, and a fragment the disk cut short is dropped: H.264 puts B-frames
// after the later frames they refer to, so a cut anywhere else would leave a
// hole in display order, or a damaged last frame.
struct DiskFullVideoCase {
    const char* name;
    const char* extension;
    MMFileType type;
};

void PrintTo(const DiskFullVideoCase& c, std::ostream* os) { *os << c.name; }

/**
 * Checks that every frame ffmpeg decodes from `path` is the one written at
 * its place, with none left out (passthrough keeps ffmpeg from filling a
 * hole), that there is one at least, and that our reader reads as many.
 */
void expectWrittenFramesFromTheFirst(const std::string& path, std::size_t width, std::size_t height) {
    const std::string frames = run("ffmpeg -nostdin -v error -i '" + path +
                                             "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    const std::size_t frameBytes = width * height * 3;
    const std::size_t count = frames.size() / frameBytes;
    EXPECT_GT(count, 0u) << "no frame readable in " << path;
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned char expected = frameValue(k);
        std::size_t off = 0;
        for (std::size_t i = 0; i < frameBytes; ++i)
            if (std::abs(static_cast<unsigned char>(frames[k * frameBytes + i]) - expected) > 2) ++off;
        EXPECT_EQ(off, 0u) << "frame " << k << " is not the frame written";
    }
    const ChildResult ours = runChild({RELIABILITY_HELPER, "read-video", path}, {}, seconds(60));
    // A file cut by the full disk may end in part of a frame: every whole
    // frame, then the read that meets the damage (its cause in the detail).
    const std::string end = ours.field("end");
    EXPECT_TRUE(end == "clean" || end == "Unexpected|Unexpected exception occurred when reading data from the file")
        << ours.output;
    EXPECT_EQ(ours.field("read"), std::to_string(count)) << "frames our reader read; " << ours.output;
}

class DiskFullVideo : public WriteFolder, public ::testing::WithParamInterface<DiskFullVideoCase> {};

TEST_P(DiskFullVideo, EndsInTheTableExceptionAndLeavesTheWholeFramesReadable) {
    const DiskFullVideoCase& c = GetParam();
    const std::string path = folder + "/out." + c.extension;
    constexpr std::size_t width = 64, height = 48;
    const std::vector<std::string> args = {RELIABILITY_HELPER, "write-video", path, "200", std::to_string(width),
                                           std::to_string(height), std::to_string(static_cast<int>(c.type))};
    // The disk fills at half of what the whole video takes.
    const ChildResult full = runChild(args, {}, seconds(120));
    ASSERT_EQ(full.field("close"), "ok") << full.output;
    ChildLimits limits;
    limits.fileSize = std::filesystem::file_size(path) / 2;
    const ChildResult r = runChild(args, limits, seconds(120));
    SCOPED_TRACE(r.output);
    ASSERT_FALSE(r.hung);
    ASSERT_EQ(r.signal, 0);
    ASSERT_EQ(r.exitCode, 0);
    const std::string first = r.field("first");
    EXPECT_TRUE(first.empty() || first == "Unexpected|Unexpected exception occurred when writing to the file" ||
                first == "VideoWrite|Could not write a video frame.")
        << first;
    EXPECT_EQ(r.field("close"), "VideoWrite|Could not write a video frame.");

    expectWrittenFramesFromTheFirst(path, width, height);
}

INSTANTIATE_TEST_SUITE_P(Formats, DiskFullVideo,
                         ::testing::Values(DiskFullVideoCase{"UncompressedAvi", "avi", MMFILE_UNCOMPRESSED_AVI},
                                           DiskFullVideoCase{"Mpeg4", "mp4", MMFILE_MPEG4},
                                           DiskFullVideoCase{"LosslessMj2", "mj2", MMFILE_LOSSLESS_MJ2}),
                         [](const auto& info) { return std::string(info.param.name); });

/** Offset and size of each top-level box of an ISO media file. */
std::vector<std::pair<std::uint64_t, std::uint64_t>> topLevelBoxes(const std::string& path, const char* type) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> boxes;
    for (std::uint64_t at = 0; at + 8 <= data.size();) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(data[at + i]);
        if (size < 8) break;  // 64-bit and to-the-end sizes: not in files this small
        if (data.compare(at + 4, 4, type) == 0) boxes.emplace_back(at, size);
        at += size;
    }
    return boxes;
}

class DiskFullInFragment : public WriteFolder, public ::testing::WithParamInterface<DiskFullVideoCase> {};

// The disk fills inside the frames of a fragment whose index went out whole:
// decoders would take that index at its word and decode the frames that
// made it. The fragment goes, so the file ends where it began.
TEST_P(DiskFullInFragment, DropsTheFragmentCutShort) {
    const DiskFullVideoCase& c = GetParam();
    const std::string path = folder + "/out." + c.extension;
    constexpr std::size_t width = 64, height = 48;
    const std::vector<std::string> args = {RELIABILITY_HELPER, "write-video", path, "200", std::to_string(width),
                                           std::to_string(height), std::to_string(static_cast<int>(c.type))};
    const ChildResult full = runChild(args, {}, seconds(120));
    ASSERT_EQ(full.field("close"), "ok") << full.output;
    const auto moofs = topLevelBoxes(path, "moof");
    const auto mdats = topLevelBoxes(path, "mdat");
    ASSERT_GE(moofs.size(), 3u) << "not written as fragments";
    ASSERT_EQ(mdats.size(), moofs.size());
    // Halfway through the frames of a fragment in the middle.
    const std::size_t middle = moofs.size() / 2;
    ChildLimits limits;
    limits.fileSize = mdats[middle].first + mdats[middle].second / 2;
    const ChildResult r = runChild(args, limits, seconds(120));
    SCOPED_TRACE(r.output);
    ASSERT_EQ(r.signal, 0);
    EXPECT_EQ(r.field("close"), "VideoWrite|Could not write a video frame.");
    EXPECT_EQ(std::filesystem::file_size(path), moofs[middle].first);
    expectWrittenFramesFromTheFirst(path, width, height);
}

INSTANTIATE_TEST_SUITE_P(Formats, DiskFullInFragment,
                         ::testing::Values(DiskFullVideoCase{"Mpeg4", "mp4", MMFILE_MPEG4},
                                           DiskFullVideoCase{"LosslessMj2", "mj2", MMFILE_LOSSLESS_MJ2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The location is checked when the writer is made; a folder gone by open()
// is the device's failure to create the file.
TEST_F(WriteFolder, FolderRemovedBeforeOpenFailsTheOpenWithTheTableMessage) {
    for (const std::string ext : {"wav", "flac", "ogg"}) {
        SCOPED_TRACE(ext);
        const std::string sub = folder + "/gone-" + ext;
        std::filesystem::create_directory(sub);
        vm::tmmfb2audiowriter writer(u16(sub + "/out." + ext), AUDIO_DEVICE, AUDIO_CONVERTER, AUDIO_FILTER);
        writer.setSampleRate(44100);
        writer.setNumChannels(1);
        std::filesystem::remove(sub);
        try {
            writer.open();
            FAIL() << "open succeeded in a folder that is gone";
        } catch (const vm::Exception& e) {
            // The device cannot create the file: its key for that.
            EXPECT_STREQ(e.name(), "AudioWrite");
            EXPECT_STREQ(e.what(), "Could not open the file.  Permission denied.");
        }
    }
    const std::string sub = folder + "/gone-avi";
    std::filesystem::create_directory(sub);
    vm::tmmfb2videowriter writer(u16(sub + "/out.avi"), VIDEO_DEVICE, VIDEO_CONVERTER, VIDEO_FILTER);
    writer.setWidth(16);
    writer.setHeight(16);
    writer.setFourCC(FOURCC_RAW_3_PLANES);
    writer.setVideoDataType(VIDEO_UINT8);
    writer.setFileType(MMFILE_UNCOMPRESSED_AVI);
    std::filesystem::remove(sub);
    std::vector<unsigned char> planes(3 * 16 * 16, 7);
    try {
        writer.open();
        writer.writeVideo(planes.data(), planes.data() + 256, planes.data() + 512);
        writer.close();
        FAIL() << "a video was written into a folder that is gone";
    } catch (const vm::Exception& e) {
        EXPECT_TRUE(std::string(e.name()) == "VideoWrite" || std::string(e.name()) == "Unexpected") << e.name();
    }
}

// On POSIX an open file outlives its folder's removal or a change of its
// permissions: the writer goes on into the open file and closes normally.
TEST_F(WriteFolder, FolderRemovedOrMadeReadOnlyWhileWritingFinishesTheOpenFile) {
    for (const bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "removed" : "read-only");
        const std::string sub = folder + (remove ? "/removed" : "/readonly");
        std::filesystem::create_directory(sub);
        const std::string path = sub + "/out.wav";
        vm::tmmfb2audiowriter writer(u16(path), AUDIO_DEVICE, AUDIO_CONVERTER, AUDIO_FILTER);
        writer.setSampleRate(8000);
        writer.setNumChannels(2);
        writer.setInputDataType(AUDIO_INT16);
        writer.open();
        std::size_t written = 0;
        for (int block = 0; block < 8; ++block, written += AUDIO_BLOCK) {
            if (block == 4) {
                if (remove) std::filesystem::remove_all(sub);
                else std::filesystem::permissions(sub, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            }
            const std::vector<std::int16_t> samples = planarBlock(written, AUDIO_BLOCK, 2);
            ASSERT_NO_THROW(writer.writeAudio(reinterpret_cast<const unsigned char*>(samples.data()), AUDIO_BLOCK, AUDIO_INT16));
        }
        ASSERT_NO_THROW(writer.close());
        if (!remove) {
            const std::vector<std::int16_t> decoded = decodeInt16(path);
            EXPECT_EQ(decoded.size(), written * 2);
            EXPECT_EQ(matchingFrames(decoded, 2), written);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
}

// An .m4a is copied into an unfragmented movie beside it at close, which a
// folder that is gone cannot take: close reports it.
TEST_F(WriteFolder, AacInAFolderRemovedWhileWritingFailsAtClose) {
    const std::string sub = folder + "/removed";
    std::filesystem::create_directory(sub);
    vm::tmmfb2audiowriter writer(u16(sub + "/out.m4a"), AUDIO_DEVICE, AUDIO_CONVERTER, AUDIO_FILTER);
    writer.setSampleRate(44100);
    writer.setNumChannels(2);
    writer.setInputDataType(AUDIO_INT16);
    writer.open();
    std::size_t written = 0;
    for (int block = 0; block < 8; ++block, written += AUDIO_BLOCK) {
        if (block == 4) std::filesystem::remove_all(sub);
        const std::vector<std::int16_t> samples = planarBlock(written, AUDIO_BLOCK, 2);
        ASSERT_NO_THROW(writer.writeAudio(reinterpret_cast<const unsigned char*>(samples.data()), AUDIO_BLOCK, AUDIO_INT16));
    }
    try {
        writer.close();
        FAIL() << "close did not report the copy it could not make";
    } catch (const vm::Exception& e) {
        EXPECT_EQ(std::string(e.name()) + "|" + e.what(), DISK_FULL_AUDIO);
    }
    EXPECT_FALSE(std::filesystem::exists(sub));
}

// libsndfile writes through a path; one that leads to /dev/null takes 4 GiB
// at memory speed and keeps no data, so the limit is reached without 4 GiB of disk.
TEST_F(WriteFolder, WavPastFourGibStopsAtTheLimitWithWavSizeLimit) {
    const std::string path = folder + "/big.wav";
    std::filesystem::create_symlink("/dev/null", path);
    constexpr std::size_t channels = 8, frames = 1 << 16;  // 1 MiB of int16 a block
    vm::tmmfb2audiowriter writer(u16(path), AUDIO_DEVICE, AUDIO_CONVERTER, AUDIO_FILTER);
    writer.setSampleRate(48000);
    writer.setNumChannels(channels);
    writer.setInputDataType(AUDIO_INT16);
    writer.setFileDataType(AUDIO_INT16);
    writer.open();
    const std::vector<std::int16_t> block = planarBlock(0, frames, channels);
    const std::uint64_t blockBytes = frames * channels * 2;
    std::uint64_t written = 0;
    std::string first;
    try {
        while (written < (std::uint64_t{5} << 30)) {
            writer.writeAudio(reinterpret_cast<const unsigned char*>(block.data()), frames, AUDIO_INT16);
            written += blockBytes;
        }
    } catch (const vm::Exception& e) {
        first = std::string(e.name()) + "|" + e.what();
    }
    const std::string limit = "AudioWrite|Exceeded the 4GB file size limit imposed by the WAV format.";
    EXPECT_TRUE(first == limit || first == WRITE_LOOP) << first;
    // Refused near the limit, not long after it: the caller runs at most the
    // output stream's five blocks (327680 samples) and the one in hand ahead
    // of the device, which stops before the file passes 4 GiB.
    EXPECT_GT(written, (std::uint64_t{4} << 30) - 64 * blockBytes);
    EXPECT_LE(written, (std::uint64_t{4} << 30) + 6 * blockBytes);
    try {
        writer.close();
        FAIL() << "close after the limit did not report it";
    } catch (const vm::Exception& e) {
        EXPECT_EQ(std::string(e.name()) + "|" + e.what(), limit);
    }
}

struct MidBlockCase {
    const char* name;
    const char* script;      // the test device's script, or "" for none
    const char* filterFail;  // TEST_FILTER_FAIL, or "" for none
    const char* message;     // the table message close() throws
    std::size_t minKept;     // records the device took whole, at least
    std::size_t maxKept;     // and at most (records queued behind an error are flushed)
};

void PrintTo(const MidBlockCase& c, std::ostream* os) { *os << c.name; }

class MidBlockError : public WriteFolder, public ::testing::WithParamInterface<MidBlockCase> {};

// One block of 5 records (the writer splits blocks into records of at most
// 65536 samples); the third fails. The test device stores a record before it
// fails it, the test filter fails before passing it on. What reached the
// device stays whole and in order.
TEST_P(MidBlockError, StopsTheWriteAndKeepsTheRecordsBefore) {
    const MidBlockCase& c = GetParam();
    const std::string path = folder + "/out.wav";
    if (*c.script != 0) std::ofstream(path + ".script") << c.script;
    if (*c.filterFail != 0) setenv("TEST_FILTER_FAIL", c.filterFail, 1);
    constexpr std::size_t frames = 5 * 65536;
    {
        vm::tmmfb2audiowriter writer(u16(path), TEST_DEVICE, TEST_CONVERTER, TEST_FILTER);
        writer.setSampleRate(8000);
        writer.setNumChannels(1);
        writer.setInputDataType(AUDIO_INT16);
        writer.open();
        const std::vector<std::int16_t> block = planarBlock(0, frames, 1);
        try {
            writer.writeAudio(reinterpret_cast<const unsigned char*>(block.data()), frames, AUDIO_INT16);
        } catch (const vm::Exception& e) {
            const std::string got = std::string(e.name()) + "|" + e.what();
            EXPECT_TRUE(got == WRITE_LOOP || got == std::string("AudioWrite|") + c.message) << got;
        }
        try {
            writer.close();
            ADD_FAILURE() << "close did not report the error";
        } catch (const vm::Exception& e) {
            EXPECT_STREQ(e.name(), "AudioWrite");
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    unsetenv("TEST_FILTER_FAIL");
    // The test device appends each record's bytes: exactly the records before the failing one.
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t recordBytes = 65536 * 2;
    ASSERT_EQ(data.size() % recordBytes, 0u) << "a record was cut";
    EXPECT_GE(data.size() / recordBytes, c.minKept);
    EXPECT_LE(data.size() / recordBytes, c.maxKept);
    const std::vector<std::int16_t> expected = planarBlock(0, frames, 1);
    EXPECT_EQ(std::memcmp(data.data(), expected.data(), data.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MidBlockError,
    ::testing::Values(
        MidBlockCase{"Device", "error vmm:audiodevice:WavSizeLimit at-record 3\n", "",
                     "Exceeded the 4GB file size limit imposed by the WAV format.", 3, 3},
        MidBlockCase{"Filter", "", "process 3 vmm:audiofilter:Unexpected",
                     "File could not be processed due to an unexpected error.", 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
