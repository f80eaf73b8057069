#pragma once
// The C interface between the audio device and its FFmpeg module
// (vmm_audiodevice_ffmpeg, beside the device). FFmpeg costs tens of
// milliseconds of dynamic loading, so the device loads the module only for a
// file that needs it. Plain C types only: the two modules need not share a
// C++ runtime (on Windows each links its own). The module catches every
// exception itself and reports it through VmmFfmpegError.
#include <stddef.h>
#include <stdint.h>

extern "C" {

/** Name of the module's one exported function; it carries the ABI version. */
#define VMM_AUDIO_FFMPEG_ENTRY_NAME "vmm_audiodevice_ffmpeg_entry_v1"
#define VMM_AUDIO_FFMPEG_ABI_VERSION 1u

/** What a call of the table returned. */
enum {
    VMM_FFMPEG_OK = 0,
    VMM_FFMPEG_FAILED = 1,
    /** FFmpeg does not recognise the file: the device may try another backend. */
    VMM_FFMPEG_NOT_RECOGNISED = 2,
};

/**
 * Where a failed call leaves its reason: `key` of the audio error table (for
 * example "FileCorrupt") and a message for people. `report` copies both and
 * never throws; the module calls it at most once per failed call.
 */
struct VmmFfmpegError {
    void* context;
    void (*report)(void* context, const char* key, const char* message);
};

/** What a source learnt from its file; `type` is an AudioDataType. */
struct VmmFfmpegSourceInfo {
    double sampleRate;
    uint64_t channels;
    int32_t type;
    int32_t hasBitsPerSample;
    double bitsPerSample;
    int32_t hasTotalSamples;  ///< 0: unknown, 1: exact, 2: an estimate
    uint64_t totalSamples;    ///< per channel
    const char* fileFormat;  ///< owned by the source
    const char* codec;       ///< owned by the source
};

/** The open options of an AAC file; the device has checked their types. */
struct VmmFfmpegSinkSettings {
    double sampleRate;
    double channels;
    double bitRate;
    double quality;
};

struct VmmFfmpegSource;  // made and destroyed by the module only
struct VmmFfmpegSink;

/**
 * The module's functions. `size` and `abiVersion` are the module's
 * sizeof(VmmFfmpegModuleApi) and VMM_AUDIO_FFMPEG_ABI_VERSION; the device
 * checks both before it calls anything. Every object the module made must be
 * closed before the module is unloaded.
 */
struct VmmFfmpegModuleApi {
    uint32_t size;
    uint32_t abiVersion;

    /** Opens `path` (UTF-8) for reading; `*source` is set on success. */
    int32_t (*openSource)(const char* path, VmmFfmpegSource** source, VmmFfmpegError* error);
    /** Valid as long as the source lives. */
    const VmmFfmpegSourceInfo* (*sourceInfo)(const VmmFfmpegSource* source);
    int32_t (*seek)(VmmFfmpegSource* source, uint64_t frame, VmmFfmpegError* error);
    /** Up to `frames` interleaved frames of the info's type into `out`; `*got` is 0 at the end. */
    int32_t (*read)(VmmFfmpegSource* source, unsigned char* out, uint64_t frames, uint64_t* got,
                    VmmFfmpegError* error);
    void (*closeSource)(VmmFfmpegSource* source);

    /** Creates the MPEG-4 file `path`; the sink takes `*channels` interleaved samples of `*sampleType`. */
    int32_t (*createAacSink)(const char* path, const VmmFfmpegSinkSettings* settings, VmmFfmpegSink** sink,
                             int32_t* sampleType, uint64_t* channels, VmmFfmpegError* error);
    int32_t (*write)(VmmFfmpegSink* sink, const unsigned char* interleaved, uint64_t frames, VmmFfmpegError* error);
    /** Flushes and finalises the file; later calls do nothing. */
    int32_t (*finish)(VmmFfmpegSink* sink, VmmFfmpegError* error);
    /** Destroys the sink; a sink never finished is finished first, quietly. */
    void (*closeSink)(VmmFfmpegSink* sink);
};

typedef const VmmFfmpegModuleApi* (*VmmFfmpegModuleEntry)(void);

}  // extern "C"
