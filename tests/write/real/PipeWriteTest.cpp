// Writing into named pipes: the device writes a private file, and close()
// passes it on whole into the pipe, so the pipe's reader gets the bytes a
// regular file gets; a close that cannot pass it on says so, and the private
// file goes however the writer ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "RealMediaSupport.hpp"

using namespace vennet::multimedia;
using namespace realmedia;

namespace {

class PipeWrite : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        if (IsSkipped()) return;
        spoolFolder = file("tmp");
        std::filesystem::create_directory(spoolFolder);
        const char* old = std::getenv("TMPDIR");
        hadTmpdir = old != nullptr;
        if (old != nullptr) oldTmpdir = old;
        setenv("TMPDIR", spoolFolder.c_str(), 1);
    }
    void TearDown() override {
        if (reader.joinable()) reader.join();
        if (hadTmpdir)
            setenv("TMPDIR", oldTmpdir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        ScratchTest::TearDown();
    }

    /** A new FIFO whose reader thread keeps up to `keep` bytes of what arrives in `received`. */
    std::string drain(const std::string& name, std::size_t keep = SIZE_MAX) {
        const std::string fifo = file(name);
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        reader = std::thread([this, fifo, keep] {
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            if (fd < 0) return;
            char buffer[4096];
            for (;;) {
                const std::size_t want = std::min(sizeof buffer, keep - received.size());
                if (want == 0) break;
                const ssize_t n = ::read(fd, buffer, want);
                if (n <= 0) break;
                received.insert(received.end(), buffer, buffer + n);
            }
            // The reader goes away early when `keep` is reached.
            ::close(fd);
        });
        return fifo;
    }

    std::size_t leftInTemporaryFolder() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(spoolFolder), {}));
    }

    std::string spoolFolder, oldTmpdir;
    bool hadTmpdir = false;
    std::thread reader;
    std::vector<unsigned char> received;
};

void writeTone(const std::string& path, std::size_t frames) {
    tmmfb2audiowriter writer(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), AUDIO_FILTER.c_str());
    writer.setSampleRate(8000);
    writer.setNumChannels(2);
    writer.setInputDataType(AUDIO_INT16);
    writer.open();
    std::vector<std::int16_t> planar(frames * 2);
    for (std::size_t i = 0; i < planar.size(); ++i) planar[i] = static_cast<std::int16_t>(i * 37);
    writer.writeAudio(reinterpret_cast<const unsigned char*>(planar.data()), frames, AUDIO_INT16);
    writer.close();
}

// The WAV writer seeks back to finish its header: the pipe still gets the
// finished file, byte for byte the regular file's, and nothing is left.
TEST_F(PipeWrite, PipeGetsTheBytesOfTheRegularFile) {
    const std::string regular = file("regular.wav");
    writeTone(regular, 5000);
    writeTone(drain("out.wav"), 5000);
    reader.join();
    EXPECT_EQ(firstDifference(received, readBytes(regular)), -1);
    EXPECT_EQ(leftInTemporaryFolder(), 0u);
}

TEST_F(PipeWrite, VideoPipeGetsTheRegularFilesFrames) {
    const auto write = [](const std::string& path) {
        tmmfb2videowriter writer(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), VIDEO_FILTER.c_str());
        writer.setWidth(32);
        writer.setHeight(16);
        writer.setFrameRate(10);
        writer.setVideoDataType(VIDEO_UINT8);
        writer.setFourCC(FOURCC_RAW_3_PLANES);
        writer.setFileType(MMFILE_UNCOMPRESSED_AVI);
        writer.open();
        const std::size_t plane = 32 * 16;
        std::vector<unsigned char> frame(plane * 3);
        for (unsigned char f = 0; f < 4; ++f) {
            for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i + 40 * f);
            writer.writeVideo(frame.data(), frame.data() + plane, frame.data() + 2 * plane);
        }
        writer.close();
    };
    const std::string regular = file("regular.avi");
    write(regular);
    write(drain("out.avi"));
    reader.join();
    const std::string piped = file("piped.avi");
    writeBytes(piped, received.data(), received.size());
    const VideoRead expected = readVideoFile(regular, 32 * 16 * 3);
    ASSERT_EQ(expected.frames.size(), 4u);
    EXPECT_EQ(readVideoFile(piped, 32 * 16 * 3).frames, expected.frames);
    EXPECT_EQ(leftInTemporaryFolder(), 0u);
}

// A reader that goes away before the end: close throws, names the pipe, the
// process lives on (no SIGPIPE), and the private file is gone.
TEST_F(PipeWrite, ReaderThatLeavesEarlyFailsTheClose) {
    const std::string fifo = drain("out.wav", 1000);
    try {
        writeTone(fifo, 200000);
        ADD_FAILURE() << "the close passed";
    } catch (const UnexpectedException& e) {
        EXPECT_NE(e.detail().find(fifo), std::string::npos) << e.detail();
        EXPECT_NE(e.detail().find("Broken pipe"), std::string::npos) << e.detail();
        EXPECT_EQ(e.detail().find("vennet-pipe"), std::string::npos) << e.detail();
    }
    reader.join();
    EXPECT_EQ(received.size(), 1000u);
    EXPECT_EQ(leftInTemporaryFolder(), 0u);
}

// Destroyed without close, or failing at open: nothing reaches the pipe and nothing is left.
TEST_F(PipeWrite, NothingIsPassedOnWithoutAClose) {
    const std::string fifo = drain("out.wav");
    {
        tmmfb2audiowriter writer(u16(fifo), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), AUDIO_FILTER.c_str());
        writer.setSampleRate(8000);
        writer.setNumChannels(1);
        writer.setInputDataType(AUDIO_INT16);
        writer.open();
        EXPECT_EQ(leftInTemporaryFolder(), 1u);
        const std::vector<std::int16_t> block(100);
        writer.writeAudio(reinterpret_cast<const unsigned char*>(block.data()), block.size(), AUDIO_INT16);
    }
    EXPECT_EQ(leftInTemporaryFolder(), 0u);
    {
        // No channels: the device refuses the open.
        tmmfb2audiowriter writer(u16(fifo), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), AUDIO_FILTER.c_str());
        writer.setSampleRate(8000);
        writer.setNumChannels(0);
        writer.setInputDataType(AUDIO_INT16);
        EXPECT_THROW(writer.open(), Exception);
    }
    EXPECT_EQ(leftInTemporaryFolder(), 0u);
    // Let the waiting reader see an end with nothing in it.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    reader.join();
    EXPECT_TRUE(received.empty());
}

}  // namespace
