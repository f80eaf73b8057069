// Reading every format through vmm_audiodevice, against sox and ffmpeg.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "AudioTestSupport.hpp"
#include "vmmaudio/AudioRecord.hpp"

namespace audiotest {
namespace {

constexpr std::size_t FRAMES = 44101;  // odd, and not a multiple of any codec's frame

struct ReadCase {
    const char* name;
    const char* file;
    // Makes the file from src.wav (FRAMES frames of two sines) in the same folder.
    const char* make;
    const char* encoder;  // ffmpeg encoder the case needs, or ""
    AudioDataType type;   // what the device must deliver
    // Reference decode to raw samples of `type`: "sox" raw options, or empty for ffmpeg -f.
    const char* soxRaw;
    const char* ffmpegRaw;
    double tolerance;  // 0: bit exact
    bool referencePads;  // the reference decode runs past the container's length
    const char* srcFormat;  // sox options of src.wav
    int rate;
    int channels;
};

// Lossy tolerances: the reference decoder is another implementation (ffmpeg's
// own Vorbis/MP3 decoders against libvorbis/mpg123), so samples differ by
// rounding inside the codec, never by alignment.
const ReadCase READ_CASES[] = {
    {"WavUint8", "f.wav", "sox src.wav -e unsigned -b 8 f.wav", "", AUDIO_UINT8, "-e unsigned -b 8", "", 0, false,
     "-r 8000 -c 1 -b 16", 8000, 1},
    {"WavInt16", "f.wav", "cp src.wav f.wav", "", AUDIO_INT16, "-e signed -b 16", "", 0, false, "-r 44100 -c 2 -b 16",
     44100, 2},
    {"WavInt24", "f.wav", "sox src.wav -b 24 f.wav", "", AUDIO_INT24, "-e signed -b 24", "", 0, false,
     "-r 48000 -c 2 -b 24", 48000, 2},
    {"WavInt32", "f.wav", "sox src.wav -b 32 f.wav", "", AUDIO_INT32, "-e signed -b 32", "", 0, false,
     "-r 44100 -c 2 -b 32", 44100, 2},
    {"WavFloat", "f.wav", "sox src.wav -e floating-point -b 32 f.wav", "", AUDIO_SINGLE,
     "-e floating-point -b 32", "", 0, false, "-r 44100 -c 2 -b 16", 44100, 2},
    {"WavDouble", "f.wav", "sox src.wav -e floating-point -b 64 f.wav", "", AUDIO_DOUBLE,
     "-e floating-point -b 64", "", 0, false, "-r 44100 -c 1 -b 16", 44100, 1},
    // Read as the stored bytes: a chunk after the samples must stay out of
    // them, and three channels make frames of 9 bytes.
    {"WavInt24TrailingChunk", "f.wav",
     "sox src.wav -b 24 f.wav && python3 -c \"import struct,sys; d=open('f.wav','rb').read(); "
     "t=b'LIST'+struct.pack('<I',12)+b'INFOISFT'+struct.pack('<I',0); d=d+t; "
     "open('f.wav','wb').write(d[:4]+struct.pack('<I',len(d)-8)+d[8:])\"",
     "", AUDIO_INT24, "-e signed -b 24", "", 0, false, "-r 48000 -c 3 -b 24", 48000, 3},
    {"WavExtensible6Channels", "f.wav", "cp src.wav f.wav", "", AUDIO_INT24, "-e signed -b 24", "", 0, false,
     "-r 48000 -c 6 -b 24", 48000, 6},
    {"Rf64", "f.wav", "ffmpeg -v error -i src.wav -c:a pcm_s16le -rf64 always f.wav", "", AUDIO_INT16,
     "-e signed -b 16", "", 0, false, "-r 44100 -c 2 -b 16", 44100, 2},
    {"W64", "f.w64", "sox src.wav -t w64 f.w64", "", AUDIO_INT16, "-e signed -b 16", "", 0, false,
     "-r 44100 -c 2 -b 16", 44100, 2},
    {"Aiff", "f.aiff", "sox src.wav f.aiff", "", AUDIO_INT16, "-e signed -b 16", "", 0, false, "-r 22050 -c 2 -b 16",
     22050, 2},
    {"Flac16", "f.flac", "sox src.wav f.flac", "", AUDIO_INT16, "-e signed -b 16", "", 0, false, "-r 44100 -c 2 -b 16",
     44100, 2},
    {"Flac24", "f.flac", "sox src.wav f.flac", "", AUDIO_INT24, "-e signed -b 24", "", 0, false, "-r 96000 -c 2 -b 24",
     96000, 2},
    {"OggVorbis", "f.ogg", "ffmpeg -v error -i src.wav -c:a libvorbis f.ogg", "libvorbis", AUDIO_SINGLE, "",
     "f32le", 2e-3, false, "-r 44100 -c 2 -b 16", 44100, 2},
    {"Opus", "f.opus", "ffmpeg -v error -i src.wav -c:a libopus f.opus", "libopus", AUDIO_SINGLE, "", "f32le",
     2e-2, false, "-r 48000 -c 2 -b 16", 48000, 2},
    {"Mp3", "f.mp3", "ffmpeg -v error -i src.wav -c:a libmp3lame f.mp3", "libmp3lame", AUDIO_SINGLE, "", "f32le",
     2e-2, false, "-r 44100 -c 2 -b 16", 44100, 2},
    {"M4aAac", "f.m4a", "ffmpeg -v error -i src.wav -c:a aac f.m4a", "aac", AUDIO_SINGLE, "", "f32le", 0, true,
     "-r 44100 -c 2 -b 16", 44100, 2},
    {"Mp4VideoSoundTrack", "f.mp4",
     "ffmpeg -v error -f lavfi -i testsrc=d=2:s=64x64:r=10 -i src.wav -c:v mpeg4 -c:a aac f.mp4", "aac",
     AUDIO_SINGLE, "", "f32le", 0, true, "-r 44100 -c 2 -b 16", 44100, 2},
    {"MkvVideoFlacSoundTrack", "f.mkv",
     "ffmpeg -v error -f lavfi -i testsrc=d=2:s=64x64:r=10 -i src.wav -c:v mpeg4 -c:a flac f.mkv", "flac",
     AUDIO_INT16, "", "s16le", 0, false, "-r 44100 -c 2 -b 16", 44100, 2},
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class DeviceRead : public ::testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override {
        if (!haveTool("sox") || !haveTool("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
        const ReadCase& c = GetParam();
        if (*c.encoder != '\0' && !ffmpegHasEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg lacks " << c.encoder;
        const std::string src = dir.file("src.wav");
        std::string synth = "sox -D -r " + std::to_string(c.rate) + " -n " + std::string(c.srcFormat) + " " + src + " synth " +
                            std::to_string(FRAMES) + "s sine 440 sine 1250 sine 3000 gain -3";
        runOrFail(synth);
        runOrFail("cd " + dir.file("") + " && " + c.make);
        path = dir.file(c.file);
    }

    std::vector<unsigned char> reference() const {
        const ReadCase& c = GetParam();
        if (*c.soxRaw != '\0') return toBytes(run("sox " + path + " -t raw " + c.soxRaw + " -L -"));
        return toBytes(run("ffmpeg -v error -i " + path + " -vn -f " + c.ffmpegRaw + " -"));
    }

    // What ffprobe says of the audio stream.
    double probe(const std::string& entry) const {
        return std::atof(run("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                             " -of csv=p=0 " + path).c_str());
    }

    // The file's own length: what the encoder was given, or for MPEG-4 what
    // the container says (ffmpeg's muxer may record one sample less).
    std::size_t fileLength() const {
        return GetParam().referencePads ? std::size_t(probe("duration_ts")) : FRAMES;
    }

    static std::vector<unsigned char> toBytes(const std::string& s) { return {s.begin(), s.end()}; }

    TempDir dir;
    std::string path;
};

TEST_P(DeviceRead, DeliversTheReferenceDecodeWithExactLengthAndProperties) {
    const ReadCase& c = GetParam();
    Device device("vmm_audiodevice");
    Converter converter("vmm_audioconverter");
    Results results;
    ASSERT_EQ(openForReading(*device, path, results), "") << device->errorMessage();

    ASSERT_NE(results.get<double>("SampleRate"), nullptr);
    EXPECT_EQ(*results.get<double>("SampleRate"), c.rate);
    EXPECT_EQ(*results.get<double>("NumberOfChannels"), c.channels);
    EXPECT_EQ(*results.get<double>("SampleRate"), probe("sample_rate"));
    EXPECT_EQ(*results.get<double>("NumberOfChannels"), probe("channels"));
    ASSERT_NE(results.get<std::u16string>("DataType"), nullptr);
    if (const double* total = results.get<double>("TotalSamples")) {
        EXPECT_EQ(*total, fileLength());
        EXPECT_NEAR(*results.get<double>("Duration"), double(fileLength()) / c.rate, 1e-9);
    }

    const Decoded got = drain(*device, *converter);
    EXPECT_EQ(got.type, c.type);
    // The type answered before any decoding is the one the records carry.
    EXPECT_EQ(*results.get<std::u16string>("DataType"), u16(vmmaudio::audioTypeName(got.type)));
    EXPECT_EQ(got.channels, std::size_t(c.channels));
    EXPECT_EQ(got.frames, fileLength()) << "priming or padding leaked into the samples";

    std::vector<unsigned char> ref = reference();
    if (c.referencePads) {
        // ffmpeg's command line keeps the encoder's padding after the last
        // MPEG-4 sample; the container's length says where the sound ends.
        ASSERT_GE(ref.size(), got.bytes.size());
        ref.resize(got.bytes.size());
    }
    if (c.tolerance == 0) {
        ASSERT_EQ(got.bytes.size(), ref.size());
        EXPECT_TRUE(got.bytes == ref) << "samples differ from the reference decode";
    } else {
        const std::vector<double> a = asDoubles(got.bytes, got.type);
        const std::vector<double> b = asDoubles(ref, AUDIO_SINGLE);
        ASSERT_EQ(a.size(), b.size());
        double worst = 0;
        for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_P(DeviceRead, StartSampleSeeksAndReopenStartsAgain) {
    const ReadCase& c = GetParam();
    Device device("vmm_audiodevice");
    Converter converter("vmm_audioconverter");
    Results results;
    const std::size_t start = 10007;
    ASSERT_EQ(openForReading(*device, path, results, double(start)), "") << device->errorMessage();
    const Decoded tail = drain(*device, *converter, 1000);
    ASSERT_TRUE(device->close());
    Options reopen;
    reopen.set("StartSample", 0.0);
    ASSERT_TRUE(device->open(reopen.map())) << device->errorMessage();
    const Decoded whole = drain(*device, *converter, 70000);
    ASSERT_EQ(whole.frames, fileLength());
    ASSERT_EQ(tail.frames, fileLength() - start);
    const std::size_t frameBytes = std::size_t(c.channels) * AUDIO_SAMPLE_SIZE[c.type];
    if (c.tolerance == 0) {
        EXPECT_TRUE(std::equal(tail.bytes.begin(), tail.bytes.end(), whole.bytes.begin() + start * frameBytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DeviceRead, ::testing::ValuesIn(READ_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that reads plain samples on the reader's thread makes records of
// the reader's count, small or large, so a read is never cut from a larger
// record; with no count, 64 KiB. A decoder's records stay at 64 KiB, read
// ahead on the worker.
struct RecordSizeCase {
    const char* name;
    const char* file;
    const char* make;  // from 100000 frames of 3-channel 16-bit at 8 kHz in src.wav
    bool withoutWaiting;
    std::vector<std::pair<std::size_t, std::size_t>> hintToUnits;
};

const RecordSizeCase RECORD_SIZE_CASES[] = {
    {"WavInt16", "a.wav", "cp src.wav a.wav", true,
     // The last: the 64,077 frames left of 100,000.
     {{0, (64 << 10) / 6}, {1, 1}, {5000, 5000}, {20000, 20000}, {1000000, 64077}}},
    {"WavInt24", "a.wav", "sox src.wav -b 24 a.wav", true, {{0, (64 << 10) / 9}, {1024, 1024}, {30000, 30000}}},
    {"Flac", "a.flac", "sox src.wav a.flac", false, {{0, (64 << 10) / 6}, {20000, (64 << 10) / 6}}},
};

void PrintTo(const RecordSizeCase& c, std::ostream* os) { *os << c.name; }

class DeviceReadRecords : public ::testing::TestWithParam<RecordSizeCase> {};

TEST_P(DeviceReadRecords, HoldTheCountOnlyWhenReadOnTheCallersThread) {
    if (!haveTool("sox")) GTEST_SKIP() << "sox is needed";
    const RecordSizeCase& c = GetParam();
    TempDir dir;
    runOrFail("sox -r 8000 -n -c 3 -b 16 " + dir.file("src.wav") + " synth 100000s sine 100");
    runOrFail("cd " + dir.file("") + " && " + c.make);
    Device device("vmm_audiodevice");
    Converter converter("vmm_audioconverter");
    Results results;
    ASSERT_EQ(openForReading(*device, dir.file(c.file), results), "");
    EXPECT_EQ(device->producesWithoutWaiting(), c.withoutWaiting);
    for (const auto& [hint, expected] : c.hintToUnits) {
        pellorplugin::Record* record = nullptr;
        std::size_t units = 0;
        ASSERT_TRUE(device->produce(hint, record, units)) << device->errorMessage();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(units, expected) << "hint " << hint;
        converter->release(record);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DeviceReadRecords, ::testing::ValuesIn(RECORD_SIZE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Offered the host's buffer, the device writes plain samples into it, no
// more than the buffer holds, and refers to it from a record that does not
// own it; a decoding source makes its own block as produce does.
TEST(DeviceReadInto, PlainSamplesGoIntoTheHostsBufferAndNoFurther) {
    if (!haveTool("sox")) GTEST_SKIP() << "sox is needed";
    TempDir dir;
    runOrFail("sox -r 8000 -n -c 3 -b 16 " + dir.file("a.wav") + " synth 100000s sine 100");
    runOrFail("sox " + dir.file("a.wav") + " " + dir.file("a.flac"));
    Converter converter("vmm_audioconverter");
    for (const char* file : {"a.wav", "a.flac"}) {
        SCOPED_TRACE(file);
        const bool plain = std::string(file) == "a.wav";
        Device reference("vmm_audiodevice"), device("vmm_audiodevice");
        Results referenceResults, results;
        ASSERT_EQ(openForReading(*reference, dir.file(file), referenceResults), "");
        ASSERT_EQ(openForReading(*device, dir.file(file), results), "");
        const std::size_t frameBytes = 6;
        // Asked for 5000 frames with room for 3000 (and a guard byte past them).
        std::vector<unsigned char> buffer(3000 * frameBytes + 1, 0xA5);
        pellorplugin::Record* record = nullptr;
        std::size_t units = 0;
        ASSERT_TRUE(device->produceInto(5000, buffer.data(), 3000 * frameBytes, record, units))
            << device->errorMessage();
        ASSERT_NE(record, nullptr);
        pellorplugin::Record* expected = nullptr;
        std::size_t expectedUnits = 0;
        ASSERT_TRUE(reference->produce(plain ? 3000 : 5000, expected, expectedUnits)) << reference->errorMessage();
        ASSERT_NE(expected, nullptr);
        const unsigned char* want = boost::any_cast<unsigned char*>((*expected)[0]);
        EXPECT_EQ(units, expectedUnits);
        if (plain) {
            EXPECT_EQ(units, 3000u);
            const auto* borrowed = boost::any_cast<const unsigned char*>(&(*record)[0]);
            ASSERT_NE(borrowed, nullptr) << "the record owns a block of its own";
            EXPECT_EQ(*borrowed, buffer.data());
            EXPECT_TRUE(std::equal(want, want + units * frameBytes, buffer.begin()));
        } else {
            const auto* owned = boost::any_cast<unsigned char*>(&(*record)[0]);
            ASSERT_NE(owned, nullptr);
            EXPECT_TRUE(std::equal(want, want + units * frameBytes, *owned));
            EXPECT_EQ(buffer.front(), 0xA5) << "a decoded record was written into the buffer";
        }
        EXPECT_EQ(buffer.back(), 0xA5) << "written past the buffer";
        converter->release(record);
        converter->release(expected);
    }
}

// Bad input ends in a reported error with a key of the audio table, or a
// clean end after the samples that are there; never a crash or a hang.
struct BadCase {
    const char* name;
    const char* file;
    const char* make;  // in the folder, from good.wav / good.flac / good.m4a
    std::vector<std::string> keys;  // allowed keys; empty: a clean (possibly short) end is right
};

const BadCase BAD_CASES[] = {
    {"TextAsWav", "x.wav", "echo 'not a sound file at all, just words' > x.wav", {"FileCorrupt"}},
    {"TextAsM4a", "x.m4a", "echo 'not a sound file at all, just words' > x.m4a",
     {"FileTypeNotSupported", "FileCorrupt"}},
    {"EmptyWav", "x.wav", ": > x.wav", {"FileCorrupt"}},
    {"EmptyMp4", "x.mp4", ": > x.mp4", {"FileTypeNotSupported", "FileCorrupt", "ReadFailed"}},
    {"TruncatedWav", "x.wav", "head -c 30000 good.wav > x.wav", {}},
    {"TruncatedFlac", "x.flac", "head -c 20000 good.flac > x.flac", {"FileCorrupt"}},
    {"TruncatedM4a", "x.m4a", "head -c 9000 good.m4a > x.m4a", {"FileCorrupt", "ReadFailed", "FileTypeNotSupported"}},
    {"VideoOnly", "x.mp4", "ffmpeg -v error -f lavfi -i testsrc=d=1:s=64x64:r=10 -c:v mpeg4 x.mp4", {"NoAudio"}},
    // A header claiming 65535 channels and 4 GiB of data in a 60-byte file.
    {"HostileWavHeader", "x.wav",
     "printf 'RIFF\\xf0\\xff\\xff\\xffWAVEfmt \\x10\\x00\\x00\\x00\\x01\\x00\\xff\\xff\\x44\\xac\\x00\\x00"
     "\\xff\\xff\\xff\\x7f\\xfe\\xff\\x10\\x00data\\xf0\\xff\\xff\\xff0123456789abcdef' > x.wav",
     {"FileCorrupt"}},
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class DeviceReadBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(DeviceReadBadInput, ReportsATableErrorOrEndsCleanly) {
    if (!haveTool("sox") || !haveTool("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
    const BadCase& c = GetParam();
    TempDir dir;
    runOrFail("sox -D -r 44100 -n -c 2 -b 16 " + dir.file("good.wav") + " synth 2 sine 440");
    runOrFail("sox " + dir.file("good.wav") + " " + dir.file("good.flac"));
    runOrFail("ffmpeg -v error -i " + dir.file("good.wav") + " -c:a aac -movflags +faststart " + dir.file("good.m4a"));
    runOrFail("cd " + dir.file("") + " && " + c.make);
    Device device("vmm_audiodevice");
    Converter converter("vmm_audioconverter");
    Results results;
    std::string id = openForReading(*device, dir.file(c.file), results);
    std::size_t frames = 0;
    while (id.empty()) {
        pellorplugin::Record* record = nullptr;
        std::size_t units = 0;
        if (!device->produce(4096, record, units)) {
            id = device->errorIdentifier();
            break;
        }
        if (record == nullptr) break;
        frames += units;
        converter->release(record);
    }
    if (c.keys.empty()) {
        EXPECT_EQ(id, "") << device->errorMessage();
        EXPECT_LE(frames, 88200u);
    } else {
        ASSERT_FALSE(id.empty()) << "no error, " << frames << " frames";
        bool known = false;
        for (const std::string& key : c.keys) known = known || id == "vmm:audiodevice:" + key;
        EXPECT_TRUE(known) << id << ": " << device->errorMessage();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DeviceReadBadInput, ::testing::ValuesIn(BAD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audiotest
