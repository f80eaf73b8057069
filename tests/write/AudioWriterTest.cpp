/*
 * Drives the audio writer against scripted test plug-ins and checks what reaches them and what
 * lands in the data file. A typical test sets properties, opens the writer, writes blocks and
 * closes it; afterwards it reads the plug-in logs as blocks, picks them by header and compares
 * their lines with expected text. Tables of cases cover the option maps sent at open, the cutting
 * of sample blocks into frames of at most 65536 samples per channel, and refused arguments. A
 * device script has to be in place before the writer is opened, because it steers the run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "WriterTestSupport.hpp"

using namespace vennet::multimedia;
using namespace writertest;

namespace {

class AudioWriterTest : public ScratchTest {
protected:
    // Hands back a writer that is built but not open, so a test can still set the properties that
    // travel with the open options.
    std::unique_ptr<tmmfb2audiowriter> makeWriter(const std::string& name) {
        return std::make_unique<tmmfb2audiowriter>(fileName(name), devicePath(), converterPath(),
                                                   filterPath());
    }
};

// Pins the values before any setter is called. The option map cases lean on them: they leave rate,
// channels, bit rate and quality alone and expect 0, 0, 128000 and 0.5 in the maps.
TEST_F(AudioWriterTest, ConstructedWriterHoldsTheDefaults) {
    auto writer = makeWriter("out.wav");
    EXPECT_EQ(writer->getFileDataType(), AUDIO_UNSPECIFIED);
    EXPECT_EQ(writer->getInputDataType(), AUDIO_UNSPECIFIED);
    EXPECT_EQ(writer->getSampleRate(), 0u);
    EXPECT_EQ(writer->getNumChannels(), 0u);
    EXPECT_EQ(writer->getMpeg4AudioBitRate(), 128000.0);
    EXPECT_EQ(writer->getOggQuality(), 0.5);
    EXPECT_EQ(writer->getFileName(), fileName("out.wav"));
}

// ---------------------------------------------------------------- option maps

struct AudioOptionCase {
    const char* name;
    const char* file;
    // Plain ints, so that a row can hold a value outside the table, such as 42; the test casts
    // them for the setters. In these rows a fileType of 8 leaves FileDataType out of the map.
    int inputType;
    int fileType;
    const char* deviceResult;      // script line for the init result "DataType", or ""
    const char* outputDataType;    // "FilterOutputDataType" as logged
    const char* fileDataType;      // "FileDataType" as logged, or nullptr when absent
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const AudioOptionCase& c, std::ostream* os) { *os << c.name; }

// The rows pin one choice. For a wav or flac name, an input type of double, single, int16 or int32
// is sent by its own name, whatever the device reports. The other rows take the device's DataType
// value, or null when there is none. So out.wav with 9 and a device saying single gives single,
// while OUT.WAV with 1 gives single although the device says int16. Case in the extension does not
// matter.
const AudioOptionCase kOptionCases[] = {
    {"DefaultsWithoutDeviceTypeSendNull", "out.wav", 8, 8, "", "null", nullptr},
    {"DefaultsPassTheDeviceTypeForWav", "out.wav", 8, 8, "result DataType string int32", "u16string int32", nullptr},
    {"DefaultsPassTheDeviceTypeForFlac", "out.flac", 8, 8, "result DataType string int16", "u16string int16", nullptr},
    {"WavDoubleKeepsTheInputType", "out.wav", 0, 8, "result DataType string int16", "u16string double", nullptr},
    {"UpperCaseWavSingle", "OUT.WAV", 1, 8, "result DataType string int16", "u16string single", nullptr},
    {"MixedCaseFlacInt16", "out.FlAc", 4, 8, "result DataType string int32", "u16string int16", nullptr},
    {"FlacInt32", "out.flac", 6, 8, "", "u16string int32", nullptr},
    {"WavInt24GoesToTheDevice", "out.wav", 9, 8, "result DataType string single", "u16string single", nullptr},
    {"WavUint8WithoutDeviceTypeIsNull", "out.wav", 3, 8, "", "null", nullptr},
    {"WavOutOfTableTypeGoesToTheDevice", "out.wav", 42, 8, "result DataType string int16", "u16string int16", nullptr},
    {"Mp4Int16GoesToTheDevice", "out.mp4", 4, 8, "result DataType string single", "u16string single", nullptr},
    {"OggDoubleGoesToTheDevice", "out.ogg", 0, 8, "result DataType string single", "u16string single", nullptr},
    {"NoExtensionIsAnotherFormat", "out", 4, 8, "result DataType string int32", "u16string int32", nullptr},
    {"OnlyTheLastExtensionCounts", "out.wav.ogg", 4, 8, "result DataType string single", "u16string single", nullptr},
    {"LongerExtensionIsAnotherFormat", "out.wavx", 4, 8, "result DataType string int32", "u16string int32", nullptr},
    {"DeviceValuePassedUnconverted", "out.ogg", 8, 8, "result DataType u8string int16", "string int16", nullptr},
    {"DeviceNullValuePassedAsNull", "out.ogg", 8, 8, "result DataType null", "null", nullptr},
    {"FileDataTypeInt24", "out.wav", 4, 9, "", "u16string int16", "u16string int24"},
    {"FileDataTypeDouble", "out.flac", 8, 0, "result DataType string int16", "u16string int16", "u16string double"},
    {"FileDataTypeOutsideTheTableIsEmpty", "out.wav", 8, 42, "", "null", "u16string "},
};

class AudioOptionMapTest : public ScratchTest, public ::testing::WithParamInterface<AudioOptionCase> {};

// Runs one session without samples and compares whole maps, so an extra option fails as surely as
// an absent one. Init may carry the file name alone; the rest belongs to open.
TEST_P(AudioOptionMapTest, SendsExactlyTheSpecifiedMaps) {
    const AudioOptionCase& c = GetParam();
    if (c.deviceResult[0] != '\0') script(c.file, std::string(c.deviceResult) + "\n");
    {
        tmmfb2audiowriter writer(fileName(c.file), devicePath(), converterPath(), filterPath());
        writer.setInputDataType(static_cast<AudioDataType>(c.inputType));
        writer.setFileDataType(static_cast<AudioDataType>(c.fileType));
        writer.open();
        writer.close();
    }
    const auto log = deviceLog(c.file);
    const auto inits = blocksStartingWith(log, "init");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].header, "init write 1");
    EXPECT_EQ(optionsOf(inits[0]),
              (std::map<std::string, std::string>{{"Filename", "u16string " + file(c.file).string()}}));

    std::map<std::string, std::string> expected{
        {"FilterTransformType", "u16string InterleaveTranspose"},
        {"FilterOutputDataType", c.outputDataType},
        {"SampleRate", "double 0"},
        {"NumberOfChannels", "double 0"},
        {"BitRate", "double 128000"},
        {"Quality", "double 0.5"},
    };
    // Without a file data type the key must be absent, not present with a null value, which would
    // break the comparison.
    if (c.fileDataType != nullptr) expected["FileDataType"] = c.fileDataType;
    const auto opens = blocksStartingWith(log, "open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(optionsOf(opens[0]), expected);

    // The filter is added with an empty map; its settings come with the open options.
    const auto filter = filterLog();
    const auto configures = blocksStartingWith(filter, "configure");
    ASSERT_EQ(configures.size(), 1u);
    EXPECT_TRUE(configures[0].lines.empty());
    const auto filterOpens = blocksStartingWith(filter, "open");
    ASSERT_EQ(filterOpens.size(), 1u);
    // The filter must see the same options as the device did at its own open, so both are held
    // against one map.
    EXPECT_EQ(optionsOf(filterOpens[0]), expected);
}

// The row's name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, AudioOptionMapTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole numbers set on the writer must still arrive as doubles. The bit rate has a fraction, so a
// trip through an integer type would show.
TEST_F(AudioWriterTest, PropertiesTravelAsDoubles) {
    {
        auto writer = makeWriter("out.m4a");
        writer->setSampleRate(96000);
        writer->setNumChannels(6);
        writer->setMpeg4AudioBitRate(256000.5);
        writer->setOggQuality(0.25);
        writer->open();
        writer->close();
    }
    const auto opens = blocksStartingWith(deviceLog("out.m4a"), "open");
    ASSERT_EQ(opens.size(), 1u);
    const auto options = optionsOf(opens[0]);
    EXPECT_EQ(options.at("SampleRate"), "double 96000");
    EXPECT_EQ(options.at("NumberOfChannels"), "double 6");
    EXPECT_EQ(options.at("BitRate"), formatDouble(256000.5));
    EXPECT_EQ(options.at("Quality"), "double 0.25");
}

// ---------------------------------------------------------------- framing

struct FramingCase {
    const char* name;
    std::size_t samples;
    std::size_t channels;
    AudioDataType type;
    std::vector<std::size_t> frames;  // samples per channel of each frame
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

// Frame lengths come from cutting the samples at 65536 and keeping the rest: 131073 gives 65536,
// 65536 and 1, and 70000 leaves 4464. An exact multiple adds no empty tail frame. With zero
// channels the frames are still sent, with their lengths but no sample bytes.
const FramingCase kFramingCases[] = {
    {"NoSamplesNoFrame", 0, 2, AUDIO_INT16, {}},
    {"OneSample", 1, 1, AUDIO_DOUBLE, {1}},
    {"OneFullFrame", 65536, 2, AUDIO_INT16, {65536}},
    {"OneSampleOver", 65537, 2, AUDIO_INT16, {65536, 1}},
    {"ThreeFramesInt24", 131073, 3, AUDIO_INT24, {65536, 65536, 1}},
    {"Uint24TwoFrames", 65536 + 300, 2, AUDIO_UINT24, {65536, 300}},
    {"UnspecifiedIsOneBytePerSample", 70000, 2, AUDIO_UNSPECIFIED, {65536, 4464}},
    {"FourChannelsSingle", 2 * 65536, 4, AUDIO_SINGLE, {65536, 65536}},
    {"ZeroChannels", 70000, 0, AUDIO_INT16, {65536, 4464}},
};

class AudioFramingTest : public ScratchTest, public ::testing::WithParamInterface<FramingCase> {};

// The caller's block holds one channel after another, and a frame must take the same stretch from
// each channel. The test rebuilds the frames by that rule and checks them twice, in the device's
// records and in the data file.
TEST_P(AudioFramingTest, FramesCarryTheCallersSamplesChannelByChannel) {
    const FramingCase& c = GetParam();
    const std::size_t size = static_cast<std::size_t>(AUDIO_SAMPLE_SIZE[c.type]);
    // One spare byte keeps the pointer valid when the block itself is empty.
    const auto block = patternBytes(c.samples * c.channels * size + 1, 7);
    {
        tmmfb2audiowriter writer(fileName("out.wav"), devicePath(), converterPath(), filterPath());
        writer.setNumChannels(c.channels);
        writer.open();
        writer.writeAudio(block.data(), c.samples, c.type);
        writer.close();
    }

    std::string expectedData;
    std::vector<std::string> expectedFrames;
    std::size_t offset = 0;
    for (std::size_t length : c.frames) {
        std::string frame;
        for (std::size_t ch = 0; ch < c.channels; ++ch) {
            // The stride is the full sample count, not the frame length. In a two-channel int16
            // block of 65537 samples, the second frame has offset 65536: channel 0 is read from
            // byte 131072 and channel 1 from (65537 + 65536) * 2 = 262146.
            const auto* from = block.data() + (ch * c.samples + offset) * size;
            frame.append(reinterpret_cast<const char*>(from), length * size);
        }
        expectedFrames.push_back(frame);
        expectedData += frame;
        offset += length;
    }

    const auto records = blocksStartingWith(deviceLog("out.wav"), "record");
    ASSERT_EQ(records.size(), c.frames.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const std::string length = std::to_string(c.frames[k]);
        // Records are numbered from 1; after the number come the samples per channel and the count
        // of entries listed below the header.
        EXPECT_EQ(records[k].header, "record " + std::to_string(k + 1) + " " + length + " 4");
        ASSERT_EQ(records[k].lines.size(), 4u);
        EXPECT_EQ(records[k].lines[0], "entry 0 bytes " + describeBytes(expectedFrames[k]));
        EXPECT_EQ(records[k].lines[1], "entry 1 size_t " + length);
        EXPECT_EQ(records[k].lines[2], "entry 2 size_t " + std::to_string(c.channels));
        EXPECT_EQ(records[k].lines[3], "entry 3 AudioDataType " + std::to_string(int(c.type)));
    }
    // Comparing to a plain bool keeps a mismatch from dumping both buffers, which can run to over
    // a megabyte, into the test output.
    EXPECT_TRUE(readBytes(file("out.wav")) == expectedData) << "data file differs from the frames";
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioFramingTest, ::testing::ValuesIn(kFramingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two calls on one open writer: 65537 samples make frames of 65536 and 1, then 10 samples make a
// third. The new channel count must affect the second call alone.
TEST_F(AudioWriterTest, EachCallFramesItsOwnBlockWithTheCurrentChannelCount) {
    const auto first = patternBytes(65537 * 2, 1);
    const auto second = patternBytes(10 * 3, 2);
    {
        auto writer = makeWriter("out.wav");
        writer->setNumChannels(2);
        writer->open();
        writer->writeAudio(first.data(), 65537, AUDIO_UINT8);
        writer->setNumChannels(3);
        writer->writeAudio(second.data(), 10, AUDIO_UINT8);
        writer->close();
    }
    const auto records = blocksStartingWith(deviceLog("out.wav"), "record");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].lines[1], "entry 1 size_t 1");  // the short frame is not carried over
    EXPECT_EQ(records[2].lines[1], "entry 1 size_t 10");
    EXPECT_EQ(records[2].lines[2], "entry 2 size_t 3");
    const std::string data = readBytes(file("out.wav"));
    // Has to stop the test on a short file, since substr throws when its start lies past the end.
    ASSERT_EQ(data.size(), first.size() + second.size());
    EXPECT_TRUE(data.substr(first.size()) == std::string(second.begin(), second.end()));
}

// ---------------------------------------------------------------- argument errors

struct ArgumentCase {
    const char* name;
    bool open;
    bool nullData;
    std::size_t samples;
    std::size_t channels;
    int type;
    const char* identifier;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// In the overflow row, 4 samples times a quarter of the largest size_t still fits; the 2 bytes of
// an int16 then push the product past the limit. The data pointer is valid there, so the size
// alone has to cause the refusal.
const ArgumentCase kArgumentCases[] = {
    {"NeverOpened", false, false, 10, 1, AUDIO_INT16, "NotOpen"},
    {"TypeAboveTheTable", true, false, 10, 1, 11, "InvalidDataType"},
    {"NegativeType", true, false, 10, 1, -1, "InvalidDataType"},
    {"NullDataWithSamples", true, true, 10, 1, AUDIO_INT16, "InvalidArgument"},
    {"SizeOverflows", true, false, 4, std::numeric_limits<std::size_t>::max() / 4, AUDIO_INT16,
     "InvalidArgument"},
};

class AudioArgumentTest : public ScratchTest, public ::testing::WithParamInterface<ArgumentCase> {};

// The call must throw with the row's identifier. An open writer then takes a good block, so the
// device must log exactly one record; a writer that was not opened logs none.
TEST_P(AudioArgumentTest, RefusedBeforeAnythingIsWritten) {
    const ArgumentCase& c = GetParam();
    const auto block = patternBytes(64, 3);
    {
        tmmfb2audiowriter writer(fileName("out.wav"), devicePath(), converterPath(), filterPath());
        writer.setNumChannels(c.channels);
        if (c.open) writer.open();
        try {
            writer.writeAudio(c.nullData ? nullptr : block.data(), c.samples,
                              static_cast<AudioDataType>(c.type));
            ADD_FAILURE() << "writeAudio did not throw";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.name(), c.identifier);
            EXPECT_STRNE(e.what(), "");
        }
        if (c.open) {
            // The writer is still usable after a refused call.
            writer.setNumChannels(1);
            // 8 int16 samples on one channel take 16 of the block's 64 bytes. The channel count is
            // reset first because the overflow row left a huge one behind.
            writer.writeAudio(block.data(), 8, AUDIO_INT16);
            writer.close();
        }
    }
    EXPECT_EQ(blocksStartingWith(deviceLog("out.wav"), "record").size(), c.open ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioArgumentTest, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A closed writer must answer like one that was not opened yet, with the same NotOpen identifier.
// The arguments are valid, so the closed state is the one reason left to refuse.
TEST_F(AudioWriterTest, WritingAfterCloseIsRefused) {
    auto writer = makeWriter("out.wav");
    writer->setNumChannels(1);
    writer->open();
    writer->close();
    const unsigned char sample[2] = {1, 2};
    try {
        writer->writeAudio(sample, 1, AUDIO_INT16);
        FAIL() << "writeAudio after close did not throw";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), "NotOpen");
        EXPECT_STREQ(e.what(), "The file must be opened before it is written");
    }
}

}  // namespace
