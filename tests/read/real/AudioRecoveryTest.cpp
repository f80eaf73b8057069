// Files that one decoder stops on and another reads: trailing bytes after a
// FLAC's last frame, codecs libsndfile does not take in its own containers,
// MP3 length headers that promise too much, damage FFmpeg decodes past, and
// a damaged end, which must give the same samples and the same error on
// every run. Then the channel order: one order (WAV's) out of every reader,
// whatever the container, and into every writer.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RealMediaSupport.hpp"

namespace {

using namespace realmedia;
using namespace vennet::multimedia;

/** The reader's samples as doubles in [-1, 1], whatever type it delivered. */
std::vector<double> toDoubles(const std::vector<unsigned char>& bytes, AudioDataType type) {
    const std::size_t size = AUDIO_SAMPLE_SIZE[type];
    std::vector<double> out(bytes.size() / size);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char* p = &bytes[i * size];
        switch (type) {
            case AUDIO_INT16: {
                std::int16_t v;
                std::memcpy(&v, p, 2);
                out[i] = v / 32768.0;
                break;
            }
            case AUDIO_INT24: {
                std::int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
                if (v & 0x800000) v -= 0x1000000;
                out[i] = v / 8388608.0;
                break;
            }
            case AUDIO_INT32: {
                std::int32_t v;
                std::memcpy(&v, p, 4);
                out[i] = v / 2147483648.0;
                break;
            }
            case AUDIO_SINGLE: {
                float v;
                std::memcpy(&v, p, 4);
                out[i] = v;
                break;
            }
            case AUDIO_DOUBLE:
                std::memcpy(&out[i], p, 8);
                break;
            default:
                ADD_FAILURE() << "no conversion for type " << type;
                return {};
        }
    }
    return out;
}

std::vector<double> ffmpegDoubles(const std::string& path) {
    const std::string raw = mustRun("ffmpeg -v quiet -i '" + path + "' -map 0:a:0 -f f64le -");
    std::vector<double> out(raw.size() / 8);
    std::memcpy(out.data(), raw.data(), out.size() * 8);
    return out;
}

/** How a whole read of a file ended: what came, and the error after it if any. */
struct Outcome {
    std::size_t channels = 0;
    AudioDataType type = AUDIO_UNSPECIFIED;
    std::vector<unsigned char> bytes;
    std::size_t samples = 0;
    std::string error;  // "name|message", empty for a clean end
    std::string detail;
};

Outcome readToTheEnd(const std::string& path) {
    Outcome out;
    try {
        const AudioProperties p = getAudioProperties(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
        out.channels = p.numChannels.value_or(0);
        out.type = p.dataType.value_or(AUDIO_UNSPECIFIED);
        fmmfb2audioreader reader(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
        reader.open();
        for (;;) {
            unsigned char* samples = nullptr;
            const std::size_t n = reader.readAudio(&samples, 4096);
            std::unique_ptr<unsigned char[]> owned(samples);
            if (n == 0) break;
            out.bytes.insert(out.bytes.end(), samples, samples + n * out.channels * AUDIO_SAMPLE_SIZE[out.type]);
            out.samples += n;
        }
        reader.close();
    } catch (const Exception& e) {
        out.error = std::string(e.name()) + "|" + e.what();
        out.detail = e.detail();
    }
    return out;
}

void appendBytes(const std::string& path, const std::vector<unsigned char>& tail) {
    std::vector<unsigned char> bytes = readBytes(path);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    writeBytes(path, bytes.data(), bytes.size());
}

std::vector<unsigned char> pseudoRandom(std::size_t n) {
    std::vector<unsigned char> out(n);
    std::uint32_t x = 2463534242u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return out;
}

// Rewrites the frame count of the Xing/Info header in an MP3's first frame.
void promiseFrames(const std::string& path, const std::function<std::uint32_t(std::uint32_t)>& change) {
    std::vector<unsigned char> b = readBytes(path);
    for (std::size_t i = 0; i + 12 < std::min<std::size_t>(b.size(), 8192); ++i) {
        if (std::memcmp(&b[i], "Xing", 4) != 0 && std::memcmp(&b[i], "Info", 4) != 0) continue;
        ASSERT_TRUE(b[i + 7] & 1) << "the header has no frame count";
        std::uint32_t frames = (std::uint32_t{b[i + 8]} << 24) | (b[i + 9] << 16) | (b[i + 10] << 8) | b[i + 11];
        frames = change(frames);
        for (int k = 0; k < 4; ++k) b[i + 8 + k] = static_cast<unsigned char>(frames >> (24 - 8 * k));
        writeBytes(path, b.data(), b.size());
        return;
    }
    FAIL() << "no Xing/Info header in " << path;
}

// Overwrites `count` bytes in the middle of a file with 0x5A: one FLAC frame loses its sync and CRC.
void damageMiddle(const std::string& path, std::size_t count) {
    std::vector<unsigned char> b = readBytes(path);
    for (std::size_t i = 0; i < count; ++i) b[b.size() / 2 + i] = 0x5A;
    writeBytes(path, b.data(), b.size());
}

// Removes the Ogg page in the middle of a file: the pages around it keep
// their checksums, and the last granule still counts the lost samples.
void removeMiddlePage(const std::string& path) {
    std::vector<unsigned char> b = readBytes(path);
    std::vector<std::size_t> pages;
    for (std::size_t i = 0; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], "OggS", 4) == 0) pages.push_back(i);
    ASSERT_GE(pages.size(), 6u) << "too few pages to lose one";
    const std::size_t middle = pages.size() / 2;
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(pages[middle]),
            b.begin() + static_cast<std::ptrdiff_t>(pages[middle + 1]));
    writeBytes(path, b.data(), b.size());
}

// Bytes an ID3v2 tag's header gives it, header included.
std::size_t id3v2Size(const std::vector<unsigned char>& b) {
    if (b.size() < 10 || std::memcmp(b.data(), "ID3", 3) != 0) return 0;
    return 10 + (std::size_t{b[6]} << 21 | std::size_t{b[7]} << 14 | std::size_t{b[8]} << 7 | b[9]);
}

// Sets the size of a WAV's data chunk to 0, as a writer that never came back to its header left it.
void emptyDataSize(const std::string& path) {
    std::vector<unsigned char> b = readBytes(path);
    for (std::size_t i = 12; i + 8 <= b.size(); ++i) {
        if (std::memcmp(&b[i], "data", 4) != 0) continue;
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(i + 4), b.begin() + static_cast<std::ptrdiff_t>(i + 8), 0);
        writeBytes(path, b.data(), b.size());
        return;
    }
    FAIL() << "no data chunk in " << path;
}

struct RecoveryCase {
    const char* name;
    const char* file;
    const char* make;  // shell, in the scratch folder; src.wav is there
    std::function<void(const std::string&)> spoil;
    // Samples per channel the reader must deliver: ffmpeg's decode (-1), or
    // a count the container's own length and gapless fields give.
    long long expectedSamples;
    double tolerance;  // against ffmpeg's decode; 0: bit-exact
    // Frames lost inside the file: the header's length, which media
    // information gives without decoding, counts them.
    bool losesFrames = false;
};
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

