// A Windows host's round trips through the DLL and the shipped audio
// plug-ins: a WAV file written with tmmfb2audiowriter, checked against the
// WAV layout itself and read back with fmmfb2audioreader; an M4A file through
// the Windows build's FFmpeg. Runs where sox and ffmpeg, the reference tools
// of the other tests, do not.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vennet/multimedia.hpp"

namespace {

using namespace vennet::multimedia;
namespace fs = std::filesystem;

// The paths are joined from adjacent literals at compile time, so both macros must expand to
// quoted strings.
const std::string kDevice = VENNET_PLUGIN_DIR "/vmm_audiodevice" VENNET_PLUGIN_SUFFIX;
const std::string kConverter = VENNET_PLUGIN_DIR "/vmm_audioconverter" VENNET_PLUGIN_SUFFIX;
const std::string kFilter = VENNET_PLUGIN_DIR "/vmm_audiofilter" VENNET_PLUGIN_SUFFIX;

constexpr std::size_t kChannels = 2;
constexpr std::size_t kSamples = 3000;  // per channel; more than one frame record
constexpr std::size_t kRate = 22050;

// Channel 0 rises, channel 1 falls, both reach the extremes of int16.
std::int16_t sampleAt(std::size_t channel, std::size_t i) {
    // Steps by 37 and wraps within 16 bits: i = 0 gives -32768, i = 1 gives -32731, and i = 1772
    // has wrapped to -32740. The other channel uses -1 - v, because plain negation of -32768 would
    // not fit an int16.
    const auto v = static_cast<std::int32_t>((i * 37) % 65536) - 32768;
    return static_cast<std::int16_t>(channel == 0 ? v : -1 - v);
}

// Lays the channels out one after the other, as the writer is given them, so channel 1 starts at
// index 3000.
std::vector<std::int16_t> planarInput() {
    std::vector<std::int16_t> planes(kChannels * kSamples);
    for (std::size_t ch = 0; ch < kChannels; ++ch)
        for (std::size_t i = 0; i < kSamples; ++i) planes[ch * kSamples + i] = sampleAt(ch, i);
    return planes;
}

// Reads four bytes, lowest first: 22 56 00 00 in hex is 22050. Each byte passes through unsigned
// char, since a negative char would spread its sign over the higher bits. The caller must make
// sure that four bytes are there.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// A delivered sample, whatever type the device chose, as the int16 it came from.
std::int32_t asInt16(const unsigned char* block, std::size_t index, AudioDataType type) {
    // The index counts single samples across the interleaved channels, not frames. The values are
    // copied out with memcpy because a byte block promises no alignment for wider types.
    switch (type) {
    case AUDIO_INT16: {
        std::int16_t v;
        std::memcpy(&v, block + index * 2, 2);
        return v;
    }
    case AUDIO_INT32: {
        std::int32_t v;
        std::memcpy(&v, block + index * 4, 4);
        // The int16 sits in the upper half, so 0x12340000 comes back as 0x1234.
        return v >> 16;
    }
    case AUDIO_SINGLE: {
        float v;
        std::memcpy(&v, block + index * 4, 4);
        // Full scale is 32768: -1.0 gives -32768 and 0.5 gives 16384. The int32 result also has
        // room for 1.0, which an int16 could not hold.
        return static_cast<std::int32_t>(std::lround(v * 32768.0f));
    }
    case AUDIO_DOUBLE: {
        double v;
        std::memcpy(&v, block + index * 8, 8);
        return static_cast<std::int32_t>(std::lround(v * 32768.0));
    }
    default:
        // Records the failure without leaving the function, which still has to return a value.
        ADD_FAILURE() << "unexpected delivered type " << type;
        return 0;
    }
}

// Gives each test a directory of its own and holds the write, inspect and read-back sequence that
// the WAV tests share.
class AudioRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so the tests here do not share files; SetUp then
        // clears whatever an earlier run left under the same name.
        dir_ = fs::temp_directory_path() / ("vennet-wav-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code, a directory that cannot be deleted does not make TearDown throw.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Writes, checks the file's bytes, reads back; `leaf` is the file's name.
    void roundTrip(const std::u16string& leaf) {
        const fs::path path = dir_ / fs::path(leaf);
        const std::u16string file = path.u16string();
        const auto planes = planarInput();
        {
            // The block destroys the writer before the file is inspected, so nothing of it is
            // still at work on the file.
            tmmfb2audiowriter writer(file, kDevice.c_str(), kConverter.c_str(), kFilter.c_str());
            writer.setNumChannels(kChannels);
            writer.setSampleRate(kRate);
            writer.setInputDataType(AUDIO_INT16);
            writer.setFileDataType(AUDIO_INT16);
            writer.open();
            writer.writeAudio(reinterpret_cast<const unsigned char*>(planes.data()), kSamples, AUDIO_INT16);
            writer.close();
        }

        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "the writer left no file at " << path.string();
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 44 bytes is the smallest plain PCM layout: 12 for the RIFF header, 24 for the format
        // chunk and 8 for the data chunk's header.
        ASSERT_GE(bytes.size(), 44u);
        ASSERT_EQ(bytes.substr(0, 4), "RIFF");
        ASSERT_EQ(bytes.substr(8, 4), "WAVE");
        // The chunks start after the 12-byte RIFF header. No chunk body can start at 0, so data ==
        // 0 later means that none was found.
        std::size_t at = 12, data = 0, dataSize = 0;
        bool sawFormat = false;
        while (at + 8 <= bytes.size()) {
            const std::string id = bytes.substr(at, 4);
            const std::uint32_t size = le32(bytes, at + 4);
            if (id == "fmt ") {
                sawFormat = true;
                // Offsets count from the chunk's start, with its 8-byte header: channels at 10,
                // rate at 12, bits per sample at 22.
                EXPECT_EQ(le16(bytes, at + 10), kChannels);
                EXPECT_EQ(le32(bytes, at + 12), kRate);
                EXPECT_EQ(le16(bytes, at + 22), 16);
            } else if (id == "data") {
                data = at + 8;
                dataSize = size;
                break;
            }
            // Chunks are padded to an even length, so one of 5 bytes advances by 8 + 5 + 1 = 14.
            at += 8 + size + (size & 1);
        }
        ASSERT_TRUE(sawFormat);
        ASSERT_NE(data, 0u) << "no data chunk";
        ASSERT_EQ(dataSize, kChannels * kSamples * 2);
        // Keeps the sample loop below within the bytes that were read.
        ASSERT_LE(data + dataSize, bytes.size());
        for (std::size_t i = 0; i < kSamples; ++i) {
            for (std::size_t ch = 0; ch < kChannels; ++ch) {
                // The file interleaves what was handed over as planes: sample 2 of channel 1 is
                // value 5, 10 bytes into the data.
                const auto stored = static_cast<std::int16_t>(le16(bytes, data + (i * kChannels + ch) * 2));
                ASSERT_EQ(stored, sampleAt(ch, i)) << "file sample " << i << " of channel " << ch;
            }
        }

        const AudioProperties info = getAudioProperties(file, kDevice.c_str(), kConverter.c_str());
        // Fatal, because the read loop dereferences dataType to decode the samples.
        ASSERT_TRUE(info.dataType.has_value());
        EXPECT_EQ(info.numChannels.value_or(0), kChannels);
        EXPECT_EQ(info.sampleRate.value_or(0.0), static_cast<double>(kRate));
        EXPECT_EQ(info.totalSamples.value_or(0), kSamples);

        fmmfb2audioreader reader(file, kDevice.c_str(), kConverter.c_str(), 0);
        reader.open();
        std::size_t total = 0;
        while (!reader.isEndOfStream()) {
            unsigned char* block = nullptr;
            const std::size_t n = reader.readAudio(&block, 1000);
            // The second bound stops comparing past the expected length, while total still counts
            // any surplus for the final check.
            for (std::size_t i = 0; i < n && total + i < kSamples; ++i) {
                for (std::size_t ch = 0; ch < kChannels; ++ch) {
                    const std::int32_t got = asInt16(block, i * kChannels + ch, *info.dataType);
                    if (got != sampleAt(ch, total + i)) {
                        // FAIL() returns from this method at once, so the block has to be freed
                        // first.
                        delete[] block;
                        FAIL() << "read sample " << total + i << " of channel " << ch << ": " << got;
                    }
                }
            }
            delete[] block;
            total += n;
            // An empty read ends the loop even if the end was not signalled, so a stalled reader
            // shows up as a wrong total instead of a hang.
            if (n == 0) break;
        }
        reader.close();
        EXPECT_EQ(total, kSamples);
    }

    fs::path dir_;
};

TEST_F(AudioRoundTrip, WavSixteenBitStereoComesBackSampleForSample) {
    roundTrip(u"tone.wav");
}

TEST_F(AudioRoundTrip, WavWithANonAsciiNameIsWrittenAndReadUnderThatName) {
    // UTF-16 names reach the device as they are: no ANSI code page in between.
    roundTrip(u"t\u00f6ne \u97f3.wav");
    // A fatal failure inside roundTrip() leaves only that method, so this check runs either way.
    EXPECT_TRUE(fs::exists(dir_ / fs::path(u"t\u00f6ne \u97f3.wav")));
}

TEST_F(AudioRoundTrip, M4aKeepsLengthAndLoudnessOfATone) {
    // AAC is lossy: the tone must come back as long (give or take the
    // encoder's priming) and as loud, not sample for sample.
    const fs::path path = dir_ / "tone.m4a";
    const std::u16string file = path.u16string();
    constexpr std::size_t samples = kRate;  // one second
    std::vector<std::int16_t> planes(kChannels * samples);
    double sumSquares = 0.0;
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
        for (std::size_t i = 0; i < samples; ++i) {
            // 441 Hz at 22050 Hz is 50 samples per period, so the second holds 441 whole periods
            // and the RMS is about 0.354.
            const double v = 0.5 * std::sin(2.0 * 3.14159265358979 * 441.0 * static_cast<double>(i) / kRate);
            planes[ch * samples + i] = static_cast<std::int16_t>(std::lround(v * 32767.0));
            sumSquares += v * v;
        }
    }
    const double writtenRms = std::sqrt(sumSquares / static_cast<double>(kChannels * samples));
    {
        tmmfb2audiowriter writer(file, kDevice.c_str(), kConverter.c_str(), kFilter.c_str());
        writer.setNumChannels(kChannels);
        writer.setSampleRate(kRate);
        writer.setInputDataType(AUDIO_INT16);
        writer.open();
        writer.writeAudio(reinterpret_cast<const unsigned char*>(planes.data()), samples, AUDIO_INT16);
        writer.close();
    }
    ASSERT_TRUE(fs::exists(path));

