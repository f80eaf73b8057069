/*
 * Posts plug-in events to the audio and video event handlers by hand and checks what a caller gets
 * back. The first message event sets the error flag and fixes the identifier; the part after its
 * last colon is then looked up in the medium's table, and throwIfError raises the matching
 * exception with that text. Event infos are heap objects that the handler has to release, so the
 * fakes count their releases in an atomic that the test owns. The last two tests compare the
 * complete error tables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/ErrorTables.hpp"
#include "vennet/EventHandlers.hpp"
#include "vennet/Exceptions.hpp"

using namespace vennet::multimedia;

namespace {

// A message info as the framework makes them: heap object, freed by release().
class MessageInfo : public pellorplugin::interfaces::IMessageInfo {
public:
    // The counter is held by reference, so it has to outlive every info made with it.
    MessageInfo(std::string id, std::atomic<int>& released, std::string text = "")
        : id_(std::move(id)), text_(std::move(text)), released_(released) {}
    // The pointer is good only until release() deletes this object, so a handler that needs the
    // text later must copy it first.
    const char* getIdentifier() const override { return id_.c_str(); }
    const char* getMessage() const override { return text_.c_str(); }
    // Counts before deleting, because no member may be used afterwards. It also means that an info
    // has to be created with new and released only once.
    void release() override {
        ++released_;
        delete this;
    }

private:
    std::string id_;
    std::string text_;
    std::atomic<int>& released_;
};

class PropertyInfo : public pellorplugin::interfaces::IPropertyInfo {
public:
    explicit PropertyInfo(std::atomic<int>& released) : released_(released) {}
    const char* getIdentifier() const override { return "Duration"; }
    const char* getValue() const override { return "1"; }
    void release() override {
        ++released_;
        delete this;
    }

private:
    std::atomic<int>& released_;
};

// One row of the lookup test. The audio flag chooses both the handler and the exception type that
// is expected from it.
struct LookupCase {
    std::string label;
    std::vector<std::string> identifiers;  // message events, in order
    bool audio;
    std::string expected;
    // GoogleTest finds this function through the argument's type and prints the label when a case
    // fails.
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.label; }
};

class ErrorLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ErrorLookupTest, ThrowsTheMediumsExceptionWithTheTableMessage) {
    const LookupCase& c = GetParam();
    std::atomic<int> released{0};
    std::unique_ptr<EventHandler> handler;
    if (c.audio) handler = std::make_unique<AudioEventHandler>();
    else handler = std::make_unique<VideoEventHandler>();
    // All events go in before the first check, so a row with several identifiers shows which one
    // the handler kept.
    for (const auto& id : c.identifiers) handler->onMessageEvent(new MessageInfo(id, released));
    // Each info is released by the time its call returns, even a later one that no longer changes
    // the result.
    EXPECT_EQ(released, static_cast<int>(c.identifiers.size()));
    EXPECT_TRUE(handler->hasError());
    EXPECT_EQ(handler->getErrorMessage(), c.expected);
    try {
        handler->throwIfError();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), c.audio ? "AudioWrite" : "VideoWrite");
        EXPECT_EQ(e.what(), c.expected);
        // The identifier alone would not prove the type, and callers may catch the medium's own
        // exception class.
        if (c.audio) EXPECT_NE(dynamic_cast<const AudioWriteException*>(&e), nullptr);
        else EXPECT_NE(dynamic_cast<const VideoWriteException*>(&e), nullptr);
    }
    // The flag is never cleared.
    EXPECT_THROW(handler->throwIfError(), Exception);
}

// Expected when the part after the last colon is not a key of the medium's table. Defined ahead of
// the cases, which use it.
const char* const kFallback = "The operation failed due to an unexpected exception";

// In the first row vmm:audiodevice:ReadFailed is cut down to ReadFailed, which the audio table
// has. The video table does not, so the same identifier falls back in the second row. A trailing
// colon leaves an empty key, which falls back too.
const LookupCase kLookupCases[] = {
    {"TwoPrefixes", {"vmm:audiodevice:ReadFailed"}, true, "Unable to read the file."},
    {"TwoPrefixesOnVideo", {"vmm:audiodevice:ReadFailed"}, false, kFallback},
    {"NoPrefix", {"NoAudio"}, true, "File does not contain any audio."},
    {"VideoKey", {"x:couldNotWriteFrame"}, false, "Could not write a video frame."},
    {"JpegInitKeepsItsMark", {"jpeginit"}, false, ">Unable to initialize the JPEG compression library."},
    {"TrailingColon", {"vmm:audiodevice:"}, true, kFallback},
    {"Empty", {""}, true, kFallback},
    {"CaseSensitive", {"readfailed"}, true, kFallback},
    {"Unknown", {"a:b:NoSuchKey"}, true, kFallback},
    // A close that fails after a decode error must not replace the cause.
    {"FirstEventDecides", {"a:FileCorrupt", "a:NoAudio"}, true,
     "Unable to read the file. The file appears to be corrupt."},
};

// The labels become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Tables, ErrorLookupTest, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return info.param.label; });

TEST(EventHandlerTest, DetailNamesTheFileAndTheFirstPluginErrorInItsOwnWords) {
    std::atomic<int> released{0};
    AudioEventHandler handler;
    // Empty as long as no error has been reported.
    EXPECT_EQ(handler.getErrorDetail(), "");
    // The name is given as UTF-8 bytes and has to come back unchanged in the detail.
    handler.setFileName("/tmp/\xC3\xA9t\xC3\xA9.mp3");
    handler.onMessageEvent(
        new MessageInfo("vmm:audiodevice:FileCorrupt", released, "Invalid data found when processing input"));
    // A later error is released like the first but changes neither the message nor the detail.
    handler.onMessageEvent(new MessageInfo("vmm:audiodevice:Unexpected", released, "close failed"));
    try {
        handler.throwIfError();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), "AudioWrite");
        EXPECT_STREQ(e.what(), "Unable to read the file. The file appears to be corrupt.");
        // The detail joins file name, full identifier and plug-in message with a colon and a
        // space. Unlike the table lookup, it keeps the identifier's prefixes.
        EXPECT_EQ(e.detail(),
                  "/tmp/\xC3\xA9t\xC3\xA9.mp3: vmm:audiodevice:FileCorrupt: Invalid data found when processing input");
    }
    // Without a file name or a plug-in message the detail still names the plug-in's error.
    VideoEventHandler bare;
    bare.onMessageEvent(new MessageInfo("vmm:videodevice:openFailed", released));
    // Parts that are missing take their separators with them.
    EXPECT_EQ(bare.getErrorDetail(), "vmm:videodevice:openFailed");
    EXPECT_EQ(released, 3);
}

TEST(EventHandlerTest, ClearBeforeAnyMessageAndOtherEventsChangeNothing) {
    std::atomic<int> released{0};
    AudioEventHandler handler;
    // Null infos are accepted by both of these events.
    handler.onPropertyEvent(nullptr);
    handler.onCustomEvent(nullptr);
    handler.onPropertyEvent(new PropertyInfo(released));
    handler.onDeviceDoneEvent();
    handler.onStateEvent("open");
    // Only one real info was handed over. None of these events counts as an error, so the flag
    // stays unset.
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(handler.hasError());
    EXPECT_NO_THROW(handler.throwIfError());
}

TEST(EventHandlerTest, EventsFromManyThreadsNeverTearTheIdentifier) {
    std::atomic<int> released{0};
    VideoEventHandler handler;
    // The identifiers differ in length and in their number of prefixes, so a mix of two of them
    // would hardly match a key and would yield the fallback text.
    const std::vector<std::string> ids = {"p:couldNotOpenFile", "p:q:invalidFrameRate", "unexpectedError"};
    const std::vector<std::string> messages = {"Could not open the video file for writing.",
                                               "FrameRate must be a positive scalar.",
                                               "Unexpected error writing file."};
    std::vector<std::thread> posters;
    for (std::size_t t = 0; t < ids.size(); ++t) {
        // t is captured by value because the loop goes on changing it. The other variables are
        // captured by reference and must stay alive until the threads are joined.
        posters.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) handler.onMessageEvent(new MessageInfo(ids[t], released));
        });
    }
    int lookups = 0;
    // Look up while the posters run, and at least once after they are done.
    while (released < 6000 || lookups == 0) {
        // No event may have arrived yet; such a turn is not counted as a lookup.
        if (!handler.hasError()) continue;
        const std::string m = handler.getErrorMessage();
        // Which thread posts first is left to chance, so any of the three texts is right.
        EXPECT_TRUE(m == messages[0] || m == messages[1] || m == messages[2]) << m;
        ++lookups;
    }
    // Joined before the checks and before the handler and the counter go out of scope, since the
    // threads use both.
    for (auto& t : posters) t.join();
    EXPECT_EQ(released, 6000);
    EXPECT_GT(lookups, 0);
}

// The tables are the contract with the plug-ins: every key and text, letter for letter.
TEST(ErrorTablesTest, AudioTableHoldsItsTwentyFourEntries) {
    // Compared as a whole, so a missing, extra or reworded entry fails. Spacing counts too, as in
    // the two blanks of the FilePermissionDenied text.
    const ErrorTable expected = {
        {"InitializationFailed", "Failed to initialize internal resources."},
        {"ReadCancelled", "Read was canceled by the user."},
        {"ReadFailed", "Unable to read the file."},
        {"Unexpected", "File could not be processed due to an unexpected error."},
        {"FilePermissionDenied", "Could not open the file.  Permission denied."},
        {"FileCorrupt", "Unable to read the file. The file appears to be corrupt."},
        {"FileTypeNotSupported", "The specified file type is not supported."},
        {"CodecNotFound", "The codec required to read this file is not available on you system."},
        {"UnknownCodec", "Unable to determine the codec required."},
        {"NoAudio", "File does not contain any audio."},
        {"DurationNotSupported", "The duration of this file cannot be determined. The file specified cannot be read if it has no duration."},
        {"SeekFailed", "Could not seek in file.  Sample accurate seeking is not supported for this file on the current platform."},
        {"StreamFormatChanged", "Audio file contains a mid-stream format change. This is currently unsupported in Velmora."},
        {"MetadataReadFailed", "Failed to read metadata from the file."},
        {"UnsupportedSampleRate", "Unsupported Sample Rate value."},
        {"UnsupportedBitRate", "Unsupported Bit Rate value."},
        {"UnsupportedOutputChannels", "Unsupported value for Number of Channels"},
        {"ReadNotSupported", "Reading a file of this type is not supported."},
        {"WriteNotSupported", "Writing a file of this type is not supported."},
        {"Mpeg4MinNumberOfSamplesRequired", "On Windows, writing MPEG-4 AAC files requires a minimum of 1025 samples."},
        {"WavSizeLimit", "Exceeded the 4GB file size limit imposed by the WAV format."},
        {"AudioPropertyUnavailable", "Cannot determine one or more properties of the audio stream."},
        {"MaxFlacSampleRate", "Sample rate exceeded 655350 Hz, the maximum sample rate supported by the FLAC format."},
        {"MinOggSampleRate", "Sample rate must be greater than 600 Hz for the OGG format."},
    };
    AudioEventHandler handler;
    // Checked apart from the contents, so that a wrong number of entries shows at once in the
    // output.
    EXPECT_EQ(handler.getErrorTable().size(), 24u);
    EXPECT_EQ(handler.getErrorTable(), expected);
}

TEST(ErrorTablesTest, VideoTableHoldsItsSixteenEntries) {
    // Some keys share a text, such as couldNotOpenFile and openFailed, so a message does not
    // always tell which key led to it. Case matters as well: initializationFailed belongs here,
    // InitializationFailed to the audio table.
    const ErrorTable expected = {
        {"invalidFileName", "The file name must be specified as a string."},
        {"invalidFrameRate", "FrameRate must be a positive scalar."},
        {"jpeginit", ">Unable to initialize the JPEG compression library."},
        {"couldNotOpenFile", "Could not open the video file for writing."},
        {"couldNotInitFile", "Could not initialize the video file for writing."},
        {"couldNotWriteFrame", "Could not write a video frame."},
        {"jpegcompress", "Unable to compress a frame using the JPEG library."},
        {"kakaduError", "Unexpected error from Kakadu library"},
        {"invalidCharInFileName", "File name contains invalid characters."},
        {"initializationFailed", "Could not initialize the video file for writing."},
        {"openFailed", "Could not open the video file for writing."},
        {"writeFailed", "Could not write a video frame."},
        {"invalidInputs", "FrameRate is too high for the given video frame size. Please reduce the frame rate or image size."},
        {"apiInitFailed", "Failed to initialize MediaFoundation."},
        {"invalidDimensionsMinMax", "On Windows, frame must be between 64 by 64 and 1088 by 1920 when writing MPEG4 files."},
        {"unexpectedError", "Unexpected error writing file."},
    };
    VideoEventHandler handler;
    EXPECT_EQ(handler.getErrorTable().size(), 16u);
    EXPECT_EQ(handler.getErrorTable(), expected);
}

}  // namespace