// src.wav: 3 s of 44.1 kHz mono 16-bit, 132,300 samples; short.wav: 300 samples.
const RecoveryCase RECOVERY_CASES[] = {
    // libsndfile fails at the bytes after the last frame; ffmpeg and sox decode every sample.
    {"FlacWithId3v1Tag", "f.flac", "sox src.wav f.flac",
     [](const std::string& p) {
         std::vector<unsigned char> tag(128, ' ');
         std::memcpy(tag.data(), "TAGA title", 10);
         appendBytes(p, tag);
     },
     132300, 0},
    {"FlacWith16ZeroBytes", "f.flac", "sox src.wav f.flac",
     [](const std::string& p) { appendBytes(p, std::vector<unsigned char>(16, 0)); }, 132300, 0},
    {"FlacWith100RandomBytes", "f.flac", "sox src.wav f.flac",
     [](const std::string& p) { appendBytes(p, pseudoRandom(100)); }, 132300, 0},
    // Containers libsndfile opens but whose codec it does not decode, or refuses.
    {"FlacInOgg", "f.oga", "ffmpeg -v error -i src.wav -c:a flac -f ogg f.oga", nullptr, 132300, 0},
    // The last granule states more than the pages hold: no exact count.
    {"FlacInOggMissingAPage", "f.oga", "ffmpeg -v error -i src.wav -c:a flac -f ogg -page_duration 200000 f.oga",
     removeMiddlePage, -1, 0, true},
    {"Int64Wav", "f.wav", "ffmpeg -v error -i src.wav -c:a pcm_s64le f.wav", nullptr, 132300, 0},
    {"Opus6Channels", "f.opus",
     "sox src.wav -c 6 six.wav && ffmpeg -v error -i six.wav -c:a libopus -mapping_family 1 f.opus", nullptr, -1,
     1e-4},
    // LAME's gapless fields give the encoder's input length.
    {"ShortLameMp3", "f.mp3", "lame --quiet short.wav f.mp3", nullptr, 300, 1e-4},
    {"LameVbrMp3", "f.mp3", "lame --quiet -V 2 src.wav f.mp3", nullptr, 132300, 1e-4},
    // The Xing header promises 20 frames more than there are: FFmpeg then
    // keeps the encoder's padding, and the stream simply ends.
    {"Mp3PromisingMoreFrames", "f.mp3", "lame --quiet -b 128 src.wav f.mp3",
     [](const std::string& p) { promiseFrames(p, [](std::uint32_t n) { return n + 20; }); }, -1, 1e-4},
    // It promises one frame: FFmpeg's padding then falls into the frame
    // its start skip has emptied, and is not dropped at all.
    {"Mp3PromisingOneFrame", "f.mp3", "lame --quiet -b 128 src.wav f.mp3",
     [](const std::string& p) { promiseFrames(p, [](std::uint32_t) { return 1u; }); }, -1, 1e-4},
    // The Xing frame's header says mono in a stereo stream: it is no Xing
    // frame then, and disagreeing with the next frame's header it is junk
    // before the stream to FFmpeg, never decoded; the exact count leaves it
    // out too (it counted one frame more, and a seek past the end gave samples).
    {"Mp3WhoseXingFrameSaysMono", "f.mp3", "sox src.wav -c 2 st.wav && lame --quiet -b 128 st.wav f.mp3",
     [](const std::string& p) {
         std::vector<unsigned char> b = readBytes(p);
         std::size_t at = id3v2Size(b);
         while (at + 4 < b.size() && !(b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0)) ++at;
         ASSERT_LT(at + 4, b.size()) << "no frame";
         b[at + 3] |= 0xC0;
         writeBytes(p, b.data(), b.size());
     },
     -1, 1e-4},
    // Two LAME files joined: the first one's Info frame states half the
    // file's bytes, FFmpeg takes it for a joined file and drops no padding
    // at the end (the second Info frame decodes as a silent frame).
    {"TwoLameMp3sJoined", "f.mp3", "lame --quiet -b 128 src.wav a.mp3 && cat a.mp3 a.mp3 > f.mp3", nullptr, -1,
     1e-4},
    // An MPEG-1 stream followed by an MPEG-2 one at half its rate: the
    // second part is resampled to the first's rate as ffmpeg's tool
    // resamples it; it was the table's mid-stream change error.
    {"Mp3Mpeg1ThenMpeg2", "f.mp3",
     "lame --quiet -b 128 src.wav a.mp3 && lame --quiet --resample 22.05 src.wav b.mp3 && cat a.mp3 b.mp3 > f.mp3",
     nullptr, -1, 1e-6},
    // Ogg streams joined end to end: libsndfile read the first alone; the
    // second, at half the rate, is resampled to the first's as ffmpeg's tool
    // resamples it.
    {"ChainedOggVorbis", "f.ogg",
     "sox src.wav -r 22050 half.wav && ffmpeg -v error -i src.wav -c:a libvorbis a.ogg"
     " && ffmpeg -v error -i half.wav -c:a libvorbis b.ogg && cat a.ogg b.ogg > f.ogg",
     nullptr, -1, 1e-4},
    {"ChainedOpus", "f.opus",
     "ffmpeg -v error -i src.wav -c:a libopus a.opus && ffmpeg -v error -i short.wav -c:a libopus b.opus"
     " && cat a.opus b.opus a.opus > f.opus",
     nullptr, -1, 1e-4},
    // MPEG audio in a WAV: the 'fact' chunk counts more samples than decode.
    {"Mp3InWav", "f.wav", "ffmpeg -v error -i src.wav -c:a libmp3lame f.wav", nullptr, -1, 1e-4},
    // One FLAC frame damaged: FFmpeg skips it and decodes the rest.
    {"FlacDamagedInTheMiddle", "f.flac", "sox src.wav f.flac", [](const std::string& p) { damageMiddle(p, 40); },
     -1, 0, true},
    // The first ADTS header's fields all ones: the AAC decoder refuses
    // that frame as "not implemented", not as invalid data, and ffmpeg
    // decodes the frames after it.
    {"AdtsWithABrokenFirstHeader", "f.aac", "ffmpeg -v error -i src.wav -c:a aac -f adts f.aac",
     [](const std::string& p) {
         std::vector<unsigned char> b = readBytes(p);
         std::fill(b.begin(), b.begin() + 4, 0xFF);
         writeBytes(p, b.data(), b.size());
     },
     -1, 1e-6},
    // A data chunk that states no bytes: ffmpeg reads it to the end of the
    // file, past a 'fact' chunk's count too.
    {"WavWithAnEmptyDataSize", "f.wav", "cp src.wav f.wav", emptyDataSize, 132300, 0},
    {"ExtensibleWavWithAnEmptyDataSize", "f.wav", "sox src.wav -b 24 -c 3 f.wav", emptyDataSize, 132300, 0},
    // A stream header stating blocks of 65535 samples, which the frames
    // are not: libsndfile delivers zeros after the first frame.
    {"FlacWithWrongBlockSizes", "f.flac", "sox src.wav f.flac",
     [](const std::string& p) {
         std::vector<unsigned char> b = readBytes(p);
         std::fill(b.begin() + 8, b.begin() + 12, 0xFF);
         writeBytes(p, b.data(), b.size());
     },
     132300, 0},
    // A broken chunk after the data: the samples are all there.
    {"WavWithBrokenChunkAfterTheData", "f.wav", "cp src.wav f.wav",
     [](const std::string& p) {
         std::vector<unsigned char> chunk = {'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0x7F, 'I', 'N', 'F', 'O'};
         appendBytes(p, chunk);
     },
     132300, 0},
};

class Recovery : public ScratchParamTest<RecoveryCase> {};

TEST_P(Recovery, DeliversTheWholeFileAsATrustedDecoderDoes) {
    const RecoveryCase& c = GetParam();
    const std::string tool = missingToolFor(c.make);
    if (!tool.empty() || (std::string(c.make).find("lame") != std::string::npos && !haveTool("lame")))
        GTEST_SKIP() << "a tool that makes the file is missing";
    mustRun("cd '" + folder + "' && sox -D -r 44100 -n -c 1 -b 16 src.wav synth 132300s sine 440 sine 1250 gain -3"
            " && sox -D -r 44100 -n -c 1 -b 16 short.wav synth 300s sine 440 gain -3 && " + c.make);
    const std::string path = file(c.file);
    if (c.spoil) c.spoil(path);
    if (HasFatalFailure()) return;

    const std::vector<double> reference = ffmpegDoubles(path);
    const AudioProperties p = getAudioProperties(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
    ASSERT_TRUE(p.numChannels);
    const std::size_t channels = *p.numChannels;
    const std::size_t expected =
        c.expectedSamples >= 0 ? static_cast<std::size_t>(c.expectedSamples) : reference.size() / channels;

    const Outcome got = readToTheEnd(path);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.samples, expected);
    ASSERT_EQ(reference.size(), expected * channels) << "ffmpeg's decode is not the expected length";
    const std::vector<double> ours = toDoubles(got.bytes, got.type);
    ASSERT_EQ(ours.size(), reference.size());
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        if (std::fabs(ours[i] - reference[i]) > worst) {
            worst = std::fabs(ours[i] - reference[i]);
            at = i;
        }
    }
    EXPECT_LE(worst, c.tolerance) << "at interleaved sample " << at;
    // An exact count is the count the reader delivers.
    if (p.totalSamples && p.totalSamplesExact.value_or(true) && !c.losesFrames) EXPECT_EQ(*p.totalSamples, got.samples);
    // An estimate is near it (an MPEG-1 stream followed by an MPEG-2 one
    // was given the first one's length, 167,326 of 266,735 samples).
    if (p.totalSamples && !p.totalSamplesExact.value_or(true) && !c.losesFrames)
        EXPECT_NEAR(static_cast<double>(*p.totalSamples), static_cast<double>(got.samples), 0.02 * got.samples);
}

