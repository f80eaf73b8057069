// Faults while reading: plug-ins that cannot be loaded, a device that stops
// delivering or fails in the middle, files truncated at every tenth of their
// length, a file replaced under an open reader.
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MediaFiles.hpp"
#include "ReliabilitySupport.hpp"
#include "vennet/multimedia.hpp"

namespace vm = vennet::multimedia;
using namespace reliability;
namespace fs = std::filesystem;

namespace {

const char* const MISSING = "/nonexistent-vennet-plugins/missing.so";
// Stands for a plug-in that is present but unusable; the cases expect the same exception name as
// for a missing file.
const char* const WRONG_ABI = VENNET_TEST_PLUGIN_DIR "/test_wrong_abi.so";

// Makes the media files once per test suite. The parameterized classes below inherit it, and each
// of those suites runs the set-up and tear-down for itself; the static pointers can be shared
// because GoogleTest finishes one suite before it starts the next.
class ReadFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new std::string(makeTempFolder("readfault"));
        files = new std::map<std::string, std::string>(makeMediaFiles(*folder));
    }
    static void TearDownTestSuite() {
        // With an error code, a failed removal does not throw out of the tear-down.
        std::error_code ignored;
        fs::remove_all(*folder, ignored);
        delete files;
        delete folder;
    }
    // An unknown name throws from at(). A known name can still give "", so a test that uses a
    // tool-made file has to check for that first.
    static std::string file(const std::string& name) {
        const std::string& path = files->at(name);
        return path;
    }
    // Lies in the suite's folder, so it is removed with it, and a rename between two scratch files
    // stays on one file system.
    static std::string scratch(const std::string& name) { return *folder + "/" + name; }

    static std::string* folder;
    static std::map<std::string, std::string>* files;
};
std::string* ReadFolder::folder = nullptr;
std::map<std::string, std::string>* ReadFolder::files = nullptr;

// One way to reach a plug-in load: which call is made, and with which device and converter.
struct PluginCase {
    const char* name;
    const char* medium;  // "audio", "video", "audio-info", "video-info"
    const char* device;
    const char* converter;
    const char* expected;  // name() of what arrives
};

// GoogleTest finds this by argument type and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const PluginCase& c, std::ostream* os) { *os << c.name; }

class PluginPaths : public ReadFolder, public ::testing::WithParamInterface<PluginCase> {};

TEST_P(PluginPaths, ArriveAsTheCreationFailureNamedForThePlugin) {
    const PluginCase& c = GetParam();
    const std::string medium = c.medium;
    // A prefix test, so "audio-info" picks ours.wav just as "audio" does. Both files come from our
    // own writers, so no outside tool is needed.
    const std::u16string path = u16(file(medium.rfind("audio", 0) == 0 ? "ours.wav" : "ours.avi"));
    try {
        // The reader is a temporary: built, opened and destroyed in one statement. A failure
        // counts whether the constructor or open() throws it.
        if (medium == "audio") vm::fmmfb2audioreader(path, c.device, c.converter, 0).open();
        if (medium == "video") vm::fmmfb2videoreader(path, c.device, c.converter, 0).open();
        if (medium == "audio-info") vm::getAudioProperties(path, c.device, c.converter);
        if (medium == "video-info") vm::getVideoProperties(path, c.device, c.converter);
        FAIL() << "no failure";
    } catch (const vm::Exception& e) {
        // An exception of another family is not caught here, and GoogleTest reports it as a
        // failure.
        EXPECT_STREQ(e.name(), c.expected);
    }
}

