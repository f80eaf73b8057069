// Audio files made at test time by sox and ffmpeg, read through the shipped
// plug-ins and compared with what sox or ffmpeg decode from the same file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RealMediaSupport.hpp"

namespace {

using namespace realmedia;
using namespace vennet::multimedia;

struct AudioCase {
    std::string name;
    std::string make;       // @OUT@: the file to make
    std::string extension;
    std::string reference;  // @IN@: the file; writes raw samples of `type` to standard output
    std::size_t channels;
    double rate;
    AudioDataType type;
    // Largest difference from the reference, as a fraction of full scale;
    // 0: bit for bit. Only the lossy codecs, decoded by another library than
    // ffmpeg's own decoder, get one.
    double tolerance;
};

void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

const char* const SOX_STEREO = " synth 1.2 sine 440 pinknoise";
const char* const FF_SINE = "ffmpeg -v error -f lavfi -i 'sine=frequency=440:sample_rate=";

std::vector<AudioCase> losslessCases() {
    const std::string stereo = SOX_STEREO;
    return {
        {"WavUint8Mono", "sox -n -r 8000 -c 1 -e unsigned -b 8 @OUT@ synth 1.2 sine 300", "wav",
         "sox @IN@ -t raw -e unsigned -b 8 -", 1, 8000, AUDIO_UINT8, 0},
        {"WavInt16Stereo", "sox -n -r 44100 -c 2 -e signed -b 16 @OUT@" + stereo, "wav",
         "sox @IN@ -t raw -e signed -b 16 -L -", 2, 44100, AUDIO_INT16, 0},
        {"WavInt24SixChannelsExtensible",
         "sox -n -r 48000 -c 6 -e signed -b 24 @OUT@ synth 0.7 sine 100 sine 200 sine 300 sine 400 whitenoise pinknoise",
         "wav", "sox @IN@ -t raw -e signed -b 24 -L -", 6, 48000, AUDIO_INT24, 0},
        {"WavInt32Stereo", "sox -n -r 32000 -c 2 -e signed -b 32 @OUT@" + stereo, "wav",
         "sox @IN@ -t raw -e signed -b 32 -L -", 2, 32000, AUDIO_INT32, 0},
        {"WavFloat32Stereo", "sox -n -r 44100 -c 2 -e floating-point -b 32 @OUT@" + stereo, "wav",
         "sox @IN@ -t raw -e floating-point -b 32 -L -", 2, 44100, AUDIO_SINGLE, 0},
        {"WavFloat64Mono", "sox -n -r 22050 -c 1 -e floating-point -b 64 @OUT@ synth 1.2 sine 440", "wav",
         "sox @IN@ -t raw -e floating-point -b 64 -L -", 1, 22050, AUDIO_DOUBLE, 0},
        {"AiffInt16Stereo", "sox -n -r 44100 -c 2 -e signed -b 16 @OUT@" + stereo, "aiff",
         "sox @IN@ -t raw -e signed -b 16 -L -", 2, 44100, AUDIO_INT16, 0},
        {"AiffInt24Mono", "sox -n -r 96000 -c 1 -e signed -b 24 @OUT@ synth 0.5 whitenoise", "aiff",
         "sox @IN@ -t raw -e signed -b 24 -L -", 1, 96000, AUDIO_INT24, 0},
        {"W64Int16Stereo", "sox -n -r 44100 -c 2 -e signed -b 16 @OUT@" + stereo, "w64",
         "sox @IN@ -t raw -e signed -b 16 -L -", 2, 44100, AUDIO_INT16, 0},
        {"Rf64Int24Mono", std::string(FF_SINE) + "48000:duration=1.2' -c:a pcm_s24le -rf64 always @OUT@", "wav",
         "ffmpeg -v error -i @IN@ -f s24le -", 1, 48000, AUDIO_INT24, 0},
        {"Flac16Stereo", "sox -n -r 44100 -c 2 -b 16 @OUT@" + stereo, "flac", "sox @IN@ -t raw -e signed -b 16 -L -",
         2, 44100, AUDIO_INT16, 0},
        {"Flac24Stereo", "sox -n -r 96000 -c 2 -b 24 @OUT@" + stereo, "flac", "sox @IN@ -t raw -e signed -b 24 -L -",
         2, 96000, AUDIO_INT24, 0},
        // A lossless sound track of a video container goes through the FFmpeg side of the device.
        {"MkvFlacSoundTrack",
         "ffmpeg -v error -f lavfi -i testsrc=size=32x24:rate=10:duration=1 -f lavfi "
         "-i 'sine=frequency=440:sample_rate=44100:duration=1' -c:v ffv1 -c:a flac -sample_fmt s16 @OUT@",
         "mkv", "ffmpeg -v error -i @IN@ -map 0:a:0 -f s16le -", 1, 44100, AUDIO_INT16, 0},
    };
}

// Tolerances, of full scale: Vorbis and Opus are decoded by libvorbis and
// libopus here but by FFmpeg's decoders in the reference, MP3 by mpg123
// against FFmpeg's; their float arithmetic differs by about 1e-7 (measured
// up to 4e-7), while a sample offset or a lost priming trim shows as
// differences near 0.1 to 1. AAC goes through FFmpeg on both sides and must
// match exactly.
std::vector<AudioCase> lossyCases() {
    const std::string ref = "ffmpeg -v error -i @IN@ -map 0:a:0 -f f32le -";
    return {
        // Made by FFmpeg: its decoder drops the first 128 samples of the files sox writes.
        {"OggVorbisStereo", std::string(FF_SINE) + "44100:duration=1.2' -ac 2 -c:a libvorbis @OUT@", "ogg", ref, 2, 44100,
         AUDIO_SINGLE, 1e-4},
        {"OpusStereo", std::string(FF_SINE) + "48000:duration=1.2' -ac 2 -c:a libopus @OUT@", "opus", ref, 2,
         48000, AUDIO_SINGLE, 1e-4},
        {"Mp3Mono", std::string(FF_SINE) + "44100:duration=1.2' -c:a libmp3lame @OUT@", "mp3", ref, 1, 44100,
         AUDIO_SINGLE, 1e-4},
        {"AacM4aStereo", std::string(FF_SINE) + "44100:duration=1.2' -ac 2 -c:a aac @OUT@", "m4a", ref, 2, 44100,
         AUDIO_SINGLE, 0},
        {"Mp4VideoSoundTrack",
         "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi "
         "-i 'sine=frequency=440:sample_rate=44100:duration=1' -c:v libx264 -c:a aac -shortest @OUT@",
         "mp4", ref, 1, 44100, AUDIO_SINGLE, 0},
    };
}

std::vector<AudioCase> allCases() {
    std::vector<AudioCase> all = losslessCases();
    for (auto& c : lossyCases()) all.push_back(c);
    return all;
}

std::string caseName(const ::testing::TestParamInfo<AudioCase>& info) { return info.param.name; }

/** Makes the case's file and its reference decode; empty path when a tool or encoder is missing. */
struct Made {
    std::string path;
    std::vector<unsigned char> reference;
    std::size_t samples = 0;  // per channel, as the file states it
    std::string skipReason;
};

Made make(const AudioCase& c, const std::string& folder) {
    Made made;
    for (const std::string& command : {c.make, c.reference}) {
        const std::string missing = missingToolFor(command);
        if (!missing.empty()) {
            made.skipReason = missing + " is not installed";
            return made;
        }
    }
    for (const char* encoder : {"libvorbis", "libopus", "libmp3lame", "libx264", "ffv1"}) {
        if (c.make.find(encoder) != std::string::npos && !ffmpegHasEncoder(encoder)) {
            made.skipReason = std::string("ffmpeg has no ") + encoder + " encoder";
            return made;
        }
    }
    made.path = folder + "/" + c.name + "." + c.extension;
    mustRun(replaced(c.make, "@OUT@", "'" + made.path + "'"));
    const std::string raw = mustRun(replaced(c.reference, "@IN@", "'" + made.path + "'"));
    made.reference.assign(raw.begin(), raw.end());
    made.samples = raw.size() / (c.channels * AUDIO_SAMPLE_SIZE[c.type]);
    // FFmpeg's command-line decode of MPEG-4 audio keeps the encoder's
    // padding at the end; the container's stated length (in samples when the
    // time base is one sample) is the file's own length.
    if ((c.extension == "m4a" || c.extension == "mp4") &&
        probe(made.path, "a", "time_base") == "1/" + std::to_string(static_cast<long>(c.rate))) {
        const std::string stated = probe(made.path, "a", "duration_ts");
        if (!stated.empty() && stated != "N/A") made.samples = std::stoul(stated);
    }
    made.reference.resize(std::min(made.reference.size(), made.samples * c.channels * AUDIO_SAMPLE_SIZE[c.type]));
    return made;
}

std::vector<double> floats(const std::vector<unsigned char>& bytes) {
    std::vector<double> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        float f;
        std::memcpy(&f, &bytes[i * 4], 4);
        out[i] = f;
    }
    return out;
}