INSTANTIATE_TEST_SUITE_P(Files, Recovery, ::testing::ValuesIn(RECOVERY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct DamagedEndCase {
    const char* name;
    const char* file;
    const char* make;
    double keep;  // the fraction of the file kept; below 0: cut where packet -keep begins (ffprobe's pos)
    // A FLAC states its length, so a cut one is damaged; an MP3's or Ogg's
    // stream simply ends where the file does (an MP3's Xing count is no
    // promise), as ffmpeg and sox end it.
    bool endsInError;
    double tolerance;  // against ffmpeg's decode; 0: bit-exact
};
void PrintTo(const DamagedEndCase& c, std::ostream* os) { *os << c.name; }

class DamagedEnd : public ScratchParamTest<DamagedEndCase> {
protected:
    /** The case's file, made and cut; its path. */
    std::string cutFile() {
        const DamagedEndCase& c = GetParam();
        // Noise: a lossy file of it is long enough to cut in the middle of its audio.
        mustRun("cd '" + folder + "' && sox -D -r 44100 -n -c 2 -b 16 src.wav synth 132300s sine 440 sine 1250 gain -3"
                " && sox -D -r 44100 -n -c 2 -b 16 noise.wav synth 132300s whitenoise gain -6 && " + c.make);
        const std::string path = file(c.file);
        std::vector<unsigned char> bytes = readBytes(path);
        if (c.keep >= 0) {
            bytes.resize(static_cast<std::size_t>(bytes.size() * c.keep));
        } else {
            // On a packet's first byte: every packet before it whole, no partial one to fail on.
            const std::string positions =
                mustRun("ffprobe -v error -select_streams a:0 -show_entries packet=pos -of csv=p=0 '" + path + "'");
            std::istringstream lines(positions);
            std::string line;
            for (int i = 0; i <= -c.keep && std::getline(lines, line);) ++i;
            bytes.resize(std::stoul(line));
        }
        writeBytes(path, bytes.data(), bytes.size());
        return path;
    }
};

// A cut file: every sample ffmpeg decodes before the cut, then the table's
// error where the file states more, run after run; the threads' timing
// decides nothing. The read that meets the error was waiting for data:
// Unexpected, the table's error in the detail.
TEST_P(DamagedEnd, GivesEveryGoodSampleThenTheErrorOnEveryRun) {
    const DamagedEndCase& c = GetParam();
    if (std::string(c.make).rfind("lame", 0) == 0 && !haveTool("lame")) GTEST_SKIP() << "lame is missing";
    const std::string path = cutFile();
    const std::vector<double> reference = ffmpegDoubles(path);

    const Outcome first = readToTheEnd(path);
    if (c.endsInError) {
        EXPECT_EQ(first.error, "Unexpected|Unexpected exception occurred when reading data from the file");
        EXPECT_NE(first.detail.find("AudioWrite: Unable to read the file. The file appears to be corrupt."),
                  std::string::npos)
            << first.detail;
    } else {
        EXPECT_EQ(first.error, "");
        // A stated length the stream does not keep was only an estimate.
        const AudioProperties p = getAudioProperties(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
        if (p.totalSamples && p.totalSamplesExact.value_or(false)) EXPECT_EQ(*p.totalSamples, first.samples);
    }
    ASSERT_GT(reference.size(), 0u) << "the cut left nothing to decode";
    EXPECT_EQ(first.samples * 2, reference.size()) << "not what ffmpeg decodes before the cut";
    const std::vector<double> ours = toDoubles(first.bytes, first.type);
    ASSERT_LE(ours.size(), reference.size());
    double worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - reference[i]));
    EXPECT_LE(worst, c.tolerance);
    for (int run = 0; run < 15; ++run) {
        const Outcome again = readToTheEnd(path);
        ASSERT_EQ(again.samples, first.samples) << "run " << run;
        ASSERT_EQ(again.error, first.error) << "run " << run;
        ASSERT_EQ(again.bytes, first.bytes) << "run " << run;
    }
}

// After the error, a seek starts a clean pass, as libsndfile and FFmpeg let
// a program seek past damage: the samples at the target are the full read's,
// a pass that reaches the damage again ends in its error again, and one
// that does not leaves the reader to close cleanly. Every seek failed with
// the first error, and left the reader closed.
TEST_P(DamagedEnd, SeeksAfterTheErrorGiveTheFilesSamples) {
    const DamagedEndCase& c = GetParam();
    if (!c.endsInError) GTEST_SKIP() << "the cut copy ends cleanly: no error to seek after";
    const std::string path = cutFile();
    const Outcome whole = readToTheEnd(path);
    ASSERT_NE(whole.error, "");
    const std::size_t n = whole.samples;
    ASSERT_GT(n, 3000u);
    const std::vector<double> full = toDoubles(whole.bytes, whole.type);
    const std::size_t frameBytes = whole.channels * AUDIO_SAMPLE_SIZE[whole.type];

    fmmfb2audioreader reader(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    // Up to `want` samples, or to the end or the error; the samples and the error's name.
    auto readUpTo = [&](std::size_t want, std::string& error) {
        std::vector<unsigned char> bytes;
        error.clear();
        try {
            while (bytes.size() < want * frameBytes) {
                unsigned char* block = nullptr;
                const std::size_t got = reader.readAudio(&block, want - bytes.size() / frameBytes);
                std::unique_ptr<unsigned char[]> owned(block);
                if (got == 0) break;
                bytes.insert(bytes.end(), block, block + got * frameBytes);
            }
        } catch (const Exception& e) {
            error = e.name();
        }
        return toDoubles(bytes, whole.type);
    };
    std::string error;
    ASSERT_EQ(readUpTo(n + 1, error).size(), full.size());
    ASSERT_NE(error, "") << "the read to the cut ended cleanly";
    for (const std::size_t target : {std::size_t{0}, n / 2, n - 100, std::size_t{1000}}) {
        SCOPED_TRACE(testing::Message() << "a seek to " << target);
        ASSERT_NO_THROW(reader.seek(target));
        EXPECT_EQ(reader.tell(), target);
        const std::vector<double> got = readUpTo(1000, error);
        const std::size_t want = std::min<std::size_t>(1000, n - target);
        ASSERT_EQ(got.size(), want * whole.channels);
        double worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::fabs(got[i] - full[target * whole.channels + i]));
        EXPECT_LE(worst, 1e-6);
        EXPECT_EQ(error, want < 1000 ? "Unexpected" : "") << "the pass that reaches the cut ends in its error";
    }
    EXPECT_NO_THROW(reader.close());
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedEnd,
                         ::testing::Values(DamagedEndCase{"FlacCutInHalf", "f.flac", "sox src.wav f.flac", 0.5, true, 0},
                                           DamagedEndCase{"FlacCutAtThreeQuarters", "f.flac", "sox src.wav f.flac", 0.75,
                                                          true, 0},
                                           // Its index at the front states every frame.
                                           DamagedEndCase{"M4aCutInHalf", "f.m4a",
                                                          "ffmpeg -v error -i noise.wav -c:a aac -movflags +faststart f.m4a",
                                                          0.5, true, 1e-4},
                                           DamagedEndCase{"M4aCutBetweenPackets", "f.m4a",
                                                          "ffmpeg -v error -i noise.wav -c:a aac -movflags +faststart f.m4a",
                                                          -60, true, 1e-4},
                                           // The cut packet fails to be read at all.
                                           DamagedEndCase{"WavPackCutInHalf", "f.wv",
                                                          "ffmpeg -v error -i noise.wav f.wv", 0.5, true, 0},
                                           DamagedEndCase{"Mp3CutInHalf", "f.mp3", "lame --quiet noise.wav f.mp3", 0.5,
                                                          false, 0},
                                           DamagedEndCase{"OggVorbisCutInHalf", "f.ogg",
                                                          "ffmpeg -v error -i noise.wav -c:a libvorbis f.ogg", 0.5, false,
                                                          1e-4},
                                           DamagedEndCase{"OpusCutInHalf", "f.opus",
                                                          "ffmpeg -v error -i noise.wav -ar 48000 -c:a libopus f.opus",
                                                          0.5, false, 1e-4}),
                         [](const auto& info) { return std::string(info.param.name); });

// 5.1, a tone of its own on each channel (LFE low, as AAC and Opus keep it).
const double TONES[6] = {440, 660, 880, 80, 1100, 1320};
constexpr std::size_t RATE = 48000;

/** Amplitude of `frequency` in channel `c` of interleaved `x`, over the middle half second. */
double toneLevel(const std::vector<double>& x, std::size_t channels, std::size_t c, double frequency) {
    const std::size_t frames = x.size() / channels;
    const std::size_t begin = frames / 4, n = std::min<std::size_t>(RATE / 2, frames - begin);
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 2 * M_PI * frequency * double(i) / RATE;
        re += x[(begin + i) * channels + c] * std::cos(w);
        im += x[(begin + i) * channels + c] * std::sin(w);
    }
    return 2 * std::sqrt(re * re + im * im) / double(n);
}

