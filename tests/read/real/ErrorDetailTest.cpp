// What a host learns from a failure with the shipped plug-ins: the table's
// identifier and message stay, and the detail says which file, which plug-in
// error and why, in the codec library's or the loader's own words.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "RealMediaSupport.hpp"

namespace {

using namespace realmedia;
using namespace vennet::multimedia;

class ErrorDetail : public ScratchTest {};

TEST_F(ErrorDetail, DamagedFileNamesItselfAndTheDevicesReason) {
    const std::string path = file("noise.wav");
    mustRun("echo 'not a sound file at all, just words' > '" + path + "'");
    try {
        getAudioProperties(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str());
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), "AudioWrite");
        EXPECT_STREQ(e.what(), "Unable to read the file. The file appears to be corrupt.");
        EXPECT_EQ(e.detail().rfind(path + ": vmm:audiodevice:FileCorrupt: ", 0), 0u) << e.detail();
    }
}

// Without its FFmpeg module the audio device cannot read MPEG-4 audio: the
// table's "CodecNotFound" entry, and the module's path and the loader's
// words in the detail.
TEST_F(ErrorDetail, MissingFfmpegModuleIsCodecNotFoundWithTheModulesPath) {
    const std::string plugins = file("plugins");
    std::filesystem::create_directory(plugins);
    for (const char* name : {"vmm_audiodevice", "vmm_audioconverter", "vmm_audiofilter"})
        std::filesystem::copy_file(plugin(name), plugins + "/" + name + ".so");
    const std::string device = plugins + "/vmm_audiodevice.so";
    const std::string converter = plugins + "/vmm_audioconverter.so";
    const std::string m4a = file("a.m4a");
    mustRun("ffmpeg -v error -f lavfi -i sine=duration=0.3 -c:a aac '" + m4a + "'");
    const std::string wav = file("a.wav");
    mustRun("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.1 sine 440");

    const std::string codecMessage = "The codec required to read this file is not available on you system.";
    try {
        fmmfb2audioreader reader(u16(m4a), device.c_str(), converter.c_str(), 0);
        reader.open();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.name(), "AudioWrite");
        EXPECT_EQ(e.what(), codecMessage);
        EXPECT_NE(e.detail().find("vmm:audiodevice:CodecNotFound"), std::string::npos) << e.detail();
        EXPECT_NE(e.detail().find(plugins + "/vmm_audiodevice_ffmpeg.so"), std::string::npos) << e.detail();
    }
    // Writing MPEG-4 audio needs the module too; libsndfile's formats do not.
    try {
        tmmfb2audiowriter writer(u16(file("o.m4a")), device.c_str(), converter.c_str(),
                                 (plugins + "/vmm_audiofilter.so").c_str());
        writer.setSampleRate(8000);
        writer.setNumChannels(1);
        writer.open();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.what(), codecMessage);
        EXPECT_NE(e.detail().find("CodecNotFound"), std::string::npos) << e.detail();
    }
    const AudioProperties p = getAudioProperties(u16(wav), device.c_str(), converter.c_str());
    ASSERT_TRUE(p.totalSamples);
    EXPECT_EQ(*p.totalSamples, 800u);
}

}  // namespace
