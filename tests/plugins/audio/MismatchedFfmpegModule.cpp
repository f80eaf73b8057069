// An FFmpeg module whose table does not match the device's: another interface
// version, or a table shorter than the device's. Its function pointers are
// null, so a device that called one before checking would crash the test.
#include "FfmpegModuleAbi.hpp"
#include "pellorplugin/Plugin.hpp"

#ifndef TABLE_SIZE
#define TABLE_SIZE sizeof(VmmFfmpegModuleApi)
#endif
#ifndef TABLE_VERSION
#define TABLE_VERSION VMM_AUDIO_FFMPEG_ABI_VERSION
#endif

namespace {

const VmmFfmpegModuleApi API = {TABLE_SIZE, TABLE_VERSION, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr,    nullptr,       nullptr, nullptr};

}  // namespace

extern "C" PELLORPLUGIN_EXPORT const VmmFfmpegModuleApi* vmm_audiodevice_ffmpeg_entry_v1() { return &API; }