/** For each channel, the index of the loudest of the six tones in it. */
std::vector<int> loudestTones(const std::vector<double>& x) {
    std::vector<int> out;
    for (std::size_t c = 0; c < 6; ++c) {
        int best = -1;
        double bestLevel = 0;
        for (int t = 0; t < 6; ++t) {
            const double level = toneLevel(x, 6, c, TONES[t]);
            if (level > bestLevel) {
                bestLevel = level;
                best = t;
            }
        }
        out.push_back(bestLevel > 0.05 ? best : -1);
    }
    return out;
}

const std::vector<int> IN_PLACE = {0, 1, 2, 3, 4, 5};

class ChannelOrder : public ScratchParamTest<std::string> {};

// ffmpeg encodes a WAV-ordered 5.1 file in each format's own order; every
// reader gives it back in WAV order.
TEST_P(ChannelOrder, ReadersDeliverWavOrderWhateverTheContainer) {
    const std::string path = file("six." + GetParam());
    mustRun("cd '" + folder + "' && sox -D -r 48000 -n -b 16 -c 6 tones.wav synth 1 sine 440 sine 660 sine 880 sine 80"
            " sine 1100 sine 1320 gain -9 && ffmpeg -v error -i tones.wav -channel_layout 5.1 six." + GetParam());
    // ffmpeg itself reads it in WAV order: the file is right.
    ASSERT_EQ(loudestTones(ffmpegDoubles(path)), IN_PLACE);
    const Outcome got = readToTheEnd(path);
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.channels, 6u);
    EXPECT_EQ(loudestTones(toDoubles(got.bytes, got.type)), IN_PLACE);
}

