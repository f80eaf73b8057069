// Media information: what the device answers at init, taken over when it is
// well formed and left unknown otherwise.
#include "ReadTestSupport.hpp"
#include "vennet/Exceptions.hpp"
#include "vennet/MediaInfo.hpp"

namespace vm = vennet::multimedia;
using readtest::CONVERTER;
using readtest::DEVICE;

namespace {

// Checks how the device's init answers become typed audio and video properties. Each test writes a
// small script as the media file, passes its path to getAudioProperties or getVideoProperties, and
// checks the returned fields or the exception. Two tests also read back the log the device keeps
// beside the script, which shows the option maps it was sent. The base fixture gives every test
// its own folder, so reusing names such as a.wav mixes neither scripts nor logs.
class MediaInfo : public readtest::ScriptFolder {};

TEST_F(MediaInfo, AudioTakesEveryKnownAnswer) {
    // Each result line gives a name, a type and a value. SomethingElse matches no property and
    // must not disturb the others.
    const auto file = script("a.wav",
                             "result SampleRate double 44100\n"
                             "result NumberOfChannels double 2\n"
                             "result DataType string int24\n"
                             "result BitsPerSample double 24\n"
                             "result TotalSamples double 8589934592\n"
                             "result Duration double 2.5\n"
                             "result FileFormat string WAV\n"
                             "result Codec string PCM_24\n"
                             "result SomethingElse double 7\n"
                             "record audio 4 2 9\nend\n");
    const vm::AudioProperties p = vm::getAudioProperties(file, DEVICE, CONVERTER);
    EXPECT_EQ(p.sampleRate, 44100.0);
    EXPECT_EQ(p.numChannels, 2u);
    EXPECT_EQ(p.dataType, AUDIO_INT24);
    EXPECT_EQ(p.bitsPerSample, 24u);
    // 8589934592 is 2^33, so a count cut to 32 bits would arrive as 0.
    EXPECT_EQ(p.totalSamples, 8589934592ull);
    EXPECT_EQ(p.duration, 2.5);
    EXPECT_EQ(p.format, "WAV");
    EXPECT_EQ(p.codec, "PCM_24");

    // Only init: the channel is never opened.
    const auto maps = loggedMaps("a.wav");
    // Fatal on purpose: with an empty log, maps[0] below would index past the end.
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].kind, "init");
    // The whole map is compared, so an extra option fails as surely as a missing one. loggedMaps
    // keeps type and value together, hence the "u16string " prefix.
    EXPECT_EQ(maps[0].options,
              (std::map<std::string, std::string>{{"Filename", "u16string " + path("a.wav")}}));
}

TEST_F(MediaInfo, VideoTakesEveryKnownAnswer) {
    const auto file = script("v.mp4",
                             "result Width double 1280\n"
                             "result Height double 720\n"
                             "result Bands double 3\n"
                             "result FrameRate double 29.97\n"
                             "result NumberOfFrames double 300\n"
                             "result NumberOfFramesExact bool false\n"
                             "result DataType string uint16\n"
                             "result Duration double 10.01\n"
                             "result FileFormat string mov,mp4\n"
                             "result Codec string h264\n"
                             "end\n");
    const vm::VideoProperties p = vm::getVideoProperties(file, DEVICE, CONVERTER);
    EXPECT_EQ(p.width, 1280u);
    EXPECT_EQ(p.height, 720u);
    EXPECT_EQ(p.bands, 3u);
    // Exact equality holds only while the value stays a double; a trip through float would change
    // 29.97.
    EXPECT_EQ(p.frameRate, 29.97);
    EXPECT_EQ(p.numFrames, 300u);
    // This asks for a known false, unlike the unknown value expected for unusable answers.
    EXPECT_EQ(p.numFramesExact, false);
    EXPECT_EQ(p.dataType, VIDEO_UINT16);
    EXPECT_EQ(p.duration, 10.01);
    EXPECT_EQ(p.format, "mov,mp4");
    EXPECT_EQ(p.codec, "h264");

    const auto maps = loggedMaps("v.mp4");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].options,
              (std::map<std::string, std::string>{{"Filename", "u16string " + path("v.mp4")},
                                                  {"UseHardwareAcceleration", "bool false"}}));
}

