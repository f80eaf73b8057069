// The writer base, driven through the audio and video writers: location
// check, plug-in creation failures, the open/close sequence, flow control,
// draining and the flush path after a plug-in error.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "WriterTestSupport.hpp"

using namespace vennet::multimedia;
using namespace writertest;

namespace {

// ---------------------------------------------------------------- construction

enum class Medium { Audio, Video };

// Returns the writer through its base class, so the construction tests can run the same steps for
// audio and video. An exception from either constructor passes straight through.
std::unique_ptr<tmmfb2filewriter> makeWriter(Medium medium, const std::u16string& name,
                                             const char* device, const char* converter,
                                             const char* filter) {
    if (medium == Medium::Audio) return std::make_unique<tmmfb2audiowriter>(name, device, converter, filter);
    return std::make_unique<tmmfb2videowriter>(name, device, converter, filter);
}

struct CreationCase {
    const char* name;
    Medium medium;
    const char* device;
    const char* converter;
    const char* identifier;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

// The filter path is good for all rows, and each row makes one plug-in fail: either its path leads
// nowhere, or it names a real plug-in of the other kind, such as the device library offered as
// converter. The identifier says which role failed, not which file.
const CreationCase kCreationCases[] = {
    {"AudioMissingConverter", Medium::Audio, VENNET_TEST_PLUGIN_DIR "/test_device" VENNET_PLUGIN_SUFFIX,
     "/nonexistent/none_converter" VENNET_PLUGIN_SUFFIX, "ConverterCreationFailed"},
    {"AudioMissingDevice", Medium::Audio, "/nonexistent/none_device" VENNET_PLUGIN_SUFFIX,
     VENNET_TEST_PLUGIN_DIR "/test_converter" VENNET_PLUGIN_SUFFIX, "ChannelCreationFailed"},
    {"VideoConverterOfWrongKind", Medium::Video, VENNET_TEST_PLUGIN_DIR "/test_device" VENNET_PLUGIN_SUFFIX,
     VENNET_TEST_PLUGIN_DIR "/test_device" VENNET_PLUGIN_SUFFIX, "ConverterCreationFailed"},
    {"VideoDeviceOfWrongKind", Medium::Video, VENNET_TEST_PLUGIN_DIR "/test_converter" VENNET_PLUGIN_SUFFIX,
     VENNET_TEST_PLUGIN_DIR "/test_converter" VENNET_PLUGIN_SUFFIX, "ChannelCreationFailed"},
};

class CreationFailureTest : public ScratchTest, public ::testing::WithParamInterface<CreationCase> {};

// Handlers are tried from the top, so the two derived classes must stay above Exception; below it,
// a leaked subclass would be caught as the base and pass. What must arrive is the base type, still
// carrying the subclass's name and message.
TEST_P(CreationFailureTest, ArrivesAsPlainExceptionWithTheSubclassName) {
    const CreationCase& c = GetParam();
    try {
        makeWriter(c.medium, fileName("out.wav"), c.device, c.converter, filterPath());
        FAIL() << "construction did not throw";
    } catch (const ConverterCreationFailedException&) {
        FAIL() << "the derived class leaked out";
    } catch (const ChannelCreationFailedException&) {
        FAIL() << "the derived class leaked out";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), c.identifier);
        // Takes the expected text from a fresh exception of the named class, so the table needs no
        // copy of the message.
        const std::string expected = std::string(c.identifier) == "ConverterCreationFailed"
                                         ? ConverterCreationFailedException().what()
                                         : ChannelCreationFailedException().what();
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CreationFailureTest, ::testing::ValuesIn(kCreationCases),
                         [](const auto& info) { return std::string(info.param.name); });

class FileWriterTest : public ScratchTest {};

// The plug-in paths lead nowhere, so a writer that loaded plug-ins first would fail with a
// creation exception instead. The exception type thus proves the order of the checks.
TEST_F(FileWriterTest, MissingFolderIsFoundBeforeAnyPlugInIsLoaded) {
    for (Medium medium : {Medium::Audio, Medium::Video}) {
        // Plug-in paths that would fail too: the folder check must come first.
        EXPECT_THROW(makeWriter(medium, fileName("no/such/folder/out.wav"),
                                "/nonexistent/d" VENNET_PLUGIN_SUFFIX, "/nonexistent/c" VENNET_PLUGIN_SUFFIX,
                                "/nonexistent/f" VENNET_PLUGIN_SUFFIX),
                     OutputFileLocationNotFoundException);
    }
}

#ifndef _WIN32
// A socket cannot be opened by name. (A named pipe is written at close, and
// /dev/null stays a place to write to: the reliability tests fill it past
// 4 GiB.)
TEST_F(FileWriterTest, SocketIsRefusedBeforeAnyPlugInIsLoaded) {
    const std::string path = file("socket.wav").string();
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below takes the closing zero as well. A scratch path too
    // long for the address stops the test here instead of overrunning sun_path.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Binding is enough to create the socket's entry in the file system; the test needs no listen
    // or connection.
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (Medium medium : {Medium::Audio, Medium::Video}) {
        try {
            makeWriter(medium, std::u16string(path.begin(), path.end()), "/nonexistent/d" VENNET_PLUGIN_SUFFIX,
                       "/nonexistent/c" VENNET_PLUGIN_SUFFIX, "/nonexistent/f" VENNET_PLUGIN_SUFFIX);
            ADD_FAILURE() << "no exception";
        } catch (const OutputFileLocationNotFoundException& e) {
            EXPECT_EQ(e.detail(), path + " is a socket, not a regular file");
        }
    }
    ::close(listening);
}
#endif

// A bare name and an empty one have no folder part to look up, so the location check must let them
// through. The writers are dropped unopened, so this covers construction alone and says nothing
// about opening an empty name.
TEST_F(FileWriterTest, ExistingFolderBareNameAndEmptyNamePassTheCheck) {
    for (const std::u16string& name : {fileName("out.wav"), std::u16string(u"bare.wav"), std::u16string()}) {
        EXPECT_NO_THROW(makeWriter(Medium::Audio, name, devicePath(), converterPath(), filterPath()));
        EXPECT_NO_THROW(makeWriter(Medium::Video, name, devicePath(), converterPath(), filterPath()));
    }
}

// ---------------------------------------------------------------- open and close

class AudioSessionTest : public ScratchTest {
protected:
    // Sets one channel, so with AUDIO_UINT8 the sample count equals the byte count unless a test
    // changes it. A filter path that leads nowhere does no harm here, since the filter is first
    // needed in open.
    std::unique_ptr<tmmfb2audiowriter> makeAudio(const std::string& name = "out.wav",
                                                 const char* filter = nullptr) {
        auto writer = std::make_unique<tmmfb2audiowriter>(fileName(name), devicePath(), converterPath(),
                                                          filter != nullptr ? filter : filterPath());
        writer->setNumChannels(1);
        return writer;
    }
    // A zero-sample write: the error check, the space wait, nothing written.
    static void poke(tmmfb2audiowriter& writer) { writer.writeAudio(nullptr, 0, AUDIO_INT8); }
};

// Counts calls in the logs: a second open on an open writer must return without another init, open
// or filter configure.
TEST_F(AudioSessionTest, SecondOpenMakesNoFrameworkCall) {
    {
        auto writer = makeAudio();
        writer->open();
        writer->open();
        writer->close();
    }
    const auto log = deviceLog("out.wav");
    EXPECT_EQ(blocksStartingWith(log, "init").size(), 1u);
    EXPECT_EQ(blocksStartingWith(log, "open").size(), 1u);
    EXPECT_EQ(blocksStartingWith(filterLog(), "configure").size(), 1u);
}

TEST_F(AudioSessionTest, CloseAndDrainOnANeverOpenedWriterDoNothing) {
    auto writer = makeAudio();
    EXPECT_NO_THROW(writer->drainOutput());
    EXPECT_NO_THROW(writer->close());
    EXPECT_NO_THROW(writer->close());
    // The device was never initialised, so it never even opened its log.
    EXPECT_TRUE(deviceLog("out.wav").empty());
}

// A reopened writer starts afresh: the device is initialised and the filter configured once more,
// so the logs hold two of each while the data file holds one session.
TEST_F(AudioSessionTest, ReopeningRunsTheWholeSequenceAgain) {
    const auto first = patternBytes(100, 1);
    const auto second = patternBytes(50, 2);
    {
        auto writer = makeAudio();
        writer->open();
        writer->writeAudio(first.data(), first.size(), AUDIO_UINT8);
        writer->close();
        writer->open();
        writer->writeAudio(second.data(), second.size(), AUDIO_UINT8);
        writer->close();
    }
    const auto log = deviceLog("out.wav");
    EXPECT_EQ(blocksStartingWith(log, "init").size(), 2u);
    EXPECT_EQ(blocksStartingWith(log, "open").size(), 2u);
    EXPECT_EQ(blocksStartingWith(filterLog(), "configure").size(), 2u);
    // Each open truncates the file: only the second session is left.
    EXPECT_EQ(readBytes(file("out.wav")), std::string(second.begin(), second.end()));
}

TEST_F(AudioSessionTest, FailingFilterLeavesTheWriterNotOpen) {
    // Makes the test filter fail while it is being configured, at a point where the channel has
    // already been initialised. That is why the log holds two inits at the end, one from each
    // attempt.
    setEnvironment("TEST_FILTER_FAIL", "configure");
    auto writer = makeAudio();
    EXPECT_THROW(writer->open(), FilterCreationFailedException);
    try {
        poke(*writer);
        FAIL() << "a write on the writer that failed to open did not throw";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), "NotOpen");
    }

    // Same writer, with the failure switched off: a failed open must leave nothing behind that
    // stops the next one.
    setEnvironment("TEST_FILTER_FAIL", nullptr);
    writer->open();
    const unsigned char samples[4] = {1, 2, 3, 4};
    writer->writeAudio(samples, 4, AUDIO_UINT8);
    writer->close();
    // The second open initialised the channel again.
    EXPECT_EQ(blocksStartingWith(deviceLog("out.wav"), "init").size(), 2u);
    EXPECT_EQ(readBytes(file("out.wav")), std::string("\x01\x02\x03\x04"));
}

