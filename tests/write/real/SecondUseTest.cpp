// The second use of a reader or writer with the shipped plug-ins: a writer
// opened again, a reader opened again, empty and closed reads. The first pass
// is covered elsewhere; these are the paths a second pass takes.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RealMediaSupport.hpp"

namespace {

using namespace realmedia;
using namespace vennet::multimedia;

// Planar int16 stereo: channel 0 counts up from `start`, channel 1 from `start + 20000`.
std::vector<std::int16_t> planarRamp(std::size_t samples, int start) {
    std::vector<std::int16_t> block(2 * samples);
    for (std::size_t i = 0; i < samples; ++i) {
        block[i] = static_cast<std::int16_t>(start + int(i));
        block[samples + i] = static_cast<std::int16_t>(start + 20000 + int(i));
    }
    return block;
}

// The same interleaved, as the file holds it.
std::vector<unsigned char> interleavedRamp(std::size_t samples, int start) {
    std::vector<std::int16_t> out(2 * samples);
    for (std::size_t i = 0; i < samples; ++i) {
        out[2 * i] = static_cast<std::int16_t>(start + int(i));
        out[2 * i + 1] = static_cast<std::int16_t>(start + 20000 + int(i));
    }
    std::vector<unsigned char> bytes(out.size() * 2);
    std::memcpy(bytes.data(), out.data(), bytes.size());
    return bytes;
}

class SecondUse : public ScratchTest {};

/** A video writer of 16x8 RGB uint8 frames at 25 fps for `path`. */
std::unique_ptr<tmmfb2videowriter> smallVideoWriter(const std::string& path, MMFileType type) {
    auto writer = std::make_unique<tmmfb2videowriter>(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(),
                                                      VIDEO_FILTER.c_str());
    writer->setWidth(16);
    writer->setHeight(8);
    writer->setFrameRate(25);
    writer->setFourCC(FOURCC_RAW_3_PLANES);
    writer->setVideoDataType(VIDEO_UINT8);
    writer->setFileType(type);
    return writer;
}

// Each open adds the writer's filter; a second filter in the chain
// interleaved the samples twice.
TEST_F(SecondUse, WavWriterOpenedAgainWritesTheSamplesOnceInterleaved) {
    const std::string path = file("twice.wav");
    tmmfb2audiowriter writer(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), AUDIO_FILTER.c_str());
    writer.setSampleRate(8000);
    writer.setNumChannels(2);
    writer.setInputDataType(AUDIO_INT16);
    writer.setFileDataType(AUDIO_INT16);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        writer.open();
        const std::vector<std::int16_t> block = planarRamp(3000, pass * 100);
        writer.writeAudio(reinterpret_cast<const unsigned char*>(block.data()), 3000, AUDIO_INT16);
        writer.close();
        EXPECT_EQ(probe(path, "a", "channels"), "2");
        const AudioRead read = readAudioFile(path, 4096, 2, 2);
        EXPECT_EQ(read.samples, 3000u);
        EXPECT_EQ(read.bytes, interleavedRamp(3000, pass * 100));
        const std::string raw = mustRun("ffmpeg -v error -i '" + path + "' -f s16le -");
        EXPECT_EQ(std::vector<unsigned char>(raw.begin(), raw.end()), interleavedRamp(3000, pass * 100));
    }
}

// The video writer's second open failed at its first frame.
TEST_F(SecondUse, VideoWriterOpenedAgainWritesItsFrames) {
    const std::string path = file("twice.avi");
    const auto owned = smallVideoWriter(path, MMFILE_UNCOMPRESSED_AVI);
    tmmfb2videowriter& writer = *owned;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        writer.open();
        std::vector<unsigned char> frame(16 * 8 * 3);
        for (std::size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<unsigned char>(k * 7 + pass);
        for (int n = 0; n < 3 + pass; ++n) writer.writeVideo(frame.data(), frame.data() + 128, frame.data() + 256);
        writer.close();
        EXPECT_EQ(probeDecodedFrames(path), 3 + pass);
        const VideoRead read = readVideoFile(path, frame.size());
        ASSERT_EQ(read.frames.size(), std::size_t(3 + pass));
        EXPECT_EQ(read.frames.back(), frame);
    }
}

