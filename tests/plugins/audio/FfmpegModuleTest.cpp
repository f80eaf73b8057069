// The audio device's FFmpeg module: found beside the device, loaded only for
// a file that needs FFmpeg, and when it is missing or does not match, those
// files fail with CodecNotFound naming it while every other file still reads
// and writes. Each test runs a copy of the device in a folder of its own.
#include <dlfcn.h>

#include <filesystem>
#include <fstream>

#include "AudioTestSupport.hpp"

namespace audiotest {
namespace {

namespace fs = std::filesystem;

const char* const MODULE_FILE = "vmm_audiodevice_ffmpeg.so";
constexpr std::size_t WAV_FRAMES = 3001;

std::string testPluginPath(const std::string& name) {
    return std::string(VENNET_TEST_PLUGIN_DIR) + "/" + name + VENNET_PLUGIN_SUFFIX;
}

struct BrokenModuleCase {
    const char* name;
    // What lies beside the device under the module's name: nothing (""), a
    // text file ("text"), or a copy of this module of the build tree.
    const char* module;
    const char* reason;  // part of the loader's or the device's message
};

const BrokenModuleCase BROKEN_MODULE_CASES[] = {
    {"Missing", "", "No such file or directory"},
    {"NotAModule", "text", "invalid ELF header"},
    {"NoEntryPoint", VENNET_PLUGIN_DIR "/vmm_audioconverter" VENNET_PLUGIN_SUFFIX, "has no entry point"},
    {"OtherInterfaceVersion", "test:test_ffmpeg_module_other_version", "interface version 2 "},
    {"ShortTable", "test:test_ffmpeg_module_short_table", "table of 8 bytes"},
};

void PrintTo(const BrokenModuleCase& c, std::ostream* os) { *os << c.name; }

/** A folder with a copy of the device, a WAV file and an MPEG-4 audio file. */
class DeviceCopy {
public:
    DeviceCopy() {
        fs::copy_file(pluginPath("vmm_audiodevice"), device());
        runOrFail("sox -D -r 8000 -n -c 1 -b 16 " + wav() + " synth " + std::to_string(WAV_FRAMES) + "s sine 440");
        runOrFail("ffmpeg -v error -f lavfi -i sine=f=440:r=44100:d=0.25 -c:a aac " + m4a());
    }
    std::string device() const { return dir.file("vmm_audiodevice.so"); }
    std::string module() const { return dir.file(MODULE_FILE); }
    std::string wav() const { return dir.file("a.wav"); }
    std::string m4a() const { return dir.file("a.m4a"); }
    std::string file(const std::string& name) const { return dir.file(name); }

private:
    TempDir dir;
};

bool loaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

/** Reads `path` to its end with `device`; the frames read, or the error identifier in `error`. */
std::size_t readAll(pellorplugin::IDevice& device, const std::string& path, std::string& error) {
    Converter converter("vmm_audioconverter");
    Results results;
    error = openForReading(device, path, results);
    if (!error.empty()) return 0;
    return drain(device, *converter).frames;
}

/** Writes a second of a stereo ramp to `path`; empty, or the identifier of the call that failed. */
std::string writeSecond(pellorplugin::IDevice& device, const std::string& path) {
    Options init;
    init.set("Filename", u16(path));
    Results results;
    if (!device.init(pellorplugin::Direction::Write, init.map(), results.map)) return device.errorIdentifier();
    Options open;
    open.set("SampleRate", 44100.0).set("NumberOfChannels", 2.0);
    if (!device.open(open.map())) return device.errorIdentifier();
    std::vector<float> samples(2 * 44100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 200) / 200.0f - 0.5f;
    pellorplugin::Record record{reinterpret_cast<unsigned char*>(samples.data()), std::size_t{44100},
                                std::size_t{2}, AUDIO_SINGLE};
    if (!device.consume(record, 44100)) return device.errorIdentifier();
    if (!device.close()) return device.errorIdentifier();
    return {};
}

class BrokenModule : public ::testing::TestWithParam<BrokenModuleCase> {
protected:
    void SetUp() override {
        if (!haveTool("sox") || !haveTool("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
        if (!ffmpegHasEncoder("aac")) GTEST_SKIP() << "ffmpeg lacks aac";
        folder = std::make_unique<DeviceCopy>();
        const std::string module = GetParam().module;
        if (module == "text") {
            // Longer than an ELF header, so the loader reads it as one.
            std::ofstream(folder->module()) << std::string(200, '#') << "\nnot a shared object\n";
        } else if (module.rfind("test:", 0) == 0) {
            fs::copy_file(testPluginPath(module.substr(5)), folder->module());
        } else if (!module.empty()) {
            fs::copy_file(module, folder->module());
        }
    }

    std::unique_ptr<DeviceCopy> folder;
};

TEST_P(BrokenModule, FilesThatNeedFfmpegFailWithCodecNotFoundNamingTheModule) {
    Device device(AtPath{folder->device()});
    // Twice: a failed load leaves nothing behind that the second attempt trips on.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        std::string error;
        EXPECT_EQ(readAll(*device, folder->m4a(), error), 0u);
        EXPECT_EQ(error, "vmm:audiodevice:CodecNotFound");
        const std::string message = device->errorMessage();
        EXPECT_NE(message.find(folder->module()), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;

        EXPECT_EQ(writeSecond(*device, folder->file("out.m4a")), "vmm:audiodevice:CodecNotFound");
        EXPECT_NE(std::string(device->errorMessage()).find(folder->module()), std::string::npos)
            << device->errorMessage();
    }
}

TEST_P(BrokenModule, FilesOfLibsndfileStillReadAndWrite) {
    Device device(AtPath{folder->device()});
    std::string error;
    EXPECT_EQ(readAll(*device, folder->wav(), error), WAV_FRAMES);
    EXPECT_EQ(error, "");
    ASSERT_EQ(writeSecond(*device, folder->file("out.flac")), "") << device->errorMessage();
    EXPECT_EQ(readAll(*device, folder->file("out.flac"), error), 44100u);
    EXPECT_EQ(error, "");
    // A WAV file that libsndfile refuses keeps the key it has with FFmpeg at hand.
    std::ofstream(folder->file("bad.wav")) << "RIFF" << std::string(4000, 'x');
    EXPECT_EQ(readAll(*device, folder->file("bad.wav"), error), 0u);
    EXPECT_EQ(error, "vmm:audiodevice:FileCorrupt") << device->errorMessage();
}

INSTANTIATE_TEST_SUITE_P(Modules, BrokenModule, ::testing::ValuesIn(BROKEN_MODULE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FfmpegModule, LoadsFromBesideTheDeviceOnlyForAFileThatNeedsIt) {
    if (!haveTool("sox") || !haveTool("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
    if (!ffmpegHasEncoder("aac")) GTEST_SKIP() << "ffmpeg lacks aac";
    DeviceCopy folder;
    fs::copy_file(pluginPath("vmm_audiodevice_ffmpeg"), folder.module());
    Device device(AtPath{folder.device()});
    std::string error;

    EXPECT_EQ(readAll(*device, folder.wav(), error), WAV_FRAMES);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(loaded(folder.module())) << "reading a WAV file loaded the FFmpeg module";

    // The container's length, the encoder's priming and padding dropped.
    const std::string length = run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of csv=p=0 " +
                                   folder.m4a());
    EXPECT_EQ(readAll(*device, folder.m4a(), error), std::stoul(length));
    EXPECT_EQ(error, "") << device->errorMessage();
    EXPECT_TRUE(loaded(folder.module())) << "the MPEG-4 file was read without the module beside the device";

    ASSERT_EQ(writeSecond(*device, folder.file("out.m4a")), "") << device->errorMessage();
    EXPECT_EQ(readAll(*device, folder.file("out.m4a"), error), 44100u);
    EXPECT_EQ(error, "") << device->errorMessage();
}

// The device's folder is taken while the device loads: a host may change its
// working folder between loading a device by a relative path and reading.
TEST(FfmpegModule, IsFoundBesideADeviceLoadedByARelativePathAfterTheHostChangesFolder) {
    if (!haveTool("sox") || !haveTool("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
    if (!ffmpegHasEncoder("aac")) GTEST_SKIP() << "ffmpeg lacks aac";
    DeviceCopy folder;
    fs::copy_file(pluginPath("vmm_audiodevice_ffmpeg"), folder.module());
    const fs::path device = folder.device();
    struct RestoreFolder {
        fs::path saved = fs::current_path();
        ~RestoreFolder() { fs::current_path(saved); }
    } restore;
    fs::current_path(device.parent_path().parent_path());
    Device loaded(AtPath{(device.parent_path().filename() / device.filename()).string()});
    fs::current_path("/");
    std::string error;
    EXPECT_GT(readAll(*loaded, folder.m4a(), error), 0u);
    EXPECT_EQ(error, "") << loaded->errorMessage();
}

}  // namespace
}  // namespace audiotest