// Our writer maps WAV order to the format's: ffmpeg and our reader find
// every channel where it was written.
TEST_P(ChannelOrder, WrittenFilesKeepEveryChannelInPlace) {
    const std::string path = file("out." + GetParam());
    const std::size_t frames = RATE;
    std::vector<float> planar(6 * frames);
    for (std::size_t c = 0; c < 6; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            planar[c * frames + i] = static_cast<float>(0.3 * std::sin(2 * M_PI * TONES[c] * double(i) / RATE));
    {
        tmmfb2audiowriter writer(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), AUDIO_FILTER.c_str());
        writer.setSampleRate(RATE);
        writer.setNumChannels(6);
        writer.setInputDataType(AUDIO_SINGLE);
        writer.open();
        writer.writeAudio(reinterpret_cast<const unsigned char*>(planar.data()), frames, AUDIO_SINGLE);
        writer.close();
    }
    EXPECT_EQ(loudestTones(ffmpegDoubles(path)), IN_PLACE) << "ffmpeg finds the channels elsewhere";
    const Outcome got = readToTheEnd(path);
    ASSERT_EQ(got.error, "");
    EXPECT_EQ(loudestTones(toDoubles(got.bytes, got.type)), IN_PLACE);
}

INSTANTIATE_TEST_SUITE_P(Formats, ChannelOrder, ::testing::Values("wav", "flac", "ogg", "opus", "m4a"),
                         [](const auto& info) { return info.param; });

}  // namespace