// Each case has one bad plug-in and one good one, so the expected name also shows that the failure
// is attributed to the right one of the two.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginPaths,
    ::testing::Values(PluginCase{"AudioDeviceMissing", "audio", MISSING, AUDIO_CONVERTER, "ChannelCreationFailed"},
                      PluginCase{"AudioConverterMissing", "audio", AUDIO_DEVICE, MISSING, "ConverterCreationFailed"},
                      PluginCase{"AudioDeviceWrongAbi", "audio", WRONG_ABI, AUDIO_CONVERTER, "ChannelCreationFailed"},
                      PluginCase{"AudioConverterWrongAbi", "audio", AUDIO_DEVICE, WRONG_ABI, "ConverterCreationFailed"},
                      PluginCase{"VideoDeviceMissing", "video", MISSING, VIDEO_CONVERTER, "ChannelCreationFailed"},
                      PluginCase{"VideoDeviceWrongAbi", "video", WRONG_ABI, VIDEO_CONVERTER, "ChannelCreationFailed"},
                      PluginCase{"VideoConverterMissing", "video", VIDEO_DEVICE, MISSING, "ConverterCreationFailed"},
                      PluginCase{"AudioInfoDeviceMissing", "audio-info", MISSING, AUDIO_CONVERTER, "ChannelCreationFailed"},
                      PluginCase{"VideoInfoDeviceWrongAbi", "video-info", WRONG_ABI, VIDEO_CONVERTER, "ChannelCreationFailed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadFolder, WriterWithAMissingFilterFailsAtOpen) {
    // Built outside the try block: the missing filter must not surface before open(), or the test
    // fails on an uncaught exception.
    vm::tmmfb2audiowriter writer(u16(scratch("nofilter.wav")), AUDIO_DEVICE, AUDIO_CONVERTER, MISSING);
    writer.setSampleRate(8000);
    writer.setNumChannels(1);
    try {
        writer.open();
        FAIL() << "open succeeded without its filter";
    } catch (const vm::Exception& e) {
        EXPECT_STREQ(e.name(), "FilterCreationFailed");
    }
}

// The only test that waits out the 5-second time-out.
TEST_F(ReadFolder, DeviceThatStopsDeliveringTimesOutOnceAfterFiveSeconds) {
    const std::string script = scratch("stops.wav");
    // The device takes this text as its script: one record of 1000 samples, then silence without
    // an end or an error.
    std::ofstream(script) << "record audio 1000 1 4\nhang\n";
    vm::fmmfb2audioreader reader(u16(script), TEST_DEVICE, TEST_CONVERTER, 0);
    reader.open();
    unsigned char* samples = nullptr;
    // Takes the whole record, so the next read has nothing buffered and must wait.
    ASSERT_EQ(reader.readAudio(&samples, 1000), 1000u);
    delete[] samples;
    samples = nullptr;
    // Started after the first read, so opening and delivery do not count towards the wait.
    const auto start = std::chrono::steady_clock::now();
    try {
        reader.readAudio(&samples, 1000);
        FAIL() << "a read returned from a device that delivers nothing";
    } catch (const vm::Exception& e) {
        EXPECT_STREQ(e.name(), "ReadTimeOutException");
        EXPECT_STREQ(e.what(), "Reading from the file timed-out");
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Slightly under five seconds to allow for timer slack; the upper bound is wide so that a busy
    // machine does not fail the test.
    EXPECT_GE(waited, 4.9);
    EXPECT_LT(waited, 15.0);
    // The failed read must leave the caller's pointer alone, so there is nothing to free.
    EXPECT_EQ(samples, nullptr);
}

// A script for the test device that ends in an error, and what the reader must make of it.
struct MiddleFailureCase {
    const char* name;
    const char* script;
    bool video;
    // The what() text of the medium's own exception. The first failure must carry it in its
    // detail, and a later call must throw it directly.
    const char* tableMessage;
    std::size_t beforeError;  // samples per channel, or frames, returned before the error
    // Repeats of the whole open, read and fail sequence. It is highest, 30, where the error
    // follows the records without a pause and thread timing matters.
    int runs;
};

void PrintTo(const MiddleFailureCase& c, std::ostream* os) { *os << c.name; }

class DeviceFailsInTheMiddle : public ReadFolder, public ::testing::WithParamInterface<MiddleFailureCase> {};

// Everything before the failure is delivered; the failure is an exception,
// never a read that returns 0 as if the file had ended. Run after run, the
// same count and the same exception, however the error event and the reads
// interleave: the read that meets the error is the one it ended the wait of
// (Unexpected, the cause in the detail), every later call the medium's own.
TEST_P(DeviceFailsInTheMiddle, DeliversWhatCameBeforeThenThrows) {
    const MiddleFailureCase& c = GetParam();
    // The extension follows the medium, although the content is a plain text script.
    const std::string script = scratch(std::string(c.name) + (c.video ? ".avi" : ".wav"));
    std::ofstream(script) << c.script;
    const std::string medium = c.video ? "VideoWrite" : "AudioWrite";
    for (int run = 0; run < c.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::size_t delivered = 0;
        std::string failure;
        std::string detail;
        std::string later;
        // Joins name and message so that one comparison checks both, for example
        // "AudioWrite|Unable to read the file."
        auto describe = [](const vm::Exception& e) { return std::string(e.name()) + "|" + e.what(); };
        if (c.video) {
            vm::fmmfb2videoreader reader(u16(script), TEST_DEVICE, TEST_CONVERTER, 0);
            // 48 bytes, one 4 x 4 picture with 3 bands, the size the video script records. A case
            // with larger pictures needs a larger buffer.
            std::vector<unsigned char> frame(4 * 4 * 3);
            try {
                reader.open();
                // The limit of 100 ends the loop if the device never fails; `failure` then stays
                // empty and the comparison below reports it.
                for (int i = 0; i < 100; ++i) {
                    // A false end of file lands here: the loop stops without an exception,
                    // `failure` stays empty and the test fails.
                    if (reader.readVideo(frame.data(), 1) == 0) break;
                    ++delivered;
                }
            } catch (const vm::Exception& e) {
                failure = describe(e);
                detail = e.detail();
            }
            // The last frame came back from a read; the failed ones copy nothing.
            EXPECT_EQ(frame, std::vector<unsigned char>(frame.size(), 2));
            // Cleared so that the check after the next read would show any byte a failing call had
            // written.
            std::fill(frame.begin(), frame.end(), 0);
            try {
                // The return value does not matter: if this call does not throw, `later` stays
                // empty and fails its comparison.
                reader.readVideo(frame.data(), 1);
            } catch (const vm::Exception& e) {
                later = describe(e);
            }
            EXPECT_EQ(frame, std::vector<unsigned char>(frame.size(), 0));
        } else {
            vm::fmmfb2audioreader reader(u16(script), TEST_DEVICE, TEST_CONVERTER, 0);
            try {
                reader.open();
                for (int i = 0; i < 100; ++i) {
                    unsigned char* samples = nullptr;
                    // Short blocks add up, so a partial block ahead of the error counts too: 2300
                    // samples can arrive as four blocks of 500 and one of 300.
                    const std::size_t n = reader.readAudio(&samples, 500);
                    // The reader allocates the block and the caller frees it; deleting a null
                    // pointer does nothing.
                    delete[] samples;
                    if (n == 0) break;
                    delivered += n;
                }
            } catch (const vm::Exception& e) {
                failure = describe(e);
                detail = e.detail();
            }
            try {
                // The same reader, still open after its failure, is asked once more: the error has
                // to persist rather than turn into an end of file.
                unsigned char* samples = nullptr;
                reader.readAudio(&samples, 500);
                delete[] samples;
            } catch (const vm::Exception& e) {
                later = describe(e);
            }
        }
        EXPECT_EQ(delivered, c.beforeError);
        EXPECT_EQ(failure, "Unexpected|Unexpected exception occurred when reading data from the file");
        // For the first case this looks for "AudioWrite: Unable to read the file." within the
        // detail.
        EXPECT_NE(detail.find(medium + ": " + c.tableMessage), std::string::npos) << detail;
        // Takes the device's error identifier from the script: 6 is the length of "error ", and
        // the next line cuts at the newline, leaving "vmm:audiodevice:ReadFailed" for the first
        // case. The script must therefore contain an error line.
        const std::string device = std::string(c.script).substr(std::string(c.script).find("error ") + 6);
        EXPECT_NE(detail.find(device.substr(0, device.find('\n'))), std::string::npos) << detail;
        EXPECT_EQ(later, medium + "|" + c.tableMessage);
    }
}

// The expected counts are the sums of the records: 1000 + 1000 + 300 = 2300 for the second case,
// two frames for the video. A video case must end with a picture filled with 2, since the test
// body compares the last frame with that value.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceFailsInTheMiddle,
    ::testing::Values(
        MiddleFailureCase{"AudioReadFailed",
                          "record audio 1000 2 4 ramp\nrecord audio 1000 2 4\npause 50\nerror vmm:audiodevice:ReadFailed\n",
                          false, "Unable to read the file.", 2000, 3},
        // The error lands while the reader still has records to take: they
        // were dropped, as many as the thread timing let through.
        MiddleFailureCase{"AudioErrorRightBehindTheRecords",
                          "record audio 1000 2 4 ramp\nrecord audio 1000 2 4\nrecord audio 300 2 4\n"
                          "error vmm:audiodevice:FileCorrupt\n",
                          false, "Unable to read the file. The file appears to be corrupt.", 2300, 30},
        MiddleFailureCase{"AudioCorruptAfterAPause",
                          "record audio 700 1 1\npause 300\nerror vmm:audiodevice:FileCorrupt\n", false,
                          "Unable to read the file. The file appears to be corrupt.", 700, 1},
        MiddleFailureCase{"VideoFrameFails",
                          "record video 4 4 3 3 fill 1\nrecord video 4 4 3 3 fill 2\npause 50\n"
                          "error vmm:videodevice:unexpectedError\n",
                          true, "Unexpected error writing file.", 2, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A key into the fixture's file map and the way to read that file; sound.mp4 appears once as video
// and once as audio.
struct TruncationCase {
    const char* file;
    bool video;
};

void PrintTo(const TruncationCase& c, std::ostream* os) { *os << c.file << (c.video ? " as video" : " as audio"); }

class Truncated : public ReadFolder, public ::testing::WithParamInterface<TruncationCase> {};

// A cut file ends cleanly or in a library exception, in a child process so
// that a crash or a hang shows as such; the device decides, the 5-second
// time-out does not.
TEST_P(Truncated, AtEveryTenthEndsCleanlyOrInALibraryException) {
    const TruncationCase& c = GetParam();
    const std::string source = file(c.file);
    // An outside tool may not be installed, so its files are skipped rather than failed.
    if (source.empty()) GTEST_SKIP() << "the tool that makes " << c.file << " is missing";
    const std::uintmax_t size = fs::file_size(source);
    // The uncut file is read first. It proves that the helper can read this format at all, without
    // which the checks on the cut copies could pass on a blanket refusal, and it gives the count
    // they are measured against.
    const ChildResult whole = runChild({RELIABILITY_HELPER, c.video ? "read-video" : "read-audio", source}, {},
                                       std::chrono::seconds(60));
    ASSERT_EQ(whole.field("end"), "clean") << whole.output;
    const std::size_t wholeCount = std::stoull(whole.field("read"));
    ASSERT_GT(wholeCount, 0u);
    for (int tenth = 0; tenth < 10; ++tenth) {
        // The number goes in front, as in "3-ours.wav", so the extension stays intact.
        const std::string cut = scratch(std::to_string(tenth) + "-" + c.file);
        fs::copy_file(source, cut, fs::copy_options::overwrite_existing);
        // Multiplied before dividing to lose less in rounding: 1005 bytes at tenth 3 give 301,
        // where dividing first would give 300. Tenth 0 is an empty file.
        fs::resize_file(cut, size * tenth / 10);
        const ChildResult r = runChild({RELIABILITY_HELPER, c.video ? "read-video" : "read-audio", cut}, {},
                                       std::chrono::seconds(60));
        // Set before the checks so that their failure messages carry the percentage and the
        // child's output.
        SCOPED_TRACE(std::to_string(tenth * 10) + "%: " + r.output);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 0);
        const std::string end = r.field("end");
        // The field is either "clean" or "Name|message". Without a bar, find() gives npos and
        // substr() returns the whole text.
        const std::string name = end.substr(0, end.find('|'));
        EXPECT_TRUE(end == "clean" || name == "AudioWrite" || name == "VideoWrite" || name == "Unexpected")
            << end;
        // A cut file may yield less than the whole one but not more. The field is empty when the
        // child reported no count.
        if (!r.field("read").empty()) EXPECT_LE(std::stoull(r.field("read")), wholeCount);
        // Removed at once so that the ten copies do not pile up in the folder.
        fs::remove(cut);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Truncated,
    ::testing::Values(TruncationCase{"ours.wav", false}, TruncationCase{"ours.flac", false},
                      TruncationCase{"ours.ogg", false}, TruncationCase{"ours.m4a", false},
                      TruncationCase{"sox.aiff", false}, TruncationCase{"sox.au", false},
                      TruncationCase{"ffmpeg.mp3", false}, TruncationCase{"ffmpeg.opus", false},
                      TruncationCase{"ours.avi", true}, TruncationCase{"ours.mp4", true},
                      TruncationCase{"ours.mj2", true}, TruncationCase{"mjpeg.avi", true},
                      TruncationCase{"sound.mp4", true}, TruncationCase{"sound.mp4", false}),
    [](const auto& info) {
        // The medium is part of the name, so sound.mp4 gives sound_mp4Video and sound_mp4Audio;
        // two equal names would be rejected. Dots are replaced because GoogleTest names cannot
        // contain them.
        std::string name = std::string(info.param.file) + (info.param.video ? "Video" : "Audio");
        for (char& ch : name)
            if (ch == '.') ch = '_';
        return name;
    });

// A host sizes its frame buffer from the media information. A Motion JPEG
// AVI whose pictures are larger than its header says (found by fuzz_read;
// fuzz/crashes/read-mjpeg-frame-larger-than-header, the file after its first
// byte) must not be delivered at the pictures' size.
TEST_F(ReadFolder, FramesAreDeliveredAtTheSizeTheHeaderGives) {
    const std::string path = scratch("larger.avi");
    {
        // The inner block closes both streams, so the copy is flushed to disk before the child
        // opens it.
        std::ifstream in(std::string(VENNET_SOURCE_DIR) + "/fuzz/crashes/read-mjpeg-frame-larger-than-header",
                         std::ios::binary);
        ASSERT_TRUE(in);
        in.get();  // the fuzzer's format byte
        std::ofstream(path, std::ios::binary) << in.rdbuf();
    }
    const ChildResult r = runChild({RELIABILITY_HELPER, "read-video", path}, {}, std::chrono::seconds(60));
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.signal, 0) << r.output;
    // The helper reports a frame that went past its buffer in this field; empty means it reported
    // none.
    EXPECT_EQ(r.field("overrun"), "") << r.output;
    const std::string end = r.field("end");
    // The bar in the prefix makes the whole exception name match, not just its beginning.
    EXPECT_TRUE(end == "clean" || end.rfind("VideoWrite|", 0) == 0 || end.rfind("Unexpected|", 0) == 0) << r.output;
}

/** Samples per channel of interleaved int16 audio read to the end, with `midway` run after the first block. */
std::vector<std::int16_t> readAllInt16(vm::fmmfb2audioreader& reader, const std::function<void()>& midway) {
    std::vector<std::int16_t> all;
    bool first = true;
    for (;;) {
        unsigned char* samples = nullptr;
        // Each call hands over a new block, freed below once its samples are copied.
        const std::size_t n = reader.readAudio(&samples, 1024);
        if (n == 0) break;
        const auto* s = reinterpret_cast<const std::int16_t*>(samples);
        // n counts samples per channel, so the block holds n * 2 values. The fixed factor limits
        // this function to files with MEDIA_CHANNELS channels that are read as int16.
        all.insert(all.end(), s, s + n * MEDIA_CHANNELS);
        delete[] samples;
        // Runs after the first block is copied, when 1024 of the usual 20,000 frames are out and
        // the rest is still to come. For a file with no samples it does not run.
        if (first) midway();
        first = false;
    }
    return all;
}

// A file renamed over the one being read leaves the reader on the file it
// opened, sample for sample.
TEST_F(ReadFolder, FileRenamedOverAnOpenReaderKeepsTheOpenedFile) {
    const std::string path = scratch("replaced.wav");
    fs::copy_file(file("ours.wav"), path, fs::copy_options::overwrite_existing);
    const std::string other = scratch("other.wav");
    // 3000 frames against 20,000: a reader that switched to the new file would also show it in the
    // total count.
    writeAudioFile(other, 3000, MEDIA_CHANNELS);
    vm::fmmfb2audioreader reader(u16(path), AUDIO_DEVICE, AUDIO_CONVERTER, 0);
    reader.open();
    // rename() swaps the directory entry and leaves the opened file's data in place, so the handle
    // the reader holds stays valid.
    const std::vector<std::int16_t> all = readAllInt16(reader, [&] { fs::rename(other, path); });
    reader.close();
    ASSERT_EQ(all.size(), MEDIA_FRAMES * MEDIA_CHANNELS);
    // Frame i, channel c sits at i * 2 + c. Exact equality is possible because the WAV was written
    // as int16 from int16 input.
    for (std::size_t i = 0; i < MEDIA_FRAMES; ++i)
        for (std::size_t c = 0; c < MEDIA_CHANNELS; ++c)
            ASSERT_EQ(all[i * MEDIA_CHANNELS + c], sampleAt(i, c)) << "frame " << i;
}

// Overwritten in place (cut, then filled with other bytes) while being read:
// a clean end or a library exception.
TEST_F(ReadFolder, FileOverwrittenUnderAnOpenReaderEndsCleanlyOrThrows) {
    // These come from our own writers, so file() gives a real path for each without an outside
    // tool.
    for (const char* name : {"ours.wav", "ours.flac", "ours.ogg", "ours.m4a", "ours.avi", "ours.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = scratch(std::string("overwritten-") + name);
        fs::copy_file(file(name), path, fs::copy_options::overwrite_existing);
        // Opening with trunc cuts the same file to zero, unlike a rename, so the open reader sees
        // the change. The 20,000 bytes step by 131 modulo 256 (0, 131, 6, 137 and so on), and the
        // stream closes on return, so they are written out before the next read.
        auto overwrite = [&] {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (int i = 0; i < 20000; ++i) out.put(static_cast<char>((i * 131) & 0xff));
        };
        try {
            if (fs::path(name).extension() == ".avi" || fs::path(name).extension() == ".mp4") {
                // Taken while the file is still intact; the buffer keeps this size for reads made
                // after the overwrite.
                const vm::VideoProperties p = vm::getVideoProperties(u16(path), VIDEO_DEVICE, VIDEO_CONVERTER);
                std::vector<unsigned char> frame(*p.width * *p.height * *p.bands);
                vm::fmmfb2videoreader reader(u16(path), VIDEO_DEVICE, VIDEO_CONVERTER, 0);
                reader.open();
                // The file is overwritten once, after the first frame has arrived. A return of 0
                // ends the loop and counts as a clean end.
                for (int k = 0; reader.readVideo(frame.data(), 1) == 1; ++k)
                    if (k == 0) overwrite();
                reader.close();
            } else {
                vm::fmmfb2audioreader reader(u16(path), AUDIO_DEVICE, AUDIO_CONVERTER, 0);
                reader.open();
                // The samples are not compared: after the overwrite their number and content are
                // open, and what matters is how reading ends.
                const std::vector<std::int16_t> all = readAllInt16(reader, overwrite);
                reader.close();
            }
        } catch (const vm::Exception& e) {
            // A throwing read skips close(), so the reader's destructor has to clean up during
            // unwinding. Creation failures are not accepted here, because the file was valid when
            // it was opened.
            const std::string got = e.name();
            EXPECT_TRUE(got == "AudioWrite" || got == "VideoWrite" || got == "Unexpected") << got << ": " << e.what();
        }
    }
}

}  // namespace