/** Checks a whole read against the reference: bit for bit, or within the case's tolerance. */
void expectMatchesReference(const AudioCase& c, const AudioRead& got, const Made& made) {
    const std::vector<unsigned char>& reference = made.reference;
    const std::size_t frameBytes = c.channels * AUDIO_SAMPLE_SIZE[c.type];
    ASSERT_EQ(reference.size(), made.samples * frameBytes) << "the reference decode is shorter than the file";
    EXPECT_EQ(got.samples, made.samples) << "samples per channel";
    if (c.tolerance == 0) {
        EXPECT_EQ(firstDifference(got.bytes, reference), -1) << "first differing byte";
        return;
    }
    const std::vector<double> a = floats(got.bytes), b = floats(reference);
    double worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (std::fabs(a[i] - b[i]) > worst) {
            worst = std::fabs(a[i] - b[i]);
            worstAt = i;
        }
    }
    EXPECT_LE(worst, c.tolerance) << "at interleaved sample " << worstAt;
}

class AudioFileRead : public ScratchParamTest<AudioCase> {};

TEST_P(AudioFileRead, SamplesEqualReferenceDecode) {
    const AudioCase& c = GetParam();
    const Made made = make(c, folder);
    if (!made.skipReason.empty()) GTEST_SKIP() << made.skipReason;
    const AudioRead got = readAudioFile(made.path, 4096, c.channels, AUDIO_SAMPLE_SIZE[c.type]);
    expectMatchesReference(c, got, made);
}