struct WriterOnOneFile {
    const char* name;
    const char* extension;
    const char* tableMessage;  // the medium's error for a file that cannot be opened
};

void PrintTo(const WriterOnOneFile& c, std::ostream* os) { *os << c.name; }

class TwoWriters : public ScratchTest, public ::testing::WithParamInterface<WriterOnOneFile> {
protected:
    bool video() const { return std::string(GetParam().extension) == ".avi"; }
    std::unique_ptr<tmmfb2filewriter> writer(const std::string& path) const {
        if (video()) {
            return smallVideoWriter(path, MMFILE_UNCOMPRESSED_AVI);
        }
        auto w = std::make_unique<tmmfb2audiowriter>(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(),
                                                     AUDIO_FILTER.c_str());
        w->setSampleRate(8000);
        w->setNumChannels(2);
        w->setInputDataType(AUDIO_INT16);
        w->setFileDataType(AUDIO_INT16);
        return w;
    }
    // Audio: 1000 samples counting from `start`; video: one frame filled with `start`.
    void write(tmmfb2filewriter& w, int start) const {
        if (video()) {
            std::vector<unsigned char> frame(16 * 8 * 3, static_cast<unsigned char>(start));
            static_cast<tmmfb2videowriter&>(w).writeVideo(frame.data(), frame.data() + 128, frame.data() + 256);
            return;
        }
        const std::vector<std::int16_t> block = planarRamp(1000, start);
        static_cast<tmmfb2audiowriter&>(w).writeAudio(reinterpret_cast<const unsigned char*>(block.data()), 1000,
                                                      AUDIO_INT16);
    }
    void open(tmmfb2filewriter& w) const {
        if (video()) static_cast<tmmfb2videowriter&>(w).open();
        else static_cast<tmmfb2audiowriter&>(w).open();
    }
    void close(tmmfb2filewriter& w) const {
        if (video()) static_cast<tmmfb2videowriter&>(w).close();
        else static_cast<tmmfb2audiowriter&>(w).close();
    }
    // The file holds exactly what the first writer wrote: blocks from 0 and 100, or frames of 1 and 2.
    void expectFirstWritersFile(const std::string& path) const {
        if (video()) {
            const VideoRead read = readVideoFile(path, 16 * 8 * 3);
            ASSERT_EQ(read.frames.size(), 2u);
            EXPECT_EQ(read.frames[0], std::vector<unsigned char>(16 * 8 * 3, 1));
            EXPECT_EQ(read.frames[1], std::vector<unsigned char>(16 * 8 * 3, 2));
            return;
        }
        const AudioRead read = readAudioFile(path, 4096, 2, 2);
        std::vector<unsigned char> expected = interleavedRamp(1000, 0);
        const std::vector<unsigned char> second = interleavedRamp(1000, 100);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(read.samples, 2000u);
        EXPECT_EQ(read.bytes, expected);
    }
};

// The second writer is refused before its device touches the file, so the
// first one's file is whole; once the first has closed, the second opens.
TEST_P(TwoWriters, SecondOpenOfAFileInUseIsRefusedAndTheFirstFileStaysWhole) {
    const std::string path = file(std::string("shared") + GetParam().extension);
    auto first = writer(path);
    auto second = writer(path);
    open(*first);
    write(*first, video() ? 1 : 0);
    try {
        open(*second);
        ADD_FAILURE() << "the second open succeeded";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), video() ? "VideoWrite" : "AudioWrite");
        EXPECT_STREQ(e.what(), GetParam().tableMessage);
        EXPECT_NE(e.detail().find(path), std::string::npos) << e.detail();
        EXPECT_NE(e.detail().find("in use"), std::string::npos) << e.detail();
    }
    write(*first, video() ? 2 : 100);
    close(*first);
    expectFirstWritersFile(path);

    // Released at close: the second writer now has the file to itself.
    open(*second);
    write(*second, 7);
    close(*second);
    if (video()) EXPECT_EQ(readVideoFile(path, 16 * 8 * 3).frames.size(), 1u);
    else EXPECT_EQ(readAudioFile(path, 4096, 2, 2).bytes, interleavedRamp(1000, 7));
}

