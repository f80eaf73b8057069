// Writing every format and stored type through vmm_audiofilter and
// vmm_audiodevice, read back with sox, ffmpeg and the device itself.
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "AudioTestSupport.hpp"
#include "vmmaudio/AudioRecord.hpp"
#include "vmmaudio/SampleConversion.hpp"

namespace audiotest {
namespace {

// Not a multiple of the 4099 frames a record holds in the main write test: 30011 = 7 * 4099 +
// 1318, so the last record is a short one.
constexpr std::size_t WRITE_FRAMES = 30011;

// A planar block of `type`: a sine through most of the range plus the
// extremes, so that truncation, offsets and byte order all show.
std::vector<unsigned char> planarSignal(AudioDataType type, std::size_t frames, std::size_t channels) {
    // Channel c takes the samples from c * frames up to (c + 1) * frames. The index written below
    // the loop needs at least one frame; the test without samples passes an empty block instead of
    // calling this.
    std::vector<double> values(frames * channels);
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < frames; ++i) {
            // Frequency and phase both depend on the channel, so swapped or mixed channels give
            // other samples.
            values[c * frames + i] = 0.9 * std::sin(0.01 * double(i) * double(c + 1) + double(c));
        }
        // The sine stays within 0.9, so this first sample of each channel is the one that reaches
        // negative full scale.
        values[c * frames] = -1.0;
    }
    // Quantise through doubles; the device's own scaling is what is tested.
    std::vector<unsigned char> out(values.size() * AUDIO_SAMPLE_SIZE[type]);
    // Conversion works sample by sample, so the planar block is converted as one run of frames *
    // channels values, whatever the channel borders.
    vmmaudio::convertSamples(AUDIO_DOUBLE, reinterpret_cast<const unsigned char*>(values.data()), 1, type,
                             out.data(), 1, values.size());
    return out;
}

// One row drives the writing, the reference read and the read back. An empty soxRaw selects the
// lossy comparison, and a non-empty encoder marks the MPEG-4 cases.
struct WriteCase {
    const char* name;
    const char* file;
    const char* fileDataType;  // "" leaves the option out
    AudioDataType input;       // the caller's samples
    bool inputIsFilterOutput;  // the writer passes the input type on (WAV/FLAC with 0, 1, 4, 6)
    const char* soxRaw;        // bit-exact reference read of the stored samples, "" for lossy
    // For the lossy rows this is the type the decoded samples are compared in. They all use
    // AUDIO_SINGLE, and the comparison relies on its 4 bytes a sample.
    AudioDataType stored;      // type of those raw samples
    int rate;
    int channels;
    const char* encoder;  // ffmpeg encoder needed, "" when libsndfile writes it
};