// makeAudio stands outside the expectation, so construction has to succeed with the bad path and
// the failure has to come from open.
TEST_F(AudioSessionTest, MissingFilterPlugInFailsOpen) {
    auto writer = makeAudio("out.wav", "/nonexistent/no_filter" VENNET_PLUGIN_SUFFIX);
    EXPECT_THROW(writer->open(), FilterCreationFailedException);
}

struct PluginErrorCase {
    const char* name;
    const char* scriptLine;
    const char* message;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const PluginErrorCase& c, std::ostream* os) { *os << c.name; }

// The scripts raise the error at two stages, init and open, and both must surface alike. An
// identifier without a message of its own falls back to a general text.
const PluginErrorCase kOpenErrorCases[] = {
    {"AtInit", "error vmm:audiodevice:FileTypeNotSupported at-init", "The specified file type is not supported."},
    {"AtOpen", "error vmm:audiodevice:UnsupportedSampleRate at-open", "Unsupported Sample Rate value."},
    {"UnknownIdentifier", "error vmm:audiodevice:NoSuchThing at-open",
     "The operation failed due to an unexpected exception"},
};

class OpenErrorTest : public AudioSessionTest, public ::testing::WithParamInterface<PluginErrorCase> {};

// After the throw, poke tells the state: NotOpen means the failed open left the writer closed,
// whereas an open writer with a pending plug-in error would answer with AudioWrite.
TEST_P(OpenErrorTest, ThrowsTheTableMessageAndStaysClosed) {
    script("out.wav", std::string(GetParam().scriptLine) + "\n");
    auto writer = makeAudio();
    try {
        writer->open();
        FAIL() << "open did not throw";
    } catch (const AudioWriteException& e) {
        EXPECT_STREQ(e.name(), "AudioWrite");
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    try {
        poke(*writer);
        FAIL() << "a write on the failed writer did not throw";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), "NotOpen");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenErrorTest, ::testing::ValuesIn(kOpenErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- flow control

TEST_F(AudioSessionTest, FullStreamMakesTheWriteWaitAndEveryFrameArrivesOnce) {
    // Each consume takes a few ms, so the five-frame stream fills and the write
    // loop has to resend tails; the short last frame is accepted together with
    // whole ones and must count as written.
    script("out.wav", "pause 3\n");
    // Twelve whole frames and a short one make 13 records, and the second call adds one of 1000
    // samples, 14 in all. With 2 channels at a byte a sample the file must hold 2 * 787432 + 2000
    // = 1576864 bytes, so a tail sent twice or lost shows in the size as well.
    const std::size_t samples = 12 * 65536 + 1000;
    const auto block = patternBytes(samples * 2, 5);
    {
        auto writer = makeAudio();
        writer->setNumChannels(2);
        writer->open();
        writer->writeAudio(block.data(), samples, AUDIO_UINT8);
        writer->writeAudio(block.data(), 1000, AUDIO_UINT8);
        writer->close();
    }
    const auto records = blocksStartingWith(deviceLog("out.wav"), "record");
    ASSERT_EQ(records.size(), 14u);
    for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(records[k].lines[1], "entry 1 size_t 65536");
    EXPECT_EQ(records[12].lines[1], "entry 1 size_t 1000");
    EXPECT_EQ(records[13].lines[1], "entry 1 size_t 1000");
    EXPECT_EQ(readBytes(file("out.wav")).size(), samples * 2 + 2000);
}

TEST_F(AudioSessionTest, CloseDrainsWhatIsStillQueued) {
    script("out.wav", "pause 20\n");
    // One frame more than the five the stream holds. At 20 ms a record, the device still has work
    // queued when the write returns.
    const std::size_t samples = 6 * 65536;
    const auto block = patternBytes(samples, 6);
    auto writer = makeAudio();
    writer->open();
    writer->writeAudio(block.data(), samples, AUDIO_UINT8);
    // The write returns once the stream has taken everything, well before the
    // slow device is through; close must wait for it.
    writer->close();
    // The log is read while the writer still exists, so the drain has to be the work of close and
    // not of the destructor. The last block being "close" shows that the channel was shut after
    // the sixth record.
    const auto log = deviceLog("out.wav");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(blocksStartingWith(log, "record").size(), 6u);
    EXPECT_EQ(log.back().header, "close");
    EXPECT_EQ(readBytes(file("out.wav")), std::string(block.begin(), block.end()));
}

// ---------------------------------------------------------------- plug-in errors while writing

TEST_F(AudioSessionTest, ErrorReportedBeforeAWriteArrivesAsTheTableMessage) {
    // The device fails its first record after a pause, long after the write returned.
    script("out.wav", "pause 200\nerror vmm:audiodevice:WavSizeLimit at-record 1\n");
    auto writer = makeAudio();
    writer->open();
    const unsigned char samples[8] = {};
    writer->writeAudio(samples, 8, AUDIO_UINT8);
    // poke queues no samples, so it can be repeated until the device has failed without feeding it
    // more data. An error found at the start of a write keeps its table message, unlike one found
    // while the write is waiting.
    const auto error = waitForThrow<Exception>([&] { poke(*writer); });
    EXPECT_STREQ(error.name(), "AudioWrite");
    EXPECT_STREQ(error.what(), "Exceeded the 4GB file size limit imposed by the WAV format.");
}

TEST_F(AudioSessionTest, ErrorDuringAWriteBecomesUnexpectedAndCloseTakesTheFlushPath) {
    // The device stops at its first record, so a ten-frame block can never be
    // taken: the write loop finds the error while it waits.
    script("out.wav", "error vmm:audiodevice:UnsupportedOutputChannels at-record 1\n");
    // Ten frames against a five-frame stream: even with the first one taken by the device, the
    // rest cannot fit, so the call cannot finish normally.
    const std::size_t samples = 10 * 65536;
    const auto block = patternBytes(samples, 8);
    auto writer = makeAudio();
    writer->open();
    try {
        writer->writeAudio(block.data(), samples, AUDIO_UINT8);
        FAIL() << "the write did not throw";
    } catch (const UnexpectedException& e) {
        // An error met in the middle of a write is reported with a general text; the device's own
        // message comes out at close.
        EXPECT_STREQ(e.name(), "Unexpected");
        EXPECT_STREQ(e.what(), "Unexpected exception occurred when writing to the file");
    }

    // Every close flushes, closes the channel and then throws; the writer stays open.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Two rounds show that the error stays pending: close throws the same message again, and a
        // write in between still gets past the open-state check.
        SCOPED_TRACE("close attempt " + std::to_string(attempt));
        try {
            writer->close();
            FAIL() << "close did not throw";
        } catch (const AudioWriteException& e) {
            EXPECT_STREQ(e.what(), "Unsupported value for Number of Channels");
        }
        const auto log = deviceLog("out.wav");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().header, "close") << "the channel was not closed before the throw";
        try {
            poke(*writer);
            FAIL() << "a write after the error did not throw";
        } catch (const AudioWriteException&) {
            // Still open: the error check, not the open-state check, answered.
        }
    }
    // The writer is destroyed while open and with the error pending. unique_ptr::reset is
    // noexcept, so a throw from the destructor would end the test program; getting past this line
    // is the real check.
    EXPECT_NO_THROW(writer.reset());
}