// Another process: vmm writing the same output is refused (exit 1, the
// detail on standard error), and the first writer's file stays whole.
TEST_P(TwoWriters, AnotherProcessWritingTheFileInUseIsRefused) {
    const std::string path = file(std::string("shared") + GetParam().extension);
    const std::string source = file(std::string("source") + GetParam().extension);
    {
        auto w = writer(source);
        open(*w);
        write(*w, 5);
        close(*w);
    }
    auto first = writer(path);
    open(*first);
    write(*first, video() ? 1 : 0);
    int status = 0;
    const std::string said =
        vmmtest::run("'" VMM_TOOL "' convert '" + source + "' '" + path + "' 2>&1; echo \"exit=$?\"", &status);
    EXPECT_NE(said.find("exit=1"), std::string::npos) << said;
    EXPECT_NE(said.find("in use"), std::string::npos) << said;
    write(*first, video() ? 2 : 100);
    close(*first);
    expectFirstWritersFile(path);
}

INSTANTIATE_TEST_SUITE_P(Formats, TwoWriters,
                         ::testing::Values(WriterOnOneFile{"Wav", ".wav", "Could not open the file.  Permission denied."},
                                           WriterOnOneFile{"Flac", ".flac", "Could not open the file.  Permission denied."},
                                           WriterOnOneFile{"Avi", ".avi", "Could not open the video file for writing."}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EmptyOutputCase {
    const char* name;
    const char* extension;
    MMFileType videoType;  // MMFILE_DEFAULT for audio
};

void PrintTo(const EmptyOutputCase& c, std::ostream* os) { *os << c.name; }

class EmptyOutput : public ScratchTest, public ::testing::WithParamInterface<EmptyOutputCase> {};

// Closed with nothing written. An audio file holds no samples and is still
// a file of its format, for our reader (0 samples, the rate and channels
// set) and for ffprobe (one audio stream); an MPEG-4 one read as "no audio".
// A video file takes its frame size from the first frame: close() says that
// none came and leaves no file (it had closed in silence, leaving none).
TEST_P(EmptyOutput, IsAValidEmptyFileOrCloseSaysWhyThereIsNone) {
    const EmptyOutputCase& c = GetParam();
    const std::string path = file(std::string("empty.") + c.extension);
    if (c.videoType == MMFILE_DEFAULT) {
        tmmfb2audiowriter writer(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), AUDIO_FILTER.c_str());
        writer.setSampleRate(44100);
        writer.setNumChannels(2);
        writer.setInputDataType(AUDIO_INT16);
        writer.open();
        writer.close();
        const AudioProperties p = getAudioProperties(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
        EXPECT_EQ(p.numChannels.value_or(0), 2u);
        EXPECT_EQ(p.sampleRate.value_or(0), 44100.0);
        const AudioRead read = readAudioFile(path, 4096, 2, AUDIO_SAMPLE_SIZE[p.dataType.value_or(AUDIO_INT16)]);
        EXPECT_EQ(read.samples, 0u);
        EXPECT_EQ(probe(path, "a", "codec_type"), "audio");
        return;
    }
    const auto owned = smallVideoWriter(path, c.videoType);
    tmmfb2videowriter& writer = *owned;
    writer.open();
    try {
        writer.close();
        ADD_FAILURE() << "close() said nothing";
    } catch (const VideoWriteException& e) {
        EXPECT_STREQ(e.what(), "Could not initialize the video file for writing.");
        EXPECT_NE(e.detail().find("no frame was written"), std::string::npos) << e.detail();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Formats, EmptyOutput,
                         ::testing::Values(EmptyOutputCase{"Wav", "wav", MMFILE_DEFAULT},
                                           EmptyOutputCase{"Flac", "flac", MMFILE_DEFAULT},
                                           EmptyOutputCase{"Ogg", "ogg", MMFILE_DEFAULT},
                                           EmptyOutputCase{"M4a", "m4a", MMFILE_DEFAULT},
                                           EmptyOutputCase{"Avi", "avi", MMFILE_UNCOMPRESSED_AVI},
                                           EmptyOutputCase{"Mp4", "mp4", MMFILE_MPEG4},
                                           EmptyOutputCase{"Mj2", "mj2", MMFILE_LOSSLESS_MJ2}),
                         [](const auto& info) { return std::string(info.param.name); });

class ReaderSecondUse : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (IsSkipped()) return;
        wav = file("in.wav");
        // 44,100 stereo frames: more than the device's first records hold.
        mustRun("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 1 sine 440 sine 660");
        whole = readAudioFile(wav, 4096, 2, 2);
        ASSERT_EQ(whole.samples, 44100u);
    }
    std::string wav;
    AudioRead whole;
};

// What the first pass left queued came before the second pass (87,200 of 44,100).
TEST_F(ReaderSecondUse, OpenAgainReadsTheWholeFileOnceFromItsStart) {
    fmmfb2audioreader reader(u16(wav), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    unsigned char* samples = nullptr;
    ASSERT_EQ(reader.readAudio(&samples, 1000), 1000u);
    delete[] samples;
    // Let the device fill the stream, so that there is something to leave behind.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reader.close();
    reader.open();
    const AudioRead again = readAllAudio(reader, 4096, 2, 2);
    EXPECT_EQ(again.samples, 44100u);
    EXPECT_EQ(again.bytes, whole.bytes);
    reader.close();
}

TEST_F(ReaderSecondUse, ZeroSamplesReadNothingAndTheWholeFileFollows) {
    fmmfb2audioreader reader(u16(wav), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    unsigned char* samples = reinterpret_cast<unsigned char*>(&reader);
    EXPECT_EQ(reader.readAudio(&samples, 0), 0u);
    EXPECT_EQ(samples, nullptr);
    const AudioRead rest = readAllAudio(reader, 4096, 2, 2);
    EXPECT_EQ(rest.bytes, whole.bytes);
}

// A read after close waited the whole time-out and threw ReadTimeOutException.
TEST_F(ReaderSecondUse, ReadAfterCloseIsNotOpenAtOnce) {
    fmmfb2audioreader reader(u16(wav), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    reader.close();
    unsigned char* samples = nullptr;
    const auto start = std::chrono::steady_clock::now();
    try {
        reader.readAudio(&samples, 100);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), "NotOpen");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(samples, nullptr);
}

TEST_F(ReaderSecondUse, VideoReaderOpenedAgainStartsAtTheFirstFrame) {
    const std::string avi = file("in.avi");
    mustRun("ffmpeg -v error -f lavfi -i testsrc=size=32x16:rate=25:duration=0.48 -c:v rawvideo -pix_fmt bgr24 '" +
            avi + "'");
    const std::size_t frameBytes = 32 * 16 * 3;
    const VideoRead all = readVideoFile(avi, frameBytes);
    ASSERT_EQ(all.frames.size(), 12u);
    fmmfb2videoreader reader(u16(avi), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
    reader.open();
    std::vector<unsigned char> frame(frameBytes);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
    reader.close();
    reader.open();
    std::size_t k = 0;
    while (!reader.isEndOfStream()) {
        ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
        ASSERT_LT(k, all.frames.size());
        EXPECT_EQ(frame, all.frames[k]) << "frame " << k;
        ++k;
    }
    EXPECT_EQ(k, 12u);
    reader.close();
}

}  // namespace