// Rows where input and stored differ test conversions on the way. WavInt16FromSingle passes single
// through the filter and leaves the step to int16 to the device; WavInt24FromUint8 has the filter
// put out the type the device asks for, and the device stores 24 bits of it. The rows with an
// empty fileDataType pin the default, int16 for WAV and FLAC.
const WriteCase WRITE_CASES[] = {
    {"WavDefaultInt16", "o.wav", "", AUDIO_INT16, true, "-e signed -b 16", AUDIO_INT16, 44100, 2, ""},
    {"WavUint8", "o.wav", "uint8", AUDIO_UINT8, false, "-e unsigned -b 8", AUDIO_UINT8, 8000, 1, ""},
    {"WavInt16", "o.wav", "int16", AUDIO_INT16, true, "-e signed -b 16", AUDIO_INT16, 44100, 3, ""},
    {"WavInt24", "o.wav", "int24", AUDIO_INT24, false, "-e signed -b 24", AUDIO_INT24, 96000, 2, ""},
    {"WavInt32", "o.wav", "int32", AUDIO_INT32, true, "-e signed -b 32", AUDIO_INT32, 48000, 2, ""},
    {"WavSingle", "o.wav", "single", AUDIO_SINGLE, true, "-e floating-point -b 32", AUDIO_SINGLE, 44100, 2, ""},
    {"WavDouble", "o.wav", "double", AUDIO_DOUBLE, true, "-e floating-point -b 64", AUDIO_DOUBLE, 44100, 1, ""},
    {"WavInt16FromSingle", "o.wav", "int16", AUDIO_SINGLE, true, "-e signed -b 16", AUDIO_INT16, 44100, 2, ""},
    {"WavInt24FromUint8", "o.wav", "int24", AUDIO_UINT8, false, "-e signed -b 24", AUDIO_INT24, 22050, 2, ""},
    {"FlacDefaultInt16", "o.flac", "", AUDIO_INT16, true, "-e signed -b 16", AUDIO_INT16, 44100, 2, ""},
    {"FlacInt8", "o.flac", "int8", AUDIO_INT8, false, "-e signed -b 8", AUDIO_INT8, 8000, 1, ""},
    {"FlacInt24", "o.flac", "int24", AUDIO_INT24, false, "-e signed -b 24", AUDIO_INT24, 48000, 2, ""},
    {"FlacInt24FromDouble", "o.flac", "int24", AUDIO_DOUBLE, true, "-e signed -b 24", AUDIO_INT24, 48000, 2, ""},
    {"OggVorbis", "o.ogg", "", AUDIO_INT16, false, "", AUDIO_SINGLE, 44100, 2, ""},
    {"OgaVorbis", "o.oga", "", AUDIO_SINGLE, false, "", AUDIO_SINGLE, 22050, 1, ""},
    {"Opus", "o.opus", "", AUDIO_SINGLE, false, "", AUDIO_SINGLE, 48000, 2, ""},
    {"M4aAac", "o.m4a", "", AUDIO_INT16, false, "", AUDIO_SINGLE, 44100, 2, "aac"},
    // Two channels: a sixth would be the LFE channel, which AAC low-passes.
    {"Mp4Aac", "o.mp4", "", AUDIO_DOUBLE, false, "", AUDIO_SINGLE, 48000, 2, "aac"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct, so it must stay in the namespace of WriteCase.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

/** Writes `planar` through the filter and the device as the audio writer would configure them. */
std::string writeThroughPlugins(const std::string& path, const WriteCase& c, const std::vector<unsigned char>& planar,
                                std::size_t frames, std::size_t recordFrames) {
    // Returns an empty string on success, else the identifier of the plugin that failed first. The
    // order matters: the device's init answers the type it wants, the filter is opened with that
    // type, then the device is opened, and only then do records flow.
    Device device("vmm_audiodevice");
    Filter filter("vmm_audiofilter");
    Converter converter("vmm_audioconverter");
    Options init;
    init.set("Filename", u16(path));
    Results results;
    if (!device->init(pellorplugin::Direction::Write, init.map(), results.map)) return device->errorIdentifier();
    // Points into results, which therefore has to live until the open options are filled.
    const std::u16string* deviceType = results.get<std::u16string>("DataType");
    if (deviceType == nullptr) return "no DataType result";
    Options open;
    // The filter and the device are opened with this same map, so each is also handed the options
    // meant for the other, and bit rate and quality are present for formats that use neither.
    open.set("FilterTransformType", u16("InterleaveTranspose"))
        .set("FilterOutputDataType", c.inputIsFilterOutput ? u16(vmmaudio::audioTypeName(c.input)) : *deviceType)
        .set("SampleRate", double(c.rate))
        .set("NumberOfChannels", double(c.channels))
        .set("BitRate", 128000.0)
        .set("Quality", 0.5);
    // The key is left out, not set to an empty string, so that the device's own default is what
    // gets tested.
    if (*c.fileDataType != '\0') open.set("FileDataType", u16(c.fileDataType));
    Options none;
    if (!filter->configure(none.map()) || !filter->open(open.map())) return filter->errorIdentifier();
    if (!device->open(open.map())) return device->errorIdentifier();
    const std::size_t size = AUDIO_SAMPLE_SIZE[c.input];
    std::vector<unsigned char> frame;
    // With frames at 0 the body never runs and planar is not touched, so an empty block is fine
    // then. recordFrames must be above 0 or the loop would not advance.
    for (std::size_t at = 0; at < frames; at += recordFrames) {
        const std::size_t n = std::min(recordFrames, frames - at);
        frame.resize(n * c.channels * size);
        for (int ch = 0; ch < c.channels; ++ch) {
            // Each record is planar in itself, so its channels lie n samples apart, not frames
            // apart. For channel 1 of the second record (at = 4099, frames = 30011), sample 34110
            // of the block goes to sample 4099 of the record.
            std::memcpy(&frame[ch * n * size], &planar[(ch * frames + at) * size], n * size);
        }
        // The pointer to const marks the samples as borrowed: the vector keeps the memory and is
        // filled again for the next record, so nothing may hold on to it after this round.
        pellorplugin::Record record{static_cast<const unsigned char*>(frame.data()), n, std::size_t(c.channels),
                                    c.input};
        pellorplugin::Record* out = nullptr;
        if (!filter->process(record, n, out)) return filter->errorIdentifier();
        // The result is kept so that the filter's record is released on failure too, before the
        // early return.
        const bool consumed = device->consume(*out, n);
        filter->release(out);
        if (!consumed) return device->errorIdentifier();
    }
    // Closing finishes the file, so a failure here counts as a failed write even when all records
    // were accepted.
    if (!device->close()) return device->errorIdentifier();
    return {};
}

// GoogleTest builds a new fixture for each test, so each case writes into a temporary folder of
// its own.
class DeviceWrite : public ::testing::TestWithParam<WriteCase> {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests can use the tools
    // without asking again.
    void SetUp() override {
        if (!haveTool("sox") || !haveTool("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
        if (*GetParam().encoder != '\0' && !ffmpegHasEncoder(GetParam().encoder)) {
            GTEST_SKIP() << "ffmpeg lacks " << GetParam().encoder;
        }
    }
    TempDir dir;
};

// Checks the file three ways: its properties with ffprobe, its samples with an outside decoder,
// and both again through the device's own reader, so an error shared by our writer and reader
// still shows.
TEST_P(DeviceWrite, OutsideToolsAndOurReaderReadBackWhatWasWritten) {
    const WriteCase& c = GetParam();
    const std::string path = dir.file(c.file);
    const std::vector<unsigned char> planar = planarSignal(c.input, WRITE_FRAMES, c.channels);
    ASSERT_EQ(writeThroughPlugins(path, c, planar, WRITE_FRAMES, 4099), "");

    // atof gives 0 for empty output, so a probe that finds no audio stream fails the comparisons
    // instead of passing unnoticed.
    auto probe = [&](const std::string& entry) {
        return std::atof(run("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry + " -of csv=p=0 " +
                             path).c_str());
    };
    EXPECT_EQ(probe("sample_rate"), c.rate);
    EXPECT_EQ(probe("channels"), c.channels);

    // What the file should hold: the input interleaved in the stored type.
    std::vector<unsigned char> expected(WRITE_FRAMES * c.channels * AUDIO_SAMPLE_SIZE[c.stored]);
    // Goes from the input type to the stored type in one step, while the plugins may pass through
    // the filter's output type: uint8 to int32 to int24 for WavInt24FromUint8. Both ways must end
    // in the same bytes.
    vmmaudio::interleave(c.input, planar.data(), c.stored, expected.data(), WRITE_FRAMES, c.channels);

    const bool floatFile = c.stored == AUDIO_SINGLE || c.stored == AUDIO_DOUBLE;
    // Only the AAC rows name an encoder, so the field doubles as the test for MPEG-4.
    const bool aac = *c.encoder != '\0';
    if (*c.soxRaw != '\0') {
        // soxi prints the samples per channel followed by a newline, hence the newline in the
        // expected text.
        EXPECT_EQ(run("soxi -s " + path), std::to_string(WRITE_FRAMES) + "\n");
        // sox passes floats through 32-bit integers; ffmpeg keeps them.
        const std::string raw =
            floatFile ? run("ffmpeg -v error -i " + path + (c.stored == AUDIO_SINGLE ? " -f f32le -" : " -f f64le -"))
                      : run("sox " + path + " -t raw " + c.soxRaw + " -L -");
        // Must be an assertion that stops the test: memcmp below reads raw.size() bytes from both
        // buffers.
        ASSERT_EQ(raw.size(), expected.size());
        EXPECT_EQ(0, std::memcmp(raw.data(), expected.data(), raw.size())) << "sox reads other samples";
    } else {
        // Lossy: exact length (no priming or padding), and a close waveform.
        // The lengths come from the container (sox through libvorbisfile and
        // opusfile, ffprobe for MPEG-4): ffmpeg 5.1's command line decodes
        // past the end of Ogg and MPEG-4 streams.
        const bool vorbis = c.file[3] != 'p' && !aac;  // sox here reads Vorbis but not Opus
        // The fourth character of the name picks the decoder: it is 'g' in o.ogg and o.oga but 'p'
        // in o.opus. It is also 'p' in o.mp4 and '4' in o.m4a, which is why the AAC cases are
        // excluded by their own flag.
        const std::string ffDecode = vorbis ? run("sox " + path + " -t raw -e floating-point -b 32 -L -")
                                            : run("ffmpeg -v error -i " + path + " -f f32le -");
        if (aac) {
            // duration_ts counts in units of the stream's time base, so this equality also needs a
            // time base of one sample.
            EXPECT_EQ(probe("duration_ts"), WRITE_FRAMES) << "the MPEG-4 length is not the samples written";
            // The decode may be longer than the sound, since ffmpeg can run on into the padding,
            // but a shorter one would mean lost samples.
            ASSERT_GE(ffDecode.size(), expected.size());
        } else {
            EXPECT_EQ(ffDecode.size(), expected.size()) << "the Ogg length is not the samples written";
        }
        // Counts floats over all channels. The minimum cuts off decoded padding, which would
        // otherwise have no expected sample to stand against.
        const std::size_t n = std::min(ffDecode.size() / 4, expected.size() / 4);
        // 15 dB is a power ratio of about 31.6, so the squared error may reach some 3% of the
        // signal's energy. The floor of 1e-30 avoids dividing by zero when the decode is exact; if
        // nothing was decoded, energy stays 0, the logarithm is minus infinity and the check
        // fails.
        double error = 0, energy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            float a, b;
            // memcpy reads the float without alignment or aliasing trouble from a char buffer. The
            // tools deliver little-endian samples, so this expects a little-endian host.
            std::memcpy(&a, ffDecode.data() + 4 * i, 4);
            std::memcpy(&b, expected.data() + 4 * i, 4);
            error += (a - b) * (a - b);
            energy += b * b;
        }
        // Signal to noise above 15 dB: a codec's loss, not a shifted or
        // rescaled signal (a one-sample shift alone costs more than that).
        EXPECT_GT(10 * std::log10(energy / std::max(error, 1e-30)), 15.0);
    }

    Device reader("vmm_audiodevice");
    Converter converter("vmm_audioconverter");
    Results results;
    ASSERT_EQ(openForReading(*reader, path, results), "") << reader->errorMessage();
    const Decoded back = drain(*reader, *converter);
    // Holds for the lossy formats too: the reader has to drop the codec's priming and padding to
    // arrive at exactly this count.
    EXPECT_EQ(back.frames, WRITE_FRAMES);
    EXPECT_EQ(back.channels, std::size_t(c.channels));
    // Type and bytes are compared for the lossless rows only; the lossy ones are held to frame and
    // channel count here, their waveform having been checked above.
    if (*c.soxRaw != '\0') {
        EXPECT_EQ(back.type, c.stored);
        EXPECT_TRUE(back.bytes == expected) << "our reader reads other samples";
    }
}

TEST_P(DeviceWrite, ClosingWithoutSamplesLeavesAnEmptyValidFile) {
    const WriteCase& c = GetParam();
    const std::string path = dir.file(c.file);
    // With no frames the device goes straight from open to close, so the file holds only what
    // those two write.
    ASSERT_EQ(writeThroughPlugins(path, c, {}, 0, 4096), "");
    Device reader("vmm_audiodevice");
    Converter converter("vmm_audioconverter");
    Results results;
    const std::string id = openForReading(*reader, path, results);
    const std::string file = c.file;
    if (file.find(".opus") != std::string::npos || *c.encoder != '\0') {
        // Known limit: libsndfile ends an Opus stream without samples with no
        // end-of-stream page, and an MPEG-4 track without samples has no
        // decoder configuration. Reading such a file must still end in a
        // reported error.
        if (!id.empty()) {
            // Both keys are accepted because the two formats fail in different ways. If the file
            // does open, the test goes on to the same checks as for the other formats.
            EXPECT_TRUE(id == "vmm:audiodevice:FileCorrupt" || id == "vmm:audiodevice:NoAudio") << id;
            return;
        }
    }
    ASSERT_EQ(id, "") << reader->errorMessage();
    EXPECT_EQ(*results.get<double>("NumberOfChannels"), c.channels);
    // The first read must signal the end without an error and without a made-up frame.
    EXPECT_EQ(drain(*reader, *converter).frames, 0u);
}

// The case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Formats, DeviceWrite, ::testing::ValuesIn(WRITE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Each limit of the audio error table, reported with its key.
struct LimitCase {
    const char* name;
    const char* file;
    // Doubles, as the device takes its numeric options, which lets a row ask for a fractional rate
    // such as 44100.5.
    double rate, channels, bitRate, quality;
    const char* fileDataType;
    const char* key;
};
// Each row breaks one setting and keeps ordinary values in the others, so the key can only come
// from that setting. OpusAt600Hz breaks two rules, the Ogg minimum and the rates Opus knows, and
// expects the key of the minimum, so that check has to come first. The FLAC row sits just one
// above its limit of 655350.
const LimitCase LIMIT_CASES[] = {
    {"FlacAbove655350Hz", "x.flac", 655351, 2, 128000, 0.5, "", "MaxFlacSampleRate"},
    {"OggAt600Hz", "x.ogg", 600, 2, 128000, 0.5, "", "MinOggSampleRate"},
    {"OpusAt600Hz", "x.opus", 600, 2, 128000, 0.5, "", "MinOggSampleRate"},
    {"WavAtZeroHz", "x.wav", 0, 2, 128000, 0.5, "", "UnsupportedSampleRate"},
    {"WavAtFractionalHz", "x.wav", 44100.5, 2, 128000, 0.5, "", "UnsupportedSampleRate"},
    {"OpusAt44100Hz", "x.opus", 44100, 2, 128000, 0.5, "", "UnsupportedSampleRate"},
    {"AacAt1234Hz", "x.m4a", 1234, 2, 128000, 0.5, "", "UnsupportedSampleRate"},
    {"AacAtZeroBitRate", "x.m4a", 44100, 2, 0, 0.5, "", "UnsupportedBitRate"},
    {"AacAboveMaximumBitRate", "x.mp4", 44100, 1, 1e7, 0.5, "", "UnsupportedBitRate"},
    {"VorbisQualityAboveOne", "x.ogg", 44100, 2, 128000, 1.5, "", "UnsupportedBitRate"},
    {"WavZeroChannels", "x.wav", 44100, 0, 128000, 0.5, "", "UnsupportedOutputChannels"},
    {"FlacNineChannels", "x.flac", 44100, 9, 128000, 0.5, "", "UnsupportedOutputChannels"},
    {"AacNineChannels", "x.m4a", 44100, 9, 128000, 0.5, "", "UnsupportedOutputChannels"},
    {"WavTooManyChannels", "x.wav", 44100, 4096, 128000, 0.5, "", "UnsupportedOutputChannels"},
    {"WavCannotStoreInt8", "x.wav", 44100, 2, 128000, 0.5, "int8", "WriteNotSupported"},
    {"FlacCannotStoreSingle", "x.flac", 44100, 2, 128000, 0.5, "single", "WriteNotSupported"},
    {"FolderMissing", "missing/x.wav", 44100, 2, 128000, 0.5, "", "FilePermissionDenied"},
    {"AacFolderMissing", "missing/x.m4a", 44100, 2, 128000, 0.5, "", "FilePermissionDenied"},
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class DeviceWriteLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DeviceWriteLimit, OpenReportsTheTableKey) {
    const LimitCase& c = GetParam();
    TempDir dir;
    Device device("vmm_audiodevice");
    Options init;
    init.set("Filename", u16(dir.file(c.file)));
    Results results;
    // Init has to succeed for every row, even with a missing folder: these limits are reported by
    // open, when rate, channels and stored type are known.
    ASSERT_TRUE(device->init(pellorplugin::Direction::Write, init.map(), results.map)) << device->errorMessage();
    Options open;
    open.set("SampleRate", c.rate).set("NumberOfChannels", c.channels).set("BitRate", c.bitRate).set("Quality", c.quality);
    if (*c.fileDataType != '\0') open.set("FileDataType", u16(c.fileDataType));
    EXPECT_FALSE(device->open(open.map()));
    EXPECT_EQ(device->errorIdentifier(), std::string("vmm:audiodevice:") + c.key) << device->errorMessage();
}

INSTANTIATE_TEST_SUITE_P(Limits, DeviceWriteLimit, ::testing::ValuesIn(LIMIT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Two refusals are told apart: formats that are known but not written get WriteNotSupported, while
// an unknown or absent extension gets FileTypeNotSupported.
TEST(DeviceWriteInit, ExtensionsItCannotWriteAreRefusedAtInit) {
    struct Case {
        const char* file;
        const char* key;
    };
    for (const Case& c : {Case{"x.mp3", "WriteNotSupported"}, Case{"x.aiff", "WriteNotSupported"},
                          Case{"x.xyz", "FileTypeNotSupported"}, Case{"noextension", "FileTypeNotSupported"}}) {
        SCOPED_TRACE(c.file);
        Device device("vmm_audiodevice");
        Options init;
        init.set("Filename", u16(std::string("/tmp/") + c.file));
        Results results;
        EXPECT_FALSE(device->init(pellorplugin::Direction::Write, init.map(), results.map));
        EXPECT_EQ(device->errorIdentifier(), std::string("vmm:audiodevice:") + c.key);
    }
}

// int32 holds the samples of every narrower integer type without loss, so it serves all PCM
// depths. The name a.FLAC also requires that the extension is matched without regard to case.
TEST(DeviceWriteInit, AsksForInt32ForPcmAndSingleForLossy) {
    struct Case {
        const char* file;
        const char16_t* type;
    };
    for (const Case& c : {Case{"a.wav", u"int32"}, Case{"a.FLAC", u"int32"}, Case{"a.ogg", u"single"},
                          Case{"a.opus", u"single"}, Case{"a.m4a", u"single"}}) {
        SCOPED_TRACE(c.file);
        Device device("vmm_audiodevice");
        Options init;
        init.set("Filename", u16(std::string("/tmp/") + c.file));
        Results results;
        ASSERT_TRUE(device->init(pellorplugin::Direction::Write, init.map(), results.map));
        ASSERT_NE(results.get<std::u16string>("DataType"), nullptr);
        EXPECT_EQ(*results.get<std::u16string>("DataType"), c.type);
    }
}

TEST(DeviceWriteRecords, ARecordWithAnotherChannelCountIsAnError) {
    TempDir dir;
    Device device("vmm_audiodevice");
    Options init;
    init.set("Filename", u16(dir.file("a.wav")));
    Results results;
    ASSERT_TRUE(device->init(pellorplugin::Direction::Write, init.map(), results.map));
    Options open;
    open.set("SampleRate", 8000.0).set("NumberOfChannels", 2.0);
    ASSERT_TRUE(device->open(open.map()));
    // 10 frames of 3 channels, so the block is valid in itself and only disagrees with the 2
    // channels the file was opened with.
    std::vector<std::int32_t> samples(30);
    pellorplugin::Record record{reinterpret_cast<unsigned char*>(samples.data()), std::size_t{10}, std::size_t{3},
                                AUDIO_INT32};
    EXPECT_FALSE(device->consume(record, 10));
    EXPECT_STREQ(device->errorIdentifier(), "vmm:audiodevice:UnsupportedOutputChannels");
    // A refused record must not spoil the file: closing still has to succeed.
    EXPECT_TRUE(device->close());
}

// WAV keeps its sizes in 32-bit fields, so the device has to refuse a record before they overflow.
// The test really writes almost 4 GiB into the temporary folder.
TEST(DeviceWriteRecords, WavStopsBefore4GiBAndStaysReadable) {
    TempDir dir;
    const std::string path = dir.file("big.wav");
    Device device("vmm_audiodevice");
    Options init;
    init.set("Filename", u16(path));
    Results results;
    ASSERT_TRUE(device->init(pellorplugin::Direction::Write, init.map(), results.map));
    Options open;
    open.set("SampleRate", 48000.0).set("NumberOfChannels", 8.0).set("FileDataType", u16("double"));
    ASSERT_TRUE(device->open(open.map()));
    const std::size_t frames = 65536;  // 4 MiB per record
    // 65536 frames * 8 channels * 8 bytes = 4,194,304 bytes, so 1024 such records make exactly 4
    // GiB of samples before any header.
    std::vector<double> samples(frames * 8, 0.25);
    pellorplugin::Record record{reinterpret_cast<unsigned char*>(samples.data()), frames, std::size_t{8}, AUDIO_DOUBLE};
    std::size_t written = 0;
    bool refused = false;
    // The bound lies a little above those 1024 records, so a device that never refuses ends the
    // loop and fails the assertion instead of filling the disk.
    for (int i = 0; i < 1100 && !refused; ++i) {
        if (device->consume(record, frames)) {
            written += frames;
        } else {
            refused = true;
        }
    }
    ASSERT_TRUE(refused) << "more than 4 GiB accepted";
    EXPECT_STREQ(device->errorIdentifier(), "vmm:audiodevice:WavSizeLimit");
    EXPECT_TRUE(device->close());
    EXPECT_LT(std::filesystem::file_size(path), std::uintmax_t{1} << 32);
    // Only accepted records were counted, so this also demands that the refused one left no frames
    // behind and that the header was brought up to date.
    EXPECT_EQ(run("soxi -s " + path), std::to_string(written) + "\n");
}

// With a 44-byte header the limit leaves 99959 bytes for samples, which is 11106 frames of 9 bytes
// and 5 bytes over. Those 5 bytes must be gone from the file after closing, and the header may
// count whole frames only.
TEST(DeviceWriteRecords, AFullDiskIsReportedAndTheWavKeepsWholeFrames) {
    TempDir dir;
    const std::string path = dir.file("full.wav");
    Device device("vmm_audiodevice");
    Options init;
    init.set("Filename", u16(path));
    Results results;
    ASSERT_TRUE(device->init(pellorplugin::Direction::Write, init.map(), results.map));
    Options open;
    open.set("SampleRate", 8000.0).set("NumberOfChannels", 3.0).set("FileDataType", u16("int24"));
    ASSERT_TRUE(device->open(open.map()));

    // A file size limit stands in for a full disk: writes past it fail with
    // EFBIG. 100003 bytes fall inside a 9-byte frame.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
    // afterwards.
    small.rlim_cur = 100003;
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error the
    // device can report, so this has to come before the limit is set.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::int32_t> samples(1000 * 3, 1 << 20);
    pellorplugin::Record record{reinterpret_cast<unsigned char*>(samples.data()), std::size_t{1000}, std::size_t{3},
                                AUDIO_INT32};
    bool failed = false;
    // A record adds 9000 bytes, so the twelfth one crosses the limit (44 + 12 * 9000 = 108044).
    // The bound of 100 leaves room for data held back in buffers.
    for (int i = 0; i < 100 && !failed; ++i) failed = !device->consume(record, 1000);
    // Copied before closing, since close may replace the device's error.
    const std::string id = device->errorIdentifier();
    device->close();
    // The limit holds for the whole process and is inherited by the tools started below, so it is
    // lifted before the first assertion that could leave the test early.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(failed) << "writing past the limit succeeded";
    EXPECT_EQ(id, "vmm:audiodevice:Unexpected");
    int status = 0;
    const std::string frames = run("soxi -s " + path, &status);
    ASSERT_EQ(status, 0) << "sox cannot read the file";
    const std::string raw = run("sox " + path + " -t raw -e signed -b 24 -L -", &status);
    EXPECT_EQ(status, 0);
    // Ten whole records are 90000 bytes, so this rules out a file made readable by throwing the
    // samples away.
    EXPECT_GT(raw.size(), 90000u);
    EXPECT_EQ(raw.size(), std::stoul(frames) * 9) << "the header describes a partial frame";
    // Header plus whole frames leaves the header's remainder, 44 % 9 = 8. With 11106 frames the
    // file has 99998 bytes, and 99998 % 9 is 8 as well.
    EXPECT_EQ(std::filesystem::file_size(path) % 9, 44u % 9) << "a partial frame is left after the data";
}

TEST(DeviceOptions, UnknownKeysAreReported) {
    Device reader("vmm_audiodevice");
    Options init;
    // The second key differs from the valid one only in the case of a letter, so keys have to
    // match exactly; a misspelt option is an error and is not passed over.
    init.set("Filename", u16("/tmp/x.wav")).set("FileName", u16("/tmp/x.wav"));
    Results results;
    EXPECT_FALSE(reader->init(pellorplugin::Direction::Read, init.map(), results.map));
    EXPECT_STREQ(reader->errorIdentifier(), "vmm:audiodevice:Unexpected");

    TempDir dir;
    Device writer("vmm_audiodevice");
    Options writeInit;
    writeInit.set("Filename", u16(dir.file("a.wav")));
    ASSERT_TRUE(writer->init(pellorplugin::Direction::Write, writeInit.map(), results.map));
    Options open;
    open.set("SampleRate", 8000.0).set("NumberOfChannels", 1.0).set("Samplerate", 8000.0);
    EXPECT_FALSE(writer->open(open.map()));
    EXPECT_STREQ(writer->errorIdentifier(), "vmm:audiodevice:Unexpected");
    // A known key with a value of the wrong type, text in place of a double, has to be reported as
    // well and not read as a missing rate or converted.
    Options wrongType;
    wrongType.set("SampleRate", std::string("8000")).set("NumberOfChannels", 1.0);
    EXPECT_FALSE(writer->open(wrongType.map()));
    EXPECT_STREQ(writer->errorIdentifier(), "vmm:audiodevice:Unexpected");
}

}  // namespace
}  // namespace audiotest
