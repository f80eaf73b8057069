// Audio written through tmmfb2audiowriter with the shipped plug-ins, read
// back by sox, ffmpeg and ffprobe and by our own reader.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "RealMediaSupport.hpp"

namespace {

using namespace realmedia;
using namespace vennet::multimedia;

bool isFloat(AudioDataType t) { return t == AUDIO_SINGLE || t == AUDIO_DOUBLE; }
bool isUnsigned(AudioDataType t) {
    return t == AUDIO_UINT8 || t == AUDIO_UINT16 || t == AUDIO_UINT24 || t == AUDIO_UINT32;
}
int bits(AudioDataType t) { return t == AUDIO_INT24 || t == AUDIO_UINT24 ? 24 : 8 * AUDIO_SAMPLE_SIZE[t]; }

/** One sample: an integer (signed, midpoint removed) or a float value. */
struct Sample {
    std::int64_t integer = 0;
    double real = 0;
};

Sample load(const unsigned char* p, AudioDataType t) {
    Sample s;
    if (t == AUDIO_SINGLE) {
        float f;
        std::memcpy(&f, p, 4);
        s.real = f;
    } else if (t == AUDIO_DOUBLE) {
        std::memcpy(&s.real, p, 8);
    } else {
        std::uint64_t u = 0;
        for (int i = 0; i < AUDIO_SAMPLE_SIZE[t]; ++i) u |= std::uint64_t(p[i]) << (8 * i);
        const int b = bits(t);
        if (isUnsigned(t)) {
            s.integer = std::int64_t(u) - (std::int64_t(1) << (b - 1));
        } else {
            s.integer = std::int64_t(u << (64 - b)) >> (64 - b);  // sign extension
        }
    }
    return s;
}

void store(const Sample& s, AudioDataType t, unsigned char* p) {
    if (t == AUDIO_SINGLE) {
        const float f = static_cast<float>(s.real);
        std::memcpy(p, &f, 4);
    } else if (t == AUDIO_DOUBLE) {
        std::memcpy(p, &s.real, 8);
    } else {
        const int b = bits(t);
        std::uint64_t u = std::uint64_t(s.integer + (isUnsigned(t) ? std::int64_t(1) << (b - 1) : 0));
        for (int i = 0; i < AUDIO_SAMPLE_SIZE[t]; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
    }
}

/** The filter's documented scaling (plugins/audiofilter/README.md), written out independently. */
Sample convert(const Sample& in, AudioDataType from, AudioDataType to) {
    Sample out;
    if (!isFloat(from) && !isFloat(to)) {
        const int a = bits(from), b = bits(to);
        out.integer = b >= a ? in.integer * (std::int64_t(1) << (b - a))
                             : static_cast<std::int64_t>(std::floor(double(in.integer) / double(1LL << (a - b))));
    } else if (!isFloat(from)) {
        out.real = double(in.integer) / double(1LL << (bits(from) - 1));
        if (to == AUDIO_SINGLE) out.real = static_cast<float>(out.real);
    } else if (!isFloat(to)) {
        const double full = double(1LL << (bits(to) - 1));
        const double x = std::isnan(in.real) ? 0.0 : std::round(in.real * full);  // halves away from zero
        out.integer = static_cast<std::int64_t>(std::clamp(x, -full, full - 1));
    } else {
        out.real = to == AUDIO_SINGLE ? double(static_cast<float>(in.real)) : in.real;
    }
    return out;
}

/**
 * A planar block of `type`: sines with noise, and at the start the values
 * that scaling gets wrong first (full scale both ways, halves of the
 * smallest step, and for float input values outside [-1, 1] to be clipped).
 */
std::vector<unsigned char> planarSignal(AudioDataType type, std::size_t channels, std::size_t samples, double rate,
                                        bool edgeValues) {
    const std::size_t size = AUDIO_SAMPLE_SIZE[type];
    std::vector<unsigned char> block(channels * samples * size);
    std::uint32_t noise = 12345;
    for (std::size_t c = 0; c < channels; ++c) {
        for (std::size_t i = 0; i < samples; ++i) {
            noise = noise * 1664525u + 1013904223u;
            double x = 0.5 * std::sin(2 * M_PI * (220.0 * (c + 1)) * double(i) / rate);
            if (edgeValues) x += 0.3 * (double(noise >> 8) / double(1 << 24) - 0.5);
            Sample s;
            if (isFloat(type)) {
                static const double edges[] = {1.0, -1.0, 1.5, -1.5, 0.5 / 32768, -0.5 / 32768, 1.5 / 32768,
                                               0.5 / 8388608, 0.999999, -0.9999999};
                s.real = edgeValues && i < std::size(edges) ? edges[i] : x;
            } else {
                const std::int64_t full = std::int64_t(1) << (bits(type) - 1);
                const std::int64_t edges[] = {full - 1, -full, 1, -1, 0, 255, -256, 128, -129};
                s.integer = edgeValues && i < std::size(edges) ? edges[i] : std::int64_t(std::floor(x * double(full)));
            }
            store(s, type, &block[(c * samples + i) * size]);
        }
    }
    return block;
}

/** The planar input as the file should hold it: interleaved, in the stored type. */
std::vector<unsigned char> expectedStored(const std::vector<unsigned char>& planar, AudioDataType from,
                                          AudioDataType to, std::size_t channels, std::size_t samples) {
    const std::size_t inSize = AUDIO_SAMPLE_SIZE[from], outSize = AUDIO_SAMPLE_SIZE[to];
    std::vector<unsigned char> out(channels * samples * outSize);
    for (std::size_t i = 0; i < samples; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            store(convert(load(&planar[(c * samples + i) * inSize], from), from, to), to,
                  &out[(i * channels + c) * outSize]);
    return out;
}

std::string typeName(AudioDataType t) {
    const std::string name = audioDataTypeName(t);
    return name.empty() ? "unspecified" : name;
}

/** Writes `samples` per channel of `planar` in two calls: a two-frame block (copied frames) and the rest. */
void writeFile(tmmfb2audiowriter& writer, const std::vector<unsigned char>& planar, AudioDataType type,
               std::size_t channels, std::size_t samples) {
    const std::size_t size = AUDIO_SAMPLE_SIZE[type];
    const std::size_t first = std::min<std::size_t>(samples, 70000);
    // The writer takes channel after channel per block, so each block is regrouped.
    for (const auto& [start, count] : {std::pair<std::size_t, std::size_t>{0, first}, {first, samples - first}}) {
        std::vector<unsigned char> block(channels * count * size);
        // A block of 0 samples is still written (the writer takes it), but has nothing to copy.
        for (std::size_t c = 0; c < channels && count != 0; ++c)
            std::memcpy(block.data() + c * count * size, planar.data() + (c * samples + start) * size,
                        count * size);
        writer.writeAudio(block.data(), count, type);
    }
}

struct PcmCase {
    std::string extension;
    AudioDataType fileType;  // AUDIO_UNSPECIFIED: the format's default
    AudioDataType stored;    // what the file then holds
    AudioDataType input;
    std::size_t channels;
    std::size_t rate;
};
void PrintTo(const PcmCase& c, std::ostream* os) {
    *os << c.extension << " " << typeName(c.fileType) << " from " << typeName(c.input) << ", " << c.channels
        << " ch, " << c.rate << " Hz";
}

std::vector<PcmCase> pcmCases() {
    return {
        {"wav", AUDIO_UINT8, AUDIO_UINT8, AUDIO_INT16, 1, 8000},
        {"wav", AUDIO_UINT8, AUDIO_UINT8, AUDIO_SINGLE, 2, 11025},
        {"wav", AUDIO_UNSPECIFIED, AUDIO_INT16, AUDIO_INT16, 2, 44100},
        {"wav", AUDIO_INT16, AUDIO_INT16, AUDIO_SINGLE, 2, 44100},
        {"wav", AUDIO_INT16, AUDIO_INT16, AUDIO_INT24, 1, 22050},
        {"wav", AUDIO_INT24, AUDIO_INT24, AUDIO_INT24, 6, 48000},
        {"wav", AUDIO_INT24, AUDIO_INT24, AUDIO_INT32, 2, 96000},
        {"wav", AUDIO_INT24, AUDIO_INT24, AUDIO_DOUBLE, 2, 48000},
        {"wav", AUDIO_INT32, AUDIO_INT32, AUDIO_INT32, 2, 44100},
        {"wav", AUDIO_INT32, AUDIO_INT32, AUDIO_INT16, 3, 32000},
        {"wav", AUDIO_SINGLE, AUDIO_SINGLE, AUDIO_SINGLE, 2, 44100},
        {"wav", AUDIO_SINGLE, AUDIO_SINGLE, AUDIO_INT16, 1, 44100},
        {"wav", AUDIO_DOUBLE, AUDIO_DOUBLE, AUDIO_DOUBLE, 2, 48000},
        {"wav", AUDIO_DOUBLE, AUDIO_DOUBLE, AUDIO_INT24, 1, 48000},
        {"flac", AUDIO_INT8, AUDIO_INT8, AUDIO_INT16, 1, 8000},
        {"flac", AUDIO_UNSPECIFIED, AUDIO_INT16, AUDIO_INT16, 2, 44100},
        {"flac", AUDIO_INT16, AUDIO_INT16, AUDIO_DOUBLE, 2, 44100},
        {"flac", AUDIO_INT16, AUDIO_INT16, AUDIO_INT32, 1, 16000},
        {"flac", AUDIO_INT24, AUDIO_INT24, AUDIO_INT24, 2, 96000},
        {"flac", AUDIO_INT24, AUDIO_INT24, AUDIO_SINGLE, 6, 48000},
        {"flac", AUDIO_INT24, AUDIO_INT24, AUDIO_INT32, 2, 44100},
    };
}

/** The raw decode by a tool no one here wrote: sox for integers, ffmpeg for floats (sox would clip them). */
std::string outsideDecode(const std::string& path, AudioDataType stored) {
    switch (stored) {
        case AUDIO_SINGLE: return mustRun("ffmpeg -v error -i '" + path + "' -f f32le -");
        case AUDIO_DOUBLE: return mustRun("ffmpeg -v error -i '" + path + "' -f f64le -");
        default:
            return mustRun("sox '" + path + "' -t raw -e " + (isUnsigned(stored) ? "unsigned" : "signed") + " -b " +
                           std::to_string(bits(stored)) + " -L -");
    }
}

class PcmWrite : public ScratchParamTest<PcmCase> {};

TEST_P(PcmWrite, OutsideToolsAndOurReaderGetTheScaledInputExactly) {
    const PcmCase& c = GetParam();
    const std::size_t samples = c.rate * 2 + 17;  // more than one frame of 65536, and an odd tail
    const std::vector<unsigned char> planar = planarSignal(c.input, c.channels, samples, double(c.rate), true);
    const std::string path = file("out." + c.extension);

    tmmfb2audiowriter writer(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), AUDIO_FILTER.c_str());
    writer.setSampleRate(c.rate);
    writer.setNumChannels(c.channels);
    writer.setInputDataType(c.input);
    writer.setFileDataType(c.fileType);
    writer.open();
    writeFile(writer, planar, c.input, c.channels, samples);
    writer.close();

    EXPECT_EQ(mustRun("soxi -r '" + path + "'"), std::to_string(c.rate) + "\n");
    EXPECT_EQ(mustRun("soxi -c '" + path + "'"), std::to_string(c.channels) + "\n");
    EXPECT_EQ(mustRun("soxi -s '" + path + "'"), std::to_string(samples) + "\n");
    EXPECT_EQ(mustRun("soxi -b '" + path + "'"), std::to_string(bits(c.stored)) + "\n");
    EXPECT_EQ(probe(path, "a", "sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(probe(path, "a", "channels"), std::to_string(c.channels));

    const std::vector<unsigned char> expected = expectedStored(planar, c.input, c.stored, c.channels, samples);
    const std::string decoded = outsideDecode(path, c.stored);
    const std::vector<unsigned char> outside(decoded.begin(), decoded.end());
    const long long diff = firstDifference(outside, expected);
    EXPECT_EQ(diff, -1) << "outside decode, first differing byte (sample "
                        << diff / static_cast<long long>(AUDIO_SAMPLE_SIZE[c.stored]) << " interleaved)";

    // Our reader hands back the stored type, so the same bytes.
    const AudioProperties p = getAudioProperties(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
    ASSERT_TRUE(p.dataType);
    EXPECT_EQ(*p.dataType, c.stored);
    const AudioRead ours = readAudioFile(path, 4096, c.channels, AUDIO_SAMPLE_SIZE[c.stored]);
    EXPECT_EQ(ours.samples, samples);
    EXPECT_EQ(firstDifference(ours.bytes, expected), -1) << "our reader";
}

INSTANTIATE_TEST_SUITE_P(Formats, PcmWrite, ::testing::ValuesIn(pcmCases()),
                         [](const ::testing::TestParamInfo<PcmCase>& info) {
                             const PcmCase& c = info.param;
                             return c.extension + "_" + typeName(c.fileType) + "_from_" + typeName(c.input) + "_" +
                                    std::to_string(c.channels) + "ch";
                         });

struct LossyCase {
    std::string extension;
    std::string encoder;  // ffmpeg's name, to skip when FFmpeg lacks it (for the reference)
    AudioDataType input;
    std::size_t channels;
    std::size_t rate;
    double minSnr;  // dB of the decode against the input sines
};
void PrintTo(const LossyCase& c, std::ostream* os) {
    *os << c.extension << " from " << typeName(c.input) << ", " << c.channels << " ch, " << c.rate << " Hz";
}

// A tone of a few hundred Hz at half scale keeps well above 20 dB of
// signal to error at the default quality and bit rate in every one of
// these codecs; a sample offset (priming left in, or trimmed twice) or a
// scaling error drops it below 0 dB.
std::vector<LossyCase> lossyCases() {
    return {
        {"ogg", "libvorbis", AUDIO_SINGLE, 2, 44100, 20},
        {"oga", "libvorbis", AUDIO_INT16, 1, 22050, 20},
        {"opus", "libopus", AUDIO_SINGLE, 2, 48000, 20},
        {"opus", "libopus", AUDIO_INT32, 1, 48000, 20},
        {"m4a", "aac", AUDIO_SINGLE, 2, 44100, 20},
        {"m4a", "aac", AUDIO_INT24, 1, 48000, 20},
        {"mp4", "aac", AUDIO_DOUBLE, 2, 32000, 20},
    };
}

/** Interleaved samples of `type` as doubles in [-1, 1). */
std::vector<double> asReal(const unsigned char* data, std::size_t count, AudioDataType type) {
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Sample s = load(data + i * AUDIO_SAMPLE_SIZE[type], type);
        out[i] = isFloat(type) ? s.real : double(s.integer) / double(1LL << (bits(type) - 1));
    }
    return out;
}

double snrDb(const std::vector<double>& reference, const std::vector<double>& got) {
    double signal = 0, error = 0;
    for (std::size_t i = 0; i < std::min(reference.size(), got.size()); ++i) {
        signal += reference[i] * reference[i];
        error += (got[i] - reference[i]) * (got[i] - reference[i]);
    }
    return error == 0 ? INFINITY : 10 * std::log10(signal / error);
}

class LossyWrite : public ScratchParamTest<LossyCase> {};

TEST_P(LossyWrite, LengthRateChannelsExactAndDecodeCloseToInput) {
    const LossyCase& c = GetParam();
    if (!ffmpegHasEncoder(c.encoder) && c.encoder != "aac") GTEST_SKIP() << "ffmpeg lacks " << c.encoder;
    const std::size_t samples = c.rate + 1234;
    const std::vector<unsigned char> planar = planarSignal(c.input, c.channels, samples, double(c.rate), false);
    const std::string path = file("out." + c.extension);

    tmmfb2audiowriter writer(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), AUDIO_FILTER.c_str());
    writer.setSampleRate(c.rate);
    writer.setNumChannels(c.channels);
    writer.setInputDataType(c.input);
    writer.open();
    writeFile(writer, planar, c.input, c.channels, samples);
    writer.close();

    EXPECT_EQ(probe(path, "a", "sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(probe(path, "a", "channels"), std::to_string(c.channels));

    // The input, interleaved, as doubles.
    const std::vector<double> input =
        asReal(expectedStored(planar, c.input, AUDIO_DOUBLE, c.channels, samples).data(), samples * c.channels,
               AUDIO_DOUBLE);

    // The outside decode: libvorbisfile through sox for Vorbis (FFmpeg's
    // Vorbis decoder drops the first 128 samples of libvorbis streams);
    // FFmpeg for Opus and AAC, whose length comes from the container
    // (FFmpeg's command line keeps AAC's end padding).
    std::string raw;
    std::size_t stated = 0;
    if (c.encoder == "libvorbis") {
        raw = mustRun("sox '" + path + "' -t raw -e floating-point -b 32 -L -");
        stated = std::stoul(mustRun("soxi -s '" + path + "'"));
        EXPECT_EQ(probe(path, "a", "duration_ts"), std::to_string(samples)) << "ffprobe's length";
    } else {
        raw = mustRun("ffmpeg -v error -i '" + path + "' -f f32le -");
        stated = c.encoder == "aac" ? std::stoul(probe(path, "a", "duration_ts")) : raw.size() / (4 * c.channels);
    }
    EXPECT_EQ(stated, samples) << "samples per channel in the file";
    const std::vector<double> outside =
        asReal(reinterpret_cast<const unsigned char*>(raw.data()), raw.size() / 4, AUDIO_SINGLE);
    ASSERT_GE(outside.size(), input.size());
    EXPECT_GE(snrDb(input, outside), c.minSnr) << "outside decode against the input, dB";

    const AudioRead ours = readAudioFile(path, 4096, c.channels, 4);
    EXPECT_EQ(ours.samples, samples) << "our reader";
    EXPECT_GE(snrDb(input, asReal(ours.bytes.data(), ours.bytes.size() / 4, AUDIO_SINGLE)), c.minSnr)
        << "our reader against the input, dB";
}

INSTANTIATE_TEST_SUITE_P(Formats, LossyWrite, ::testing::ValuesIn(lossyCases()),
                         [](const ::testing::TestParamInfo<LossyCase>& info) {
                             const LossyCase& c = info.param;
                             return c.extension + "_from_" + typeName(c.input) + "_" + std::to_string(c.channels) +
                                    "ch_" + std::to_string(c.rate);
                         });

// Each limit of the audio device, through the writer, as the host sees it:
// the first library exception of open, a short write, or close.
struct LimitCase {
    std::string name;
    std::string fileName;  // in the scratch folder unless absolute
    std::size_t rate;
    std::size_t channels;
    AudioDataType fileType;
    std::string message;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

std::vector<LimitCase> limitCases() {
    return {
        {"FlacAbove655350Hz", "out.flac", 655351, 1, AUDIO_UNSPECIFIED,
         "Sample rate exceeded 655350 Hz, the maximum sample rate supported by the FLAC format."},
        {"OggAt600Hz", "out.ogg", 600, 1, AUDIO_UNSPECIFIED,
         "Sample rate must be greater than 600 Hz for the OGG format."},
        {"OggBelow600Hz", "out.oga", 400, 2, AUDIO_UNSPECIFIED,
         "Sample rate must be greater than 600 Hz for the OGG format."},
        {"OpusAt600Hz", "out.opus", 600, 1, AUDIO_UNSPECIFIED,
         "Sample rate must be greater than 600 Hz for the OGG format."},
        {"WavZeroChannels", "out.wav", 44100, 0, AUDIO_UNSPECIFIED, "Unsupported value for Number of Channels"},
        {"FlacZeroChannels", "out.flac", 44100, 0, AUDIO_UNSPECIFIED, "Unsupported value for Number of Channels"},
        {"AacZeroChannels", "out.m4a", 44100, 0, AUDIO_UNSPECIFIED, "Unsupported value for Number of Channels"},
        {"FlacNineChannels", "out.flac", 44100, 9, AUDIO_UNSPECIFIED, "Unsupported value for Number of Channels"},
        {"UnknownExtension", "out.xyz", 44100, 2, AUDIO_UNSPECIFIED, "The specified file type is not supported."},
        {"Mp3IsReadOnly", "out.mp3", 44100, 2, AUDIO_UNSPECIFIED, "Writing a file of this type is not supported."},
        {"FlacCannotStoreFloat", "out.flac", 44100, 2, AUDIO_SINGLE, "Writing a file of this type is not supported."},
        {"WavZeroRate", "out.wav", 0, 2, AUDIO_UNSPECIFIED, "Unsupported Sample Rate value."},
        {"OpusAt44100Hz", "out.opus", 44100, 2, AUDIO_UNSPECIFIED, "Unsupported Sample Rate value."},
        // Root ignores file modes, so the file must be impossible for anyone:
        // its name is taken by a folder, or it would live in /proc.
        {"NameTakenByFolder", "taken.wav", 44100, 2, AUDIO_UNSPECIFIED,
         "Could not open the file.  Permission denied."},
        {"InsideProc", "/proc/vmm-cannot-exist.wav", 44100, 2, AUDIO_UNSPECIFIED,
         "Could not open the file.  Permission denied."},
    };
}

class AudioWriteLimit : public ScratchParamTest<LimitCase> {};

TEST_P(AudioWriteLimit, ReportsTheTableMessage) {
    const LimitCase& c = GetParam();
    const std::string path = c.fileName[0] == '/' ? c.fileName : file(c.fileName);
    if (c.name == "NameTakenByFolder") std::filesystem::create_directory(path);
    std::string phase;
    const std::string message = libraryMessage([&] {
        tmmfb2audiowriter writer(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), AUDIO_FILTER.c_str());
        writer.setSampleRate(c.rate);
        writer.setNumChannels(c.channels);
        writer.setInputDataType(AUDIO_INT16);
        writer.setFileDataType(c.fileType);
        phase = "open";
        writer.open();
        const std::vector<unsigned char> block(std::max<std::size_t>(c.channels, 1) * 4096 * 2);
        phase = "writeAudio";
        writer.writeAudio(block.data(), 4096, AUDIO_INT16);
        phase = "close";
        writer.close();
        phase = "none";
    });
    EXPECT_EQ(message, c.message) << "thrown at " << phase;
    EXPECT_NE(phase, "none");
}

INSTANTIATE_TEST_SUITE_P(Limits, AudioWriteLimit, ::testing::ValuesIn(limitCases()),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

}  // namespace
