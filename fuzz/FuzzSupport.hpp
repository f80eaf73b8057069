#pragma once
// Shared by the fuzz targets and the seed maker: the formats a fuzzed file can
// pose as (the first input byte picks one), the plug-ins just built, and a
// scratch file per process.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

struct Format {
    const char* extension;
    bool audio;  // opened through the audio reader / getAudioProperties
    bool video;  // opened through the video reader / getVideoProperties
};

// Append only: seeds carry the index of their format in their first byte.
inline constexpr Format FORMATS[] = {
    {"wav", true, false},  {"flac", true, false}, {"ogg", true, false},  {"opus", true, false},
    {"mp3", true, false},  {"aiff", true, false}, {"au", true, false},   {"caf", true, false},
    {"w64", true, false},  {"m4a", true, false},  {"mp4", true, true},   {"avi", true, true},
    {"mj2", false, true},  {"m4v", false, true},
};
inline constexpr std::size_t FORMAT_COUNT = sizeof(FORMATS) / sizeof(FORMATS[0]);

inline int formatIndex(const std::string& extension) {
    for (std::size_t i = 0; i < FORMAT_COUNT; ++i) {
        if (extension == FORMATS[i].extension) return static_cast<int>(i);
    }
    return -1;
}

inline const char* const AUDIO_DEVICE = VENNET_PLUGIN_DIR "/vmm_audiodevice.so";
inline const char* const AUDIO_CONVERTER = VENNET_PLUGIN_DIR "/vmm_audioconverter.so";
inline const char* const AUDIO_FILTER = VENNET_PLUGIN_DIR "/vmm_audiofilter.so";
inline const char* const VIDEO_DEVICE = VENNET_PLUGIN_DIR "/vmm_videodevice.so";
inline const char* const VIDEO_CONVERTER = VENNET_PLUGIN_DIR "/vmm_videoconverter.so";
inline const char* const VIDEO_FILTER = VENNET_PLUGIN_DIR "/vmm_videofilter.so";

// Keeps every plug-in mapped for the whole run: libFuzzer registers a
// module's coverage counters when it is loaded, so a module unloaded and
// loaded again per input would count as new code each time.
inline void keepPluginsLoaded() {
    for (const char* path : {AUDIO_DEVICE, AUDIO_CONVERTER, AUDIO_FILTER, VIDEO_DEVICE,
                             VIDEO_CONVERTER, VIDEO_FILTER}) {
        if (dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
            std::abort();
        }
    }
}

inline std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

/** `<scratch>/in.<extension>` holding `size` bytes; the folder is this process's own. */
inline std::string writeScratchFile(const char* extension, const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        const char* base = std::getenv("VENNET_FUZZ_SCRATCH");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vennet-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    const std::string path = folder + "/in." + extension;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return path;
}

}  // namespace fuzzsupport
