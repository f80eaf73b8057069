// Reading from named pipes: the stream is copied once into a private
// temporary file, so the readers and the media information give what they
// give for the same bytes in a regular file, seeks included, and the copy
// goes with the reader however it ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "RealMediaSupport.hpp"

namespace mm = vennet::multimedia;
using namespace realmedia;

namespace {

class PipeRead : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (IsSkipped()) return;
        // A feeding thread whose reader went away must fail its write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        // The copies go to a folder of the test's own, where they can be seen.
        spoolFolder = file("tmp");
        std::filesystem::create_directory(spoolFolder);
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) oldTmpdir = old;
        hadTmpdir = old != nullptr;
        setenv("TMPDIR", spoolFolder.c_str(), 1);
    }
    void TearDown() override {
        if (writer.joinable()) writer.join();
        if (hadTmpdir)
            setenv("TMPDIR", oldTmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        ScratchTest::TearDown();
    }

    /** A new FIFO named `name` that a thread fills with the bytes of `source`, once a reader opens it. */
    std::string feed(const std::string& name, const std::vector<unsigned char>& source) {
        const std::string fifo = file(name);
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (writer.joinable()) writer.join();
        writer = std::thread([fifo, source] {
            // Blocks until the reader opens its end, as a host's writer does.
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            std::size_t done = 0;
            while (done < source.size()) {
                const ssize_t n = ::write(fd, source.data() + done, source.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        return fifo;
    }

    /** What lies in the temporary folder now. */
    std::vector<std::string> spooled() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(spoolFolder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::string spoolFolder, oldTmpdir;
    bool hadTmpdir = false;
    std::thread writer;
};

struct AudioCase {
    const char* name;
    const char* pipeName;  // the extension is the pipe's own, or none at all
    const char* make;      // a sox command writing the file at %s
};

const AudioCase audioCases[] = {
    {"WavNamedAsWav", "in.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440 sine 660"},
    {"FlacNamedAsFlac", "in.flac", "sox -n -r 48000 -c 1 -b 24 %s synth 0.7 sine 1000"},
    {"FlacWithoutExtension", "stdin", "sox -n -r 22050 -c 2 -b 16 -t flac %s synth 0.3 sine 300"},
};

class PipedAudio : public PipeRead, public ::testing::WithParamInterface<AudioCase> {};

// The count, every sample and a seek after open are the regular file's, and
// the copy is in the TMPDIR folder while the reader is open, gone at close.
TEST_P(PipedAudio, ReadsAsTheSameBytesInARegularFile) {
    const AudioCase& c = GetParam();
    const std::string ext = std::filesystem::path(c.pipeName).extension().string();
    const std::string regular = file("regular" + (ext.empty() ? std::string(".flac") : ext));
    char command[512];
    std::snprintf(command, sizeof command, c.make, ("'" + regular + "'").c_str());
    mustRun(command);
    // The same bytes under the pipe's own name: no extension reads as none.
    const std::string sameName = file("same-" + std::string(c.pipeName));
    std::filesystem::copy_file(regular, sameName);

    const mm::AudioProperties expected =
        mm::getAudioProperties(u16(sameName), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
    ASSERT_TRUE(expected.numChannels && expected.dataType && expected.totalSamples);
    const std::size_t channels = *expected.numChannels;
    std::size_t sampleSize = 0;
    ASSERT_TRUE(mm::findAudioSampleSize(*expected.dataType, sampleSize));
    const AudioRead whole = readAudioFile(sameName, 4096, channels, sampleSize);

    const mm::AudioProperties piped = mm::getAudioProperties(u16(feed(c.pipeName, readBytes(regular))),
                                                             AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
    EXPECT_EQ(piped.totalSamples, expected.totalSamples);
    EXPECT_EQ(piped.totalSamplesExact, expected.totalSamplesExact);
    EXPECT_EQ(piped.format, expected.format);
    EXPECT_TRUE(spooled().empty());
    std::filesystem::remove(file(c.pipeName));

    const std::string fifo = feed(c.pipeName, readBytes(regular));
    mm::fmmfb2audioreader reader(u16(fifo), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    EXPECT_EQ(reader.getFileName(), u16(fifo));
    ASSERT_EQ(spooled().size(), 1u);
    EXPECT_EQ(std::filesystem::path(spooled()[0]).extension().string(), ext);
    const AudioRead read = readAllAudio(reader, 4096, channels, sampleSize);
    EXPECT_EQ(read.samples, *expected.totalSamples);
    EXPECT_EQ(firstDifference(read.bytes, whole.bytes), -1);

    // A seek reads the copy again: the pipe itself is spent by now.
    const std::uint64_t target = *expected.totalSamples / 3;
    reader.seek(target);
    const AudioRead rest = readAllAudio(reader, 1000, channels, sampleSize);
    EXPECT_EQ(rest.samples, *expected.totalSamples - target);
    EXPECT_EQ(firstDifference(rest.bytes, std::vector<unsigned char>(whole.bytes.begin() + target * channels * sampleSize,
                                                                       whole.bytes.end())),
              -1);
    reader.close();
    EXPECT_TRUE(spooled().empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, PipedAudio, ::testing::ValuesIn(audioCases),
                         [](const ::testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

TEST_F(PipeRead, VideoFramesCountAndSeekAreTheRegularFilesOnes) {
    if (!ffmpegHasEncoder("libx264")) GTEST_SKIP() << "ffmpeg has no H.264 encoder";
    const std::string regular = file("regular.mp4");
    mustRun("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=1.2 -c:v libx264 -g 5 -bf 2 "
            "-pix_fmt yuv420p '" + regular + "'");
    const mm::VideoProperties expected =
        mm::getVideoProperties(u16(regular), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str());
    ASSERT_TRUE(expected.numFrames && expected.width && expected.height);
    const std::size_t frameBytes = *expected.width * *expected.height * expected.bands.value_or(3);
    const VideoRead whole = readVideoFile(regular, frameBytes);
    ASSERT_EQ(whole.frames.size(), *expected.numFrames);

    const mm::VideoProperties piped = mm::getVideoProperties(u16(feed("in.mp4", readBytes(regular))),
                                                             VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str());
    EXPECT_EQ(piped.numFrames, expected.numFrames);
    EXPECT_EQ(piped.width, expected.width);
    std::filesystem::remove(file("in.mp4"));

    mm::fmmfb2videoreader reader(u16(feed("in.mp4", readBytes(regular))), VIDEO_DEVICE.c_str(),
                                 VIDEO_CONVERTER.c_str(), 0);
    reader.open();
    std::vector<std::vector<unsigned char>> frames;
    for (;;) {
        std::vector<unsigned char> frame(frameBytes);
        if (reader.readVideo(frame.data(), 1) == 0) break;
        frames.push_back(std::move(frame));
    }
    ASSERT_EQ(frames.size(), whole.frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], whole.frames[i]) << "frame " << i;
    // Frame 7 follows a B-frame run: only an exact seek in the copy gives it.
    reader.seek(7);
    std::vector<unsigned char> frame(frameBytes);
    ASSERT_EQ(reader.readVideo(frame.data(), 1), 1u);
    EXPECT_EQ(frame, whole.frames[7]);
    EXPECT_EQ(spooled().size(), 1u);
    // Destroyed without close: the copy goes with the reader.
}

// A copy goes when the open fails (bytes that are no media), when the reader
// is destroyed without close, and never names the user's error detail.
TEST_F(PipeRead, CopyIsGoneAfterAFailedOpenAndAfterDestruction) {
    std::vector<unsigned char> noise(3000);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 7919u >> 3);
    const std::string fifo = feed("noise.wav", noise);
    {
        mm::fmmfb2audioreader reader(u16(fifo), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
        try {
            reader.open();
            ADD_FAILURE() << "noise opened";
        } catch (const mm::Exception& e) {
            // The detail names the pipe the user gave, never the copy.
            EXPECT_NE(e.detail().find(fifo), std::string::npos) << e.detail();
            EXPECT_EQ(e.detail().find("vennet-pipe"), std::string::npos) << e.detail();
        }
        EXPECT_TRUE(spooled().empty());
    }
    const std::string regular = file("tone.wav");
    mustRun("sox -n -r 8000 -c 1 -b 16 '" + regular + "' synth 0.2 sine 440");
    writer.join();
    std::filesystem::remove(fifo);
    {
        mm::fmmfb2audioreader reader(u16(feed("noise.wav", readBytes(regular))), AUDIO_DEVICE.c_str(),
                                     AUDIO_CONVERTER.c_str(), 0);
        reader.open();
        EXPECT_EQ(spooled().size(), 1u);
    }
    EXPECT_TRUE(spooled().empty());
}

// A pipe whose writer sends nothing is an empty file: the usual error.
TEST_F(PipeRead, EmptyPipeGivesTheEmptyFilesError) {
    const std::string empty = file("empty.wav");
    writeBytes(empty, "", 0);
    const std::string regularMessage = libraryMessage([&] {
        mm::fmmfb2audioreader reader(u16(empty), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
        reader.open();
    });
    ASSERT_FALSE(regularMessage.empty());
    const std::string fifo = feed("nothing.wav", {});
    EXPECT_EQ(libraryMessage([&] {
                  mm::fmmfb2audioreader reader(u16(fifo), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
                  reader.open();
              }),
              regularMessage);
    EXPECT_TRUE(spooled().empty());
}

// A temporary folder that cannot take the copy: the medium's open error,
// naming the pipe and the folder, and nothing left.
TEST_F(PipeRead, MissingTemporaryFolderIsAClearOpenError) {
    const std::string gone = file("no-such-folder");
    setenv("TMPDIR", gone.c_str(), 1);
    const std::string fifo = feed("in.wav", std::vector<unsigned char>(100, 1));
    mm::fmmfb2audioreader reader(u16(fifo), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    try {
        reader.open();
        ADD_FAILURE() << "opened";
    } catch (const mm::AudioWriteException& e) {
        EXPECT_NE(e.detail().find(fifo), std::string::npos) << e.detail();
        EXPECT_NE(e.detail().find(gone), std::string::npos) << e.detail();
    }
    // The writer is still waiting for a reader: let it finish.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (fd >= 0) ::close(fd);
    EXPECT_FALSE(std::filesystem::exists(gone));
}

}  // namespace