// ---------------------------------------------------------------- video through the base

TEST_F(FileWriterTest, VideoFramesWaitForTheTenFrameStreamAndArriveInOrder) {
    script("out.avi", "pause 2\n");
    // More than twice the ten frames the stream holds, with a pause per record, so the writes have
    // to wait for room. A frame is one plane of 4 * 3 = 12 bytes, which makes 300 bytes in the
    // file.
    const std::size_t frames = 25;
    std::string expected;
    {
        tmmfb2videowriter writer(fileName("out.avi"), devicePath(), converterPath(), filterPath());
        writer.setWidth(4);
        writer.setHeight(3);
        writer.setVideoDataType(VIDEO_UINT8);
        writer.setFourCC(FOURCC_RAW_1_PLANE);
        writer.open();
        for (std::size_t f = 0; f < frames; ++f) {
            const auto plane = patternBytes(12, static_cast<std::uint32_t>(f));
            writer.writeVideo(plane.data(), nullptr, nullptr);
            expected.append(plane.begin(), plane.end());
        }
        writer.close();
    }
    const auto records = blocksStartingWith(deviceLog("out.avi"), "record");
    ASSERT_EQ(records.size(), frames);
    // The header ends in the record's length and its entry count, as with audio: one frame at a
    // time, with five entries.
    for (const auto& record : records) EXPECT_EQ(record.header.substr(record.header.size() - 4), " 1 5");
    EXPECT_TRUE(readBytes(file("out.avi")) == expected);
}