namespace {

struct CountCase {
    const char* name;
    const char* file;
    const char* make;  // from src.wav: 44,992 samples of 44.1 kHz stereo
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

const CountCase COUNT_CASES[] = {
    {"Wav", "f.wav", "cp src.wav f.wav"},
    {"Flac", "f.flac", "sox src.wav f.flac"},
    {"OggVorbis", "f.ogg", "ffmpeg -v error -i src.wav -c:a libvorbis f.ogg"},
    {"Opus", "f.opus", "ffmpeg -v error -i src.wav -ar 48000 -c:a libopus f.opus"},
    {"M4a", "f.m4a", "ffmpeg -v error -i src.wav -c:a aac f.m4a"},
    {"M4aFragmented", "f.m4a", "ffmpeg -v error -i src.wav -c:a aac -movflags frag_keyframe+empty_moov f.m4a"},
    {"M4aWithoutEditList", "f.m4a", "ffmpeg -v error -i src.wav -c:a aac -use_editlist 0 f.m4a"},
    {"Mp3LameCbr", "f.mp3", "lame --quiet -b 128 src.wav f.mp3"},
    {"Mp3LameVbr", "f.mp3", "lame --quiet -V 4 src.wav f.mp3"},
    {"Mp3LameWithoutXing", "f.mp3", "lame --quiet -t src.wav f.mp3"},
    {"Mp3LameWithTags", "f.mp3", "lame --quiet --add-id3v2 --tt Title --ta Artist src.wav f.mp3"},
    {"Mp3Ffmpeg", "f.mp3", "ffmpeg -v error -i src.wav -c:a libmp3lame f.mp3"},
    {"Mp3Mpeg2", "f.mp3", "lame --quiet --resample 22.05 src.wav f.mp3"},
    // A picture of noise: an ID3v2 tag of 0.9 MB, longer than the frame
    // scan reads at a time.
    {"Mp3WithLargeCoverPicture", "f.mp3",
     "ffmpeg -v error -f lavfi -i 'nullsrc=s=600x600,geq=random(1)*255:random(2)*255:random(3)*255' -frames:v 1 "
     "c.png && ffmpeg -v error -i src.wav -i c.png -map 0 -map 1 -c:a libmp3lame -c:v copy "
     "-disposition:v attached_pic f.mp3"},
};

class Counts : public ScratchParamTest<CountCase> {};

// What media information calls exact is what the reader then delivers; for
// MP3 the count comes from the frame headers, and is exact too.
TEST_P(Counts, ExactCountIsTheCountRead) {
    const CountCase& c = GetParam();
    if (std::string(c.make).rfind("lame", 0) == 0 && !haveTool("lame")) GTEST_SKIP() << "lame is missing";
    mustRun("cd '" + folder + "' && sox -D -r 44100 -n -c 2 -b 16 src.wav synth 44992s sine 440 sine 1250 gain -3 && " +
            c.make);
    const std::string path = file(c.file);
    const AudioProperties p = getAudioProperties(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
    ASSERT_TRUE(p.totalSamples) << "no count";
    ASSERT_TRUE(p.totalSamplesExact);
    EXPECT_TRUE(*p.totalSamplesExact);
    const Outcome got = readToTheEnd(path);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(*p.totalSamples, got.samples);
    ASSERT_TRUE(p.sampleRate && p.duration);
    EXPECT_NEAR(*p.duration, double(got.samples) / *p.sampleRate, 1e-9);
    // LAME's own tag gives back the encoder's input exactly.
    if (std::string(c.name).rfind("Mp3Lame", 0) == 0 && std::string(c.name) != "Mp3LameWithoutXing") {
        EXPECT_EQ(got.samples, 44992u);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Counts, ::testing::ValuesIn(COUNT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct MisplacedStart {
    const char* name;
    void (*spoil)(std::vector<unsigned char>& bytes);
};
void PrintTo(const MisplacedStart& c, std::ostream* os) { *os << c.name; }

const MisplacedStart MISPLACED_STARTS[] = {
    {"ZeroBytesAfterTheTag",
     [](std::vector<unsigned char>& b) {
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(id3v2Size(b)), 1500, 0);
     }},
    {"TagSizeStatedShort",
     [](std::vector<unsigned char>& b) {
         // 300 zero bytes inside the tag, which then claims 200 fewer.
         const std::size_t stated = id3v2Size(b) - 10 + 100;
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(id3v2Size(b)), 300, 0);
         for (int i = 0; i < 4; ++i) b[6 + i] = static_cast<unsigned char>(stated >> (21 - 7 * i) & 0x7f);
     }},
    // A size byte above 0x7F: no tag to FFmpeg, whose frame search starts
    // at the header; the size read with the high bits masked lands in the
    // middle of the stream.
    {"TagSizeWithHighBitsSet",
     [](std::vector<unsigned char>& b) {
         b[8] = 0xFF;
         b[9] = 0xFF;
     }},
    {"JunkBeforeTheTag",
     [](std::vector<unsigned char>& b) {
         const std::vector<unsigned char> junk = pseudoRandom(3000);
         b.insert(b.begin(), junk.begin(), junk.end());
     }},
};

class Mp3Start : public ScratchParamTest<MisplacedStart> {};

// Where the demuxer does not find the stream where the frame headers chain
// from, it decodes the gapless header or the junk as audio and trims
// nothing: the reader still gives the clean file's samples, bit for bit, and
// seeks into it as into the clean file.
TEST_P(Mp3Start, BytesBeforeTheFirstFrameChangeNoSample) {
    mustRun("cd '" + folder + "' && sox -D -r 44100 -n -c 2 -b 16 src.wav synth 2 sine 440 sine 1250 gain -3 && "
            "ffmpeg -v error -i src.wav -c:a libmp3lame -b:a 128k -metadata title=T clean.mp3");
    const Outcome clean = readToTheEnd(file("clean.mp3"));
    ASSERT_EQ(clean.error, "");
    ASSERT_EQ(clean.samples, 88200u);
    std::vector<unsigned char> bytes = readBytes(file("clean.mp3"));
    ASSERT_GT(id3v2Size(bytes), 0u) << "ffmpeg wrote no tag";
    GetParam().spoil(bytes);
    writeBytes(file("spoilt.mp3"), bytes.data(), bytes.size());
    const Outcome spoilt = readToTheEnd(file("spoilt.mp3"));
    EXPECT_EQ(spoilt.error, "");
    EXPECT_EQ(spoilt.samples, clean.samples);
    EXPECT_TRUE(spoilt.bytes == clean.bytes) << "the samples differ from the clean file's";
    const std::size_t frameBytes = clean.bytes.size() / clean.samples;
    fmmfb2audioreader reader(u16(file("spoilt.mp3")), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    for (std::uint64_t target : {std::uint64_t{0}, std::uint64_t{44100}, std::uint64_t{80000}}) {
        reader.seek(target);
        unsigned char* block = nullptr;
        const std::size_t n = reader.readAudio(&block, 1000);
        std::unique_ptr<unsigned char[]> owned(block);
        ASSERT_EQ(n, 1000u);
        EXPECT_EQ(std::memcmp(block, clean.bytes.data() + target * frameBytes, n * frameBytes), 0)
            << "after a seek to " << target;
    }
    reader.close();
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3Start, ::testing::ValuesIn(MISPLACED_STARTS),
                         [](const auto& info) { return std::string(info.param.name); });

struct NamedMp3 {
    const char* name;
    const char* make;     // f.mp3 from src.wav (44,100 samples)
    std::size_t samples;  // read; 0: as many as ffmpeg decodes
};
void PrintTo(const NamedMp3& c, std::ostream* os) { *os << c.name; }

// A WAV holding MP3 frames chains them to its end, as a plain MP3 stream
// does, but after a RIFF header.
const NamedMp3 NAMED_MP3S[] = {
    {"WavHoldingMp3", "ffmpeg -v error -i src.wav -c:a libmp3lame -f wav f.mp3", 0},
    // Its edit list gives the source's length, where ffmpeg keeps the padding.
    {"M4a", "ffmpeg -v error -i src.wav -c:a aac -f mp4 f.mp3", 44100},
};

class Mp3Name : public ScratchParamTest<NamedMp3> {};

// The MP3 demuxer is named without a probe only for frames from the start
// of the file: another container called .mp3 is answered as the container
// ffprobe finds, and read as ffmpeg reads it.
TEST_P(Mp3Name, AnotherContainerIsAnsweredAsItself) {
    mustRun("cd '" + folder + "' && sox -D -r 44100 -n -c 2 -b 16 src.wav synth 1 sine 440 gain -3 && " +
            GetParam().make);
    const std::string path = file("f.mp3");
    std::string container = mustRun("ffprobe -v error -show_entries format=format_name -of "
                                    "default=noprint_wrappers=1:nokey=1 '" + path + "'");
    while (!container.empty() && (container.back() == '\n' || container.back() == '\r')) container.pop_back();
    const AudioProperties p = getAudioProperties(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
    EXPECT_EQ(p.format, container);
    const Outcome got = readToTheEnd(path);
    EXPECT_EQ(got.error, "");
    ASSERT_EQ(got.channels, 2u);
    const std::size_t expected = GetParam().samples != 0 ? GetParam().samples : ffmpegDoubles(path).size() / 2;
    EXPECT_EQ(got.samples, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3Name, ::testing::ValuesIn(NAMED_MP3S),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

class FreeFormatMp3 : public ScratchTest {};

// LAME's free format writes the bit rate index 0 into every frame header;
// at 320 kbit/s the file is the standard one's byte for byte but for those
// header bits. FFmpeg cannot size such frames and found no audio; libsndfile
// and sox read it. It reads as FFmpeg decodes the standard file: the same
// count (LAME's gapless fields), the samples within the two decoders' float
// differences, seeks included.
TEST_F(FreeFormatMp3, ReadsAsTheSameStreamWithItsBitRateInTheHeaders) {
    if (!haveTool("lame")) GTEST_SKIP() << "lame is missing";
    mustRun("cd '" + folder + "' && sox -D -r 44100 -n -c 2 -b 16 src.wav synth 1 sine 440 sine 1250 gain -3"
            " && lame --quiet --freeformat -b 320 src.wav free.mp3 && lame --quiet -b 320 src.wav standard.mp3");
    const std::vector<unsigned char> free = readBytes(file("free.mp3"));
    ASSERT_EQ(free.size(), readBytes(file("standard.mp3")).size()) << "not the same stream";
    const std::vector<double> reference = ffmpegDoubles(file("standard.mp3"));
    ASSERT_EQ(reference.size(), 44100u * 2);

    const AudioProperties p = getAudioProperties(u16(file("free.mp3")), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
    ASSERT_TRUE(p.totalSamples && p.sampleRate && p.numChannels);
    EXPECT_EQ(*p.totalSamples, 44100u);
    EXPECT_TRUE(p.totalSamplesExact.value_or(false));
    EXPECT_EQ(*p.sampleRate, 44100.0);
    EXPECT_EQ(*p.numChannels, 2u);
    const Outcome whole = readToTheEnd(file("free.mp3"));
    EXPECT_EQ(whole.error, "");
    ASSERT_EQ(whole.samples, 44100u);
    const std::vector<double> ours = toDoubles(whole.bytes, whole.type);
    double worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - reference[i]));
    EXPECT_LE(worst, 1e-4);

    fmmfb2audioreader reader(u16(file("free.mp3")), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    for (const std::uint64_t target : {30000ull, 1200ull, 44099ull}) {
        reader.seek(target);
        unsigned char* block = nullptr;
        const std::size_t n = reader.readAudio(&block, 1000);
        std::unique_ptr<unsigned char[]> owned(block);
        ASSERT_EQ(n, std::min<std::size_t>(1000, 44100 - target)) << "after a seek to " << target;
        const std::vector<double> got = toDoubles(std::vector<unsigned char>(block, block + n * 8), whole.type);
        double off = 0;
        for (std::size_t i = 0; i < got.size(); ++i) off = std::max(off, std::fabs(got[i] - ours[target * 2 + i]));
        EXPECT_LE(off, 1e-6) << "after a seek to " << target;
    }
    reader.close();
}

class Mp3CutInItsFirstFrames : public ScratchTest {};

// An MP3 cut right after its first audio frame, or 1 to 3 bytes into the
// next: FFmpeg's demuxer wants a whole header after the first frame and
// refuses the file, libsndfile decodes that frame as its libmpg123 does
// without a scan (LAME's start trims applied, 1152 - 576 - 529 = 47
// samples). They were refused. Cut inside the first audio frame, no decoder
// gives a sample of the stream (sox decodes the Info frame as silence): that
// stays refused, and no library writes to standard error on the way.
TEST_F(Mp3CutInItsFirstFrames, ReadsAsLibsndfileReadsIt) {
    if (!haveTool("lame")) GTEST_SKIP() << "lame is missing";
    mustRun("cd '" + folder + "' && sox -D -r 44100 -n -c 2 -b 16 src.wav synth 1 sine 440 sine 1250 gain -3"
            " && lame --quiet -b 128 src.wav whole.mp3");
    const std::vector<unsigned char> whole = readBytes(file("whole.mp3"));
    // No ID3v2 tag: the Info frame, then the audio frames, each sized by its header.
    auto frameBytes = [&](std::size_t at) { return std::size_t{144} * 128000 / 44100 + ((whole[at + 2] >> 1) & 1); };
    ASSERT_TRUE(whole.size() > 2000 && whole[0] == 0xFF && whole[1] == 0xFB) << "not the stream expected";
    const std::size_t second = frameBytes(0);
    const std::size_t third = second + frameBytes(second);
    ASSERT_EQ(whole[third], 0xFF) << "no frame where the headers put the third";
    const std::vector<double> reference = ffmpegDoubles(file("whole.mp3"));

    const std::string log = file("stderr.txt");
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int sink = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(saved, 0);
    ASSERT_GE(sink, 0);
    dup2(sink, STDERR_FILENO);
    close(sink);
    for (std::size_t extra = 0; extra < 4; ++extra) {
        SCOPED_TRACE(testing::Message() << "cut " << extra << " bytes into the second audio frame");
        writeBytes(file("cut.mp3"), whole.data(), third + extra);
        const AudioProperties p = getAudioProperties(u16(file("cut.mp3")), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
        EXPECT_EQ(p.totalSamples.value_or(0), 47u);
        EXPECT_TRUE(p.totalSamplesExact.value_or(false));
        const Outcome got = readToTheEnd(file("cut.mp3"));
        EXPECT_EQ(got.error, "");
        ASSERT_EQ(got.samples, 47u);
        const std::vector<double> ours = toDoubles(got.bytes, got.type);
        double worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - reference[i]));
        EXPECT_LE(worst, 1e-4) << "not the whole file's first samples";

        fmmfb2audioreader reader(u16(file("cut.mp3")), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
        reader.open();
        reader.seek(40);
        unsigned char* block = nullptr;
        const std::size_t n = reader.readAudio(&block, 100);
        std::unique_ptr<unsigned char[]> owned(block);
        ASSERT_EQ(n, 7u);
        const std::vector<double> tail = toDoubles(std::vector<unsigned char>(block, block + n * 8), got.type);
        for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_NEAR(tail[i], ours[80 + i], 1e-6);
        reader.close();
    }
    writeBytes(file("cut.mp3"), whole.data(), second + 100);
    const Outcome inFirst = readToTheEnd(file("cut.mp3"));
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_EQ(inFirst.samples, 0u);
    EXPECT_NE(inFirst.error, "");
    const std::vector<unsigned char> written = readBytes(log);
    EXPECT_EQ(std::string(written.begin(), written.end()), "");
}

class DamagedFlacMetadata : public ScratchTest {};

// The last bytes of the stream header's MD5 and the next block's header
// overwritten: FFmpeg and sox refuse the file, libsndfile's first read gives
// nothing and every sample once it has sought to the first frame, as its own
// whole-file read does. It read as FileCorrupt at sample 0.
TEST_F(DamagedFlacMetadata, EverySampleFollowsADamagedBlockHeader) {
    mustRun("cd '" + folder + "' && sox -D -r 44100 -n -c 2 -b 16 src.wav synth 20000s sine 440 sine 1250 gain -3"
            " && sox src.wav f.flac");
    const std::string raw = mustRun("sox '" + file("f.flac") + "' -t raw -e signed -b 16 -L -");
    std::vector<unsigned char> bytes = readBytes(file("f.flac"));
    const unsigned char patch[] = {0x01, 0x00, 0x00, 0x80};
    std::memcpy(bytes.data() + 40, patch, sizeof patch);
    writeBytes(file("f.flac"), bytes.data(), bytes.size());
    const Outcome got = readToTheEnd(file("f.flac"));
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.samples, 20000u);
    EXPECT_TRUE(std::vector<unsigned char>(raw.begin(), raw.end()) == got.bytes) << "not the undamaged file's samples";
    // Seeks decode to the target from such a start too (they failed: libFLAC cannot seek in it).
    fmmfb2audioreader reader(u16(file("f.flac")), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    for (const std::size_t target : {std::size_t{15000}, std::size_t{300}, std::size_t{19999}}) {
        ASSERT_NO_THROW(reader.seek(target)) << "a seek to " << target;
        unsigned char* block = nullptr;
        const std::size_t n = reader.readAudio(&block, 100);
        std::unique_ptr<unsigned char[]> owned(block);
        ASSERT_EQ(n, std::min<std::size_t>(100, 20000 - target)) << "after a seek to " << target;
        EXPECT_EQ(std::memcmp(block, got.bytes.data() + target * 4, n * 4), 0) << "after a seek to " << target;
    }
    reader.close();
}

class GsmWav : public ScratchTest {};

// libsndfile cannot seek in GSM 6.10, and FFmpeg, which took the seeks
// over, decodes fewer blocks of a cut file than libsndfile's full read
// gives (one of the two whole blocks a cut 200 bytes into the file holds):
// seeks into the second block gave nothing, and seeks in a file cut inside
// its first block failed. They decode to the target: the full read's samples,
// forwards and backwards.
TEST_F(GsmWav, SeeksGiveTheFullReadsSamplesInWholeAndCutFiles) {
    mustRun("cd '" + folder + "' && sox -D -r 8000 -n -c 1 -b 16 src.wav synth 4000s sine 440 gain -3"
            " && sox src.wav -e gsm-full-rate f.wav");
    const std::vector<unsigned char> whole = readBytes(file("f.wav"));
    writeBytes(file("cut.wav"), whole.data(), 200);
    writeBytes(file("short.wav"), whole.data(), 100);
    for (const char* name : {"f.wav", "cut.wav", "short.wav"}) {
        SCOPED_TRACE(name);
        const Outcome full = readToTheEnd(file(name));
        ASSERT_GE(full.samples, 320u);
        const std::size_t sampleBytes = AUDIO_SAMPLE_SIZE[full.type];
        fmmfb2audioreader reader(u16(file(name)), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
        reader.open();
        for (const std::size_t target : {full.samples / 2, full.samples - 1, std::size_t{1}, full.samples - 100}) {
            ASSERT_NO_THROW(reader.seek(target)) << "a seek to " << target;
            unsigned char* block = nullptr;
            const std::size_t n = reader.readAudio(&block, 64);
            std::unique_ptr<unsigned char[]> owned(block);
            ASSERT_EQ(n, std::min<std::size_t>(64, full.samples - target)) << "after a seek to " << target;
            EXPECT_EQ(std::memcmp(block, full.bytes.data() + target * sampleBytes, n * sampleBytes), 0)
                << "after a seek to " << target;
        }
        reader.close();
    }
}

class WideFlac : public ScratchTest {};

// 32-bit FLAC (a few KB committed under data/, made by flac 1.4; see its
// README): libsndfile refuses it and FFmpeg 5.1 finds no frame in it, which
// read as an empty file, silently, while the header states 480 samples.
// libFLAC reads it as sox does, seeks in it, decodes past a damaged frame,
// and a cut copy gives every whole frame and then the table's error.
TEST_F(WideFlac, ThirtyTwoBitStreamReadsAsSoxDecodesItAndEndsInErrorWhenCut) {
    const std::string fixture = std::string(VMM_TEST_DATA) + "/stereo-32bit.flac";
    const std::string raw = mustRun("sox '" + fixture + "' -t raw -e signed -b 32 -L -");
    const std::vector<unsigned char> reference(raw.begin(), raw.end());
    ASSERT_EQ(reference.size(), 480u * 2 * 4);

    const AudioProperties p = getAudioProperties(u16(fixture), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
    ASSERT_TRUE(p.dataType && p.totalSamples && p.numChannels);
    EXPECT_EQ(*p.dataType, AUDIO_INT32);
    EXPECT_EQ(*p.numChannels, 2u);
    EXPECT_EQ(*p.totalSamples, 480u);
    EXPECT_TRUE(p.totalSamplesExact.value_or(false));
    const Outcome whole = readToTheEnd(fixture);
    EXPECT_EQ(whole.error, "");
    EXPECT_EQ(whole.samples, 480u);
    EXPECT_EQ(firstDifference(whole.bytes, reference), -1) << "first differing byte";

    fmmfb2audioreader reader(u16(fixture), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    for (const std::uint64_t target : {300ull, 7ull, 479ull, 128ull}) {
        reader.seek(target);
        unsigned char* block = nullptr;
        const std::size_t n = reader.readAudio(&block, 50);
        std::unique_ptr<unsigned char[]> owned(block);
        const std::size_t want = std::min<std::size_t>(50, 480 - target);
        ASSERT_EQ(n, want) << "after a seek to " << target;
        EXPECT_EQ(std::memcmp(block, reference.data() + target * 8, want * 8), 0) << "after a seek to " << target;
    }
    reader.seek(480);
    unsigned char* none = nullptr;
    EXPECT_EQ(reader.readAudio(&none, 10), 0u);
    reader.close();

    // A tagger's ID3v2 tag in front of the stream changes no sample.
    std::vector<unsigned char> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 32};
    tagged.resize(tagged.size() + 32, 0);
    const std::vector<unsigned char> plain = readBytes(fixture);
    tagged.insert(tagged.end(), plain.begin(), plain.end());
    writeBytes(file("tagged.flac"), tagged.data(), tagged.size());
    const Outcome withTag = readToTheEnd(file("tagged.flac"));
    EXPECT_EQ(withTag.error, "");
    EXPECT_TRUE(withTag.bytes == whole.bytes) << "a tag in front changed the samples";

    // A damaged frame in the middle: libFLAC decodes past it as sox does,
    // every sample of the stated length and no error.
    std::vector<unsigned char> bytes = readBytes(fixture);
    std::vector<unsigned char> patched = bytes;
    for (std::size_t i = 1500; i < 1504; ++i) patched[i] ^= 0x5a;
    writeBytes(file("patched.flac"), patched.data(), patched.size());
    const std::string patchedRaw = mustRun("sox -V0 '" + file("patched.flac") + "' -t raw -e signed -b 32 -L -");
    const Outcome damaged = readToTheEnd(file("patched.flac"));
    EXPECT_EQ(damaged.error, "");
    EXPECT_EQ(damaged.samples, 480u);
    EXPECT_TRUE(std::vector<unsigned char>(patchedRaw.begin(), patchedRaw.end()) == damaged.bytes)
        << "not sox's decode of the damaged copy";

    bytes.resize(bytes.size() * 2 / 3);
    writeBytes(file("cut.flac"), bytes.data(), bytes.size());
    const Outcome cut = readToTheEnd(file("cut.flac"));
    EXPECT_EQ(cut.error, "Unexpected|Unexpected exception occurred when reading data from the file");
    EXPECT_NE(cut.detail.find("The file appears to be corrupt."), std::string::npos) << cut.detail;
    ASSERT_GT(cut.samples, 0u);
    ASSERT_LT(cut.samples, 480u);
    EXPECT_EQ(cut.samples % 128, 0u) << "whole frames of 128 samples";
    EXPECT_EQ(std::memcmp(cut.bytes.data(), reference.data(), cut.bytes.size()), 0);
}

class Quiet : public ScratchTest {};

// No decoder library writes to the host's standard error: not libmpg123 on a
// one-frame MP3 ("a one-frame stream? Duh..."), not FFmpeg on damage. The
// lonely frame (72 bytes of one) is refused by every decoder: quietly.
TEST_F(Quiet, DecodersWriteNothingToStandardError) {
    if (!haveTool("lame")) GTEST_SKIP() << "lame is missing";
    mustRun("cd '" + folder + "' && sox -D -r 44100 -n -c 1 -b 16 one.wav synth 100s sine 440"
            " && lame --quiet one.wav one.mp3 && lame --quiet -t one.wav bare.mp3 && head -c 72 bare.mp3 > lonely.mp3"
            " && sox -D -r 44100 -n -c 2 -b 16 src.wav synth 1 sine 440"
            " && lame --quiet src.wav cut.mp3 && sox src.wav damaged.flac && ffmpeg -v error -i src.wav -c:a aac f.m4a");
    std::vector<unsigned char> cut = readBytes(file("cut.mp3"));
    cut.resize(cut.size() / 2 + 7);
    writeBytes(file("cut.mp3"), cut.data(), cut.size());
    damageMiddle(file("damaged.flac"), 40);

    const std::string log = file("stderr.txt");
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int sink = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(saved, 0);
    ASSERT_GE(sink, 0);
    dup2(sink, STDERR_FILENO);
    close(sink);
    std::vector<Outcome> outcomes;
    for (const char* name : {"one.mp3", "cut.mp3", "damaged.flac", "f.m4a"}) outcomes.push_back(readToTheEnd(file(name)));
    const Outcome lonely = readToTheEnd(file("lonely.mp3"));
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    for (const Outcome& o : outcomes) EXPECT_GT(o.samples, 0u);
    EXPECT_EQ(lonely.error.substr(0, lonely.error.find('|')), "AudioWrite");
    const std::vector<unsigned char> written = readBytes(log);
    EXPECT_EQ(std::string(written.begin(), written.end()), "");
}

}  // namespace