// Absent, null, empty, ill-typed (u8string is a std::string, not UTF-16)
// and out-of-range answers: none of them is taken for a value.
const char* const badAnswers =
    "result SampleRate string 44100\n"
    "result NumberOfChannels double 2.5\n"
    "result DataType string float80\n"
    "result BitsPerSample double -16\n"
    "result TotalSamples null\n"
    "result Duration double -1\n"
    "result FileFormat u8string WAV\n"
    "result Codec empty\n"
    "result Width bool true\n"
    "result Height double 1e300\n"
    "result Bands string 3\n"
    "result FrameRate double 0\n"
    "result NumberOfFrames double 18446744073709551616\n"
    "result NumberOfFramesExact double 1\n"
    "end\n";

TEST_F(MediaInfo, AudioLeavesUnusableAnswersUnknown) {
    const vm::AudioProperties p = vm::getAudioProperties(script("a.wav", badAnswers), DEVICE, CONVERTER);
    // These checks are for presence, not value: a property holding 0 would still count as known
    // and fail.
    EXPECT_FALSE(p.sampleRate);
    // 2.5 is a number but not a whole one, and it must not be rounded to 2 or 3.
    EXPECT_FALSE(p.numChannels);
    EXPECT_FALSE(p.dataType);
    EXPECT_FALSE(p.bitsPerSample);
    EXPECT_FALSE(p.totalSamples);
    EXPECT_FALSE(p.duration);
    EXPECT_FALSE(p.format);
    EXPECT_FALSE(p.codec);
}

TEST_F(MediaInfo, VideoLeavesUnusableAnswersUnknown) {
    // "invalid" names no element type.
    const vm::VideoProperties p = vm::getVideoProperties(
        script("v.mp4", std::string("result DataType string invalid\n") + badAnswers), DEVICE, CONVERTER);
    // A bool true must not pass as a width of 1.
    EXPECT_FALSE(p.width);
    EXPECT_FALSE(p.height);
    EXPECT_FALSE(p.bands);
    EXPECT_FALSE(p.frameRate);
    // The answer is 2^64, one more than the largest 64-bit unsigned value, 2^64 - 1.
    EXPECT_FALSE(p.numFrames);
    // The reverse of the width case: a double 1 is not taken as true.
    EXPECT_FALSE(p.numFramesExact);
    EXPECT_FALSE(p.dataType);
    EXPECT_FALSE(p.duration);
    EXPECT_FALSE(p.format);
    EXPECT_FALSE(p.codec);
}

TEST_F(MediaInfo, NoAnswersLeaveEverythingUnknown) {
    const vm::AudioProperties a = vm::getAudioProperties(script("a.wav", "end\n"), DEVICE, CONVERTER);
    // One known property makes the whole chain true and fails the check.
    EXPECT_FALSE(a.sampleRate || a.numChannels || a.dataType || a.bitsPerSample || a.totalSamples ||
                 a.duration || a.format || a.codec);
    const vm::VideoProperties v = vm::getVideoProperties(script("v.mp4", "end\n"), DEVICE, CONVERTER);
    EXPECT_FALSE(v.width || v.height || v.bands || v.frameRate || v.numFrames || v.numFramesExact ||
                 v.dataType || v.duration || v.format || v.codec);
}

TEST_F(MediaInfo, DeviceErrorAtInitLeavesAsTheMediumsWriteException) {
    try {
        vm::getAudioProperties(script("a.wav", "error vmm:audiodevice:NoAudio at-init\n"), DEVICE, CONVERTER);
        // Reached only when the call returns normally. An exception of another type passes the
        // catch below and fails the test as uncaught.
        ADD_FAILURE() << "no exception";
    } catch (const vm::AudioWriteException& e) {
        EXPECT_STREQ(e.what(), "File does not contain any audio.");
    }
    try {
        vm::getVideoProperties(script("v.mp4", "error vmm:videodevice:couldNotOpenFile at-init\n"), DEVICE,
                               CONVERTER);
        ADD_FAILURE() << "no exception";
    } catch (const vm::VideoWriteException& e) {
        // The text speaks of writing although the file is only queried, because the device's error
        // surfaces as the write exception.
        EXPECT_STREQ(e.what(), "Could not open the video file for writing.");
    }
}

}  // namespace