TEST_P(AudioFileRead, PropertiesAgreeWithFfprobe) {
    const AudioCase& c = GetParam();
    const Made made = make(c, folder);
    if (!made.skipReason.empty()) GTEST_SKIP() << made.skipReason;
    const AudioProperties p = getAudioProperties(u16(made.path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
    ASSERT_TRUE(p.sampleRate && p.numChannels && p.dataType);
    EXPECT_EQ(*p.sampleRate, std::stod(probe(made.path, "a", "sample_rate")));
    EXPECT_EQ(*p.numChannels, std::stoul(probe(made.path, "a", "channels")));
    EXPECT_EQ(*p.sampleRate, c.rate);
    EXPECT_EQ(*p.dataType, c.type);
    // A length the device states must be the decoded one.
    const std::size_t decoded = made.samples;
    if (p.totalSamples) EXPECT_EQ(*p.totalSamples, decoded);
    if (c.tolerance == 0 && c.make.rfind("sox ", 0) == 0) {
        ASSERT_TRUE(p.totalSamples) << "the header carries the length";
        EXPECT_EQ(*p.totalSamples, std::stoull(mustRun("soxi -s '" + made.path + "'"))) << "soxi";
    }
    if (p.duration) EXPECT_NEAR(*p.duration, double(decoded) / c.rate, 0.05);

    // The reader's own open tells the same, field by field; nothing before it.
    fmmfb2audioreader reader(u16(made.path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    EXPECT_FALSE(reader.getAudioProperties().dataType || reader.getAudioProperties().totalSamples);
    reader.open();
    const AudioProperties got = reader.getAudioProperties();
    EXPECT_EQ(got.sampleRate, p.sampleRate);
    EXPECT_EQ(got.numChannels, p.numChannels);
    EXPECT_EQ(got.dataType, p.dataType);
    EXPECT_EQ(got.bitsPerSample, p.bitsPerSample);
    EXPECT_EQ(got.totalSamples, p.totalSamples);
    EXPECT_EQ(got.totalSamplesExact, p.totalSamplesExact);
    EXPECT_EQ(got.duration, p.duration);
    EXPECT_EQ(got.format, p.format);
    EXPECT_EQ(got.codec, p.codec);
    reader.close();
}

INSTANTIATE_TEST_SUITE_P(Files, AudioFileRead, ::testing::ValuesIn(allCases()), caseName);

// Formats libsndfile reads and FFmpeg does not know (or reads otherwise): a
// MATLAB 5 file, a MIDI sample dump (FFmpeg decodes ten samples more than
// it holds, then fails) and headerless VOX ADPCM (8 kHz mono by convention).
std::vector<AudioCase> sndfileOnlyCases() {
    return {
        {"Mat5Int16Stereo", "sox -n -r 44100 -c 2 -b 16 -t mat5 @OUT@ synth 0.5 sine 440 pinknoise", "mat5",
         "sox @IN@ -t raw -e signed -b 16 -L -", 2, 44100, AUDIO_INT16, 0},
        {"SdsInt16Mono", "sox -n -r 32000 -c 1 -b 16 -t sds @OUT@ synth 0.5 sine 440", "sds",
         "sox @IN@ -t raw -e signed -b 16 -L -", 1, 32000, AUDIO_INT16, 0},
        {"VoxAdpcm", "sox -n -r 8000 -c 1 -t vox @OUT@ synth 0.9 sine 300", "vox",
         "sox -t vox -r 8000 @IN@ -t raw -e signed -b 16 -L -", 1, 8000, AUDIO_INT16, 0},
    };
}

class SndfileOnlyRead : public ScratchParamTest<AudioCase> {};

TEST_P(SndfileOnlyRead, SamplesAndLengthAreSoxs) {
    const AudioCase& c = GetParam();
    const Made made = make(c, folder);
    if (!made.skipReason.empty()) GTEST_SKIP() << made.skipReason;
    const AudioRead got = readAudioFile(made.path, 4096, c.channels, AUDIO_SAMPLE_SIZE[c.type]);
    expectMatchesReference(c, got, made);
    const AudioProperties p = getAudioProperties(u16(made.path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
    ASSERT_TRUE(p.sampleRate && p.numChannels && p.dataType && p.totalSamples);
    EXPECT_EQ(*p.numChannels, c.channels);
    EXPECT_EQ(*p.dataType, c.type);
    EXPECT_EQ(*p.totalSamples, made.samples);
    EXPECT_EQ(*p.sampleRate, std::stod(mustRun("soxi -r '" + made.path + "' 2>/dev/null")));
}

INSTANTIATE_TEST_SUITE_P(Files, SndfileOnlyRead, ::testing::ValuesIn(sndfileOnlyCases()), caseName);

// Records of any size laid end to end must give the same samples whatever
// the caller's block is, one sample included.
struct BlockCase {
    AudioCase file;
    std::size_t block;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.file.name << " in blocks of " << c.block; }

std::vector<BlockCase> blockCases() {
    std::vector<BlockCase> out;
    for (const AudioCase& c : allCases()) {
        if (c.name != "WavInt24SixChannelsExtensible" && c.name != "Flac16Stereo" && c.name != "OggVorbisStereo" &&
            c.name != "AacM4aStereo")
            continue;
        for (std::size_t block : {1, 1000, 4096, 65536}) out.push_back({c, block});
    }
    return out;
}

class AudioBlockSize : public ScratchParamTest<BlockCase> {};

TEST_P(AudioBlockSize, AnyBlockSizeGivesTheSameSamples) {
    const BlockCase& p = GetParam();
    const Made made = make(p.file, folder);
    if (!made.skipReason.empty()) GTEST_SKIP() << made.skipReason;
    const AudioRead got = readAudioFile(made.path, p.block, p.file.channels, AUDIO_SAMPLE_SIZE[p.file.type]);
    expectMatchesReference(p.file, got, made);
    const std::size_t total = got.samples;
    EXPECT_GE(got.reads, (total + p.block - 1) / p.block) << "no read returns more than its block";
}

INSTANTIATE_TEST_SUITE_P(Blocks, AudioBlockSize, ::testing::ValuesIn(blockCases()),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                             return info.param.file.name + "Block" + std::to_string(info.param.block);
                         });

// Reads into the caller's memory, mixed with block reads that leave a cut
// record behind: the same samples as the reference, nothing written past
// what each read asks for, and the position advanced by both kinds of read.
class AudioReadInto : public ScratchParamTest<AudioCase> {};

TEST_P(AudioReadInto, CallersMemoryGetsTheSamplesOfAFullRead) {
    const AudioCase& c = GetParam();
    const Made made = make(c, folder);
    if (!made.skipReason.empty()) GTEST_SKIP() << made.skipReason;
    const std::size_t frameBytes = c.channels * AUDIO_SAMPLE_SIZE[c.type];
    fmmfb2audioreader reader(u16(made.path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    AudioRead got;
    const std::size_t blocks[] = {700, 1, 5000, 30000};
    for (std::size_t k = 0;; ++k) {
        const std::size_t block = blocks[k % 4];
        std::size_t n = 0;
        if (k % 3 == 2) {
            unsigned char* samples = nullptr;
            n = reader.readAudio(&samples, block);
            std::unique_ptr<unsigned char[]> owned(samples);
            got.bytes.insert(got.bytes.end(), samples, samples + n * frameBytes);
        } else {
            // A guard frame past the request, which no read may touch.
            std::vector<unsigned char> memory((block + 1) * frameBytes, 0xA5);
            n = reader.readAudioInto(memory.data(), block);
            ASSERT_LE(n, block);
            EXPECT_EQ(std::count(memory.begin() + block * frameBytes, memory.end(), 0xA5),
                      static_cast<std::ptrdiff_t>(frameBytes))
                << "read " << k << " of " << block << " wrote past them";
            got.bytes.insert(got.bytes.end(), memory.begin(), memory.begin() + n * frameBytes);
        }
        if (n == 0) break;
        got.samples += n;
        EXPECT_EQ(reader.tell(), got.samples);
    }
    EXPECT_TRUE(reader.isEndOfStream());
    expectMatchesReference(c, got, made);
}

INSTANTIATE_TEST_SUITE_P(Files, AudioReadInto, ::testing::ValuesIn([] {
                             std::vector<AudioCase> out;
                             for (const AudioCase& c : allCases())
                                 if (c.name == "WavInt16Stereo" || c.name == "WavInt24SixChannelsExtensible" ||
                                     c.name == "Flac16Stereo" || c.name == "AacM4aStereo")
                                     out.push_back(c);
                             return out;
                         }()),
                         caseName);

// FFmpeg 5.1 does not trim a fragmented MPEG-4 file by its edit list: its
// timestamps start at minus the priming and the decoder keeps it. The
// device drops it, so the fragmented copy of a file reads as the original.
TEST_F(ScratchTest, FragmentedM4aReadsAsItsUnfragmentedOriginal) {
    const AudioCase c = lossyCases()[3];
    ASSERT_EQ(c.name, "AacM4aStereo");
    const Made made = make(c, folder);
    if (!made.skipReason.empty()) GTEST_SKIP() << made.skipReason;
    const std::string fragmented = folder + "/fragmented.m4a";
    mustRun("ffmpeg -v error -i '" + made.path + "' -c copy -movflags frag_keyframe+delay_moov+default_base_moof " +
            "-frag_duration 200000 '" + fragmented + "'");
    ASSERT_EQ(probe(fragmented, "a", "start_pts"), "-1024") << "not the demuxer behaviour this test is about";
    const std::size_t size = AUDIO_SAMPLE_SIZE[c.type];
    const AudioRead original = readAudioFile(made.path, 4096, c.channels, size);
    const AudioRead got = readAudioFile(fragmented, 4096, c.channels, size);
    EXPECT_EQ(got.samples, original.samples);
    EXPECT_EQ(firstDifference(got.bytes, original.bytes), -1);
    const AudioProperties p = getAudioProperties(u16(fragmented), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
    ASSERT_TRUE(p.totalSamples);
    EXPECT_EQ(*p.totalSamples, made.samples);
    // A rewind opens the file again: the priming goes again.
    fmmfb2audioreader reader(u16(fragmented), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    unsigned char* first = nullptr;
    ASSERT_GT(reader.readAudio(&first, 5000), 0u);
    delete[] first;
    reader.resetStreamPosition();
    const AudioRead again = readAllAudio(reader, 4096, c.channels, size);
    reader.close();
    EXPECT_EQ(firstDifference(again.bytes, original.bytes), -1);
}

class AudioRewind : public ScratchParamTest<AudioCase> {};

TEST_P(AudioRewind, ResetStreamPositionReadsTheSameSamplesAgain) {
    const AudioCase& c = GetParam();
    const Made made = make(c, folder);
    if (!made.skipReason.empty()) GTEST_SKIP() << made.skipReason;
    const std::size_t size = AUDIO_SAMPLE_SIZE[c.type];
    fmmfb2audioreader reader(u16(made.path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    unsigned char* first = nullptr;
    const std::size_t n = reader.readAudio(&first, 5000);
    std::unique_ptr<unsigned char[]> owned(first);
    ASSERT_GT(n, 0u);
    reader.resetStreamPosition();
    const AudioRead again = readAllAudio(reader, 4096, c.channels, size);
    reader.close();
    expectMatchesReference(c, again, made);
    EXPECT_EQ(std::memcmp(first, again.bytes.data(), n * c.channels * size), 0) << "first block differs after rewind";
    // A second pass after reaching the end starts over too.
    reader.resetStreamPosition();
    const AudioRead third = readAllAudio(reader, 65536, c.channels, size);
    EXPECT_EQ(firstDifference(third.bytes, again.bytes), -1);
}

INSTANTIATE_TEST_SUITE_P(Files, AudioRewind,
                         ::testing::Values(losslessCases()[1], losslessCases()[11], lossyCases()[0], lossyCases()[3]),
                         caseName);

// A seek is measured against a full read of the same reader: lossless files
// bit for bit, lossy ones within 1e-6 of full scale (a decoder started too
// close to the target, without its overlap or bit reservoir, is off by far
// more), and the count always exact.
class AudioSeek : public ScratchParamTest<AudioCase> {
protected:
    void expectSeekReads(fmmfb2audioreader& reader, const AudioCase& c, const AudioRead& full,
                         std::uint64_t target, std::size_t want) {
        SCOPED_TRACE("seek to " + std::to_string(target) + " reading " + std::to_string(want));
        const std::size_t frameBytes = c.channels * AUDIO_SAMPLE_SIZE[c.type];
        reader.seek(target);
        ASSERT_EQ(reader.tell(), target);
        std::vector<unsigned char> got;
        while (got.size() < want * frameBytes) {
            unsigned char* block = nullptr;
            const std::size_t n = reader.readAudio(&block, want - got.size() / frameBytes);
            std::unique_ptr<unsigned char[]> owned(block);
            if (n == 0) break;
            got.insert(got.end(), block, block + n * frameBytes);
        }
        const std::size_t expected =
            target >= full.samples ? 0 : std::min<std::size_t>(want, full.samples - target);
        ASSERT_EQ(got.size() / frameBytes, expected) << "samples per channel";
        EXPECT_EQ(reader.tell(), target + expected);
        const auto from = full.bytes.begin() + static_cast<std::ptrdiff_t>(target * frameBytes);
        const std::vector<unsigned char> reference(from, from + static_cast<std::ptrdiff_t>(got.size()));
        if (c.tolerance == 0) {
            EXPECT_EQ(firstDifference(got, reference), -1) << "first differing byte";
            return;
        }
        const std::vector<double> a = floats(got), b = floats(reference);
        double worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::fabs(a[i] - b[i]) > worst) {
                worst = std::fabs(a[i] - b[i]);
                worstAt = i;
            }
        }
        EXPECT_LE(worst, 1e-6) << "at interleaved sample " << worstAt;
    }
};

TEST_P(AudioSeek, SamplesAfterASeekAreThoseOfAFullRead) {
    const AudioCase& c = GetParam();
    const Made made = make(c, folder);
    if (!made.skipReason.empty()) GTEST_SKIP() << made.skipReason;
    fmmfb2audioreader reader(u16(made.path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    const AudioRead full = readAllAudio(reader, 65536, c.channels, AUDIO_SAMPLE_SIZE[c.type]);
    ASSERT_GT(full.samples, 20000u);
    EXPECT_EQ(reader.tell(), full.samples);
    const std::uint64_t last = full.samples - 1;

    // Start, a few samples in, the last sample, the end and past it, then
    // backwards, then random targets in random order on the same reader.
    const std::pair<std::uint64_t, std::size_t> fixed[] = {
        {0, 3000}, {1, 1}, {577, 2000}, {last, 10}, {full.samples, 10}, {full.samples + 100000, 10},
        {last - 4000, 4001}, {8192, 1500}, {8191, 3}, {0, 1},
    };
    for (const auto& seek : fixed) expectSeekReads(reader, c, full, seek.first, seek.second);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 12; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        expectSeekReads(reader, c, full, (state >> 33) % full.samples, 1 + (state >> 20) % 3000);
    }
    // A long read after a seek hands the stream back to the reading ahead;
    // the seek right after it drops what that has queued.
    expectSeekReads(reader, c, full, 5000, 40000);
    expectSeekReads(reader, c, full, 2, 500);
    // A seek within what was just read, and reading on to the end from there.
    expectSeekReads(reader, c, full, 10000, full.samples);
    reader.close();

    // Right after the first open, while that pass may still be reading ahead.
    fmmfb2audioreader fresh(u16(made.path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    fresh.open();
    expectSeekReads(fresh, c, full, full.samples / 2, 2000);
    expectSeekReads(fresh, c, full, 3, 100);
}

// Longer files, where a seek jumps into the middle instead of decoding on:
// MP3 at a high rate and at a low one (whose bit reservoir reaches several
// frames back), and ALAC, placed by its packets' times.
std::vector<AudioCase> longSeekCases() {
    const std::string noise = "ffmpeg -v error -f lavfi -i 'anoisesrc=color=pink:amplitude=0.3:duration=20:sample_rate=";
    const std::string ref = "ffmpeg -v error -i @IN@ -map 0:a:0 -f f32le -";
    return {
        {"Mp3StereoLong", noise + "48000' -ac 2 -c:a libmp3lame -b:a 192k @OUT@", "mp3", ref, 2, 48000, AUDIO_SINGLE,
         1e-4},
        {"Mp3LowRateMonoLong", noise + "22050' -c:a libmp3lame -b:a 32k @OUT@", "mp3", ref, 1, 22050, AUDIO_SINGLE,
         1e-4},
        {"AlacM4aLong", std::string(FF_SINE) + "44100:duration=10' -c:a alac -sample_fmt s16p @OUT@", "m4a",
         "ffmpeg -v error -i @IN@ -f s16le -", 1, 44100, AUDIO_INT16, 0},
        // MPEG layer II decodes to integers whose rounding runs on from the
        // first frame: bit-exact only when decoded from there.
        {"Mp2Stereo", std::string(FF_SINE) + "48000:duration=3' -ac 2 -c:a mp2 @OUT@", "mp2",
         "ffmpeg -v error -i @IN@ -f s16le -", 2, 48000, AUDIO_INT16, 0},
        // Written to a pipe, a FLAC does not state its length: a seek past
        // its end must find the end, and leave the reader able to seek on.
        {"FlacFromAPipe", std::string(FF_SINE) + "44100:duration=1' -c:a flac -f flac - | cat > @OUT@", "flac",
         "ffmpeg -v error -i @IN@ -f s16le -", 1, 44100, AUDIO_INT16, 0},
        // Block sizes of 0 in the stream header: libsndfile reads the file
        // and FFmpeg refuses it, but libsndfile's seeks fail.
        {"FlacWithoutBlockSizes",
         std::string(FF_SINE) + "44100:duration=1' -c:a flac @OUT@ && printf '\\000\\000\\000\\000' | "
                                "dd of=@OUT@ bs=1 seek=8 conv=notrunc status=none",
         "flac", "sox @IN@ -t s16 -", 1, 44100, AUDIO_INT16, 0},
        // A cut Ogg Vorbis file states no length: a seek past its end finds the end.
        {"OggVorbisCut", std::string(FF_SINE) + "44100:duration=6' -c:a libvorbis -f ogg - | head -c 24000 > @OUT@",
         "ogg", "sox @IN@ -t f32 -", 1, 44100, AUDIO_SINGLE, 1e-4},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, AudioSeek,
                         ::testing::Values(losslessCases()[1], losslessCases()[2], losslessCases()[10],
                                           losslessCases()[12], lossyCases()[0], lossyCases()[1], lossyCases()[2],
                                           lossyCases()[3], longSeekCases()[0], longSeekCases()[1],
                                           longSeekCases()[2], longSeekCases()[3], longSeekCases()[4],
                                           longSeekCases()[5], longSeekCases()[6]),
                         caseName);

}  // namespace