    const AudioProperties info = getAudioProperties(file, kDevice.c_str(), kConverter.c_str());
    ASSERT_TRUE(info.dataType.has_value());
    EXPECT_EQ(info.numChannels.value_or(0), kChannels);
    fmmfb2audioreader reader(file, kDevice.c_str(), kConverter.c_str(), 0);
    reader.open();
    std::size_t total = 0;
    double readSquares = 0.0;
    while (!reader.isEndOfStream()) {
        unsigned char* block = nullptr;
        const std::size_t n = reader.readAudio(&block, 4096);
        for (std::size_t k = 0; k < n * kChannels; ++k) {
            // Brings each decoded sample back to the scale of v above, so that the two RMS values
            // can be compared.
            const double v = asInt16(block, k, *info.dataType) / 32768.0;
            readSquares += v * v;
        }
        delete[] block;
        total += n;
        if (n == 0) break;
    }
    reader.close();
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(samples), 4096.0);
    // Stops before the division by total below when nothing was read.
    ASSERT_GT(total, 0u);
    const double readRms = std::sqrt(readSquares / static_cast<double>(kChannels * total));
    // Allows 15 percent either way, roughly 0.30 to 0.41 for this tone.
    EXPECT_NEAR(readRms, writtenRms, 0.15 * writtenRms);
}

}  // namespace