TEST_F(FileWriterTest, VideoErrorDuringAFrameSurfacesAsTheVideoTableMessage) {
    script("out.avi", "error vmm:videodevice:couldNotWriteFrame at-record 1\n");
    tmmfb2videowriter writer(fileName("out.avi"), devicePath(), converterPath(), filterPath());
    writer.setWidth(2);
    writer.setHeight(2);
    writer.setVideoDataType(VIDEO_UINT8);
    writer.setFourCC(FOURCC_RAW_1_PLANE);
    writer.open();
    const unsigned char plane[4] = {1, 2, 3, 4};
    writer.writeVideo(plane, nullptr, nullptr);
    // A video write always adds a frame, so wait for the device to take the
    // first one (its log says so) and fail, instead of polling with more frames.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The blank after the number keeps record 10 from matching. The deadline ends the wait if the
    // device logs nothing, and the checks below then decide the result.
    while (readBytes(file("out.avi").string() + ".log").find("record 1 ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The failure is posted right after the record is logged.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    try {
        // The error was posted before this call, so it must come with its table message, not the
        // general text of an error met in mid-write. Close then has to report the same error
        // again.
        writer.writeVideo(plane, nullptr, nullptr);
        FAIL() << "the write after the error did not throw";
    } catch (const VideoWriteException& e) {
        EXPECT_STREQ(e.name(), "VideoWrite");
        EXPECT_STREQ(e.what(), "Could not write a video frame.");
    }
    try {
        writer.close();
        FAIL() << "close did not throw";
    } catch (const VideoWriteException& e) {
        EXPECT_STREQ(e.what(), "Could not write a video frame.");
    }
}

}  // namespace
