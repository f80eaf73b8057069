// The FFmpeg module's side of FfmpegModuleAbi.hpp: the FFmpeg backend behind
// C functions that never let an exception out.
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "AudioBackend.hpp"
#include "FfmpegModuleAbi.hpp"

// Puts the C++ audio backend behind a table of plain C functions, so that no C++ object or
// exception crosses between the two modules. The device fetches the table through the exported
// entry point, and each source or sink then travels as an opaque pointer to a heap struct that
// owns the backend object. Calls that can fail run inside one guard, which turns an exception into
// a status and hands its key and message to the caller's callback. The caller must pass every
// pointer it received to the matching close function before unloading the module.
struct VmmFfmpegSource {
    std::unique_ptr<vmmaudiodevice::AudioSource> source;
    VmmFfmpegSourceInfo info{};
};

struct VmmFfmpegSink {
    std::unique_ptr<vmmaudiodevice::AudioSink> sink;
};

namespace vmmaudiodevice {
namespace {

void report(VmmFfmpegError* error, const char* key, const char* message) noexcept {
    if (error != nullptr && error->report != nullptr) error->report(error->context, key, message);
}

// The one exception guard of every function below; NotRecognised keeps its
// own status, so the device can still try its other backend.
template <class F>
int32_t guarded(VmmFfmpegError* error, F&& f) noexcept {
    try {
        f();
        return VMM_FFMPEG_OK;
    } catch (const NotRecognised& e) {
        // The strings need to last only for this call, because the receiver copies them before it
        // returns.
        report(error, e.key().c_str(), e.what());
        return VMM_FFMPEG_NOT_RECOGNISED;
    } catch (const pellorplugin::PluginError& e) {
        report(error, e.key().c_str(), e.what());
    } catch (const std::exception& e) {
        report(error, "Unexpected", e.what());
    } catch (...) {
        report(error, "Unexpected", "unknown failure in the FFmpeg module");
    }
    return VMM_FFMPEG_FAILED;
}

int32_t openSource(const char* path, VmmFfmpegSource** out, VmmFfmpegError* error) {
    return guarded(error, [&] {
        // Owned here until the release at the end, so a throw on the way frees everything and
        // leaves the caller's pointer untouched.
        auto made = std::make_unique<VmmFfmpegSource>();
        made->source = openFfmpegSource(path);
        const SourceInfo& info = made->source->info();
        VmmFfmpegSourceInfo& c = made->info;
        c.sampleRate = info.sampleRate;
        c.channels = info.channels;
        c.type = static_cast<int32_t>(info.type);
        c.hasBitsPerSample = info.bitsPerSample.has_value();
        c.bitsPerSample = info.bitsPerSample.value_or(0.0);
        // A total of 1000 that is not exact crosses as 2 with 1000 beside it; the device turns the
        // 2 back into totalExact = false.
        c.hasTotalSamples = info.totalSamples.has_value() ? (info.totalExact ? 1 : 2) : 0;
        c.totalSamples = info.totalSamples.value_or(0);
        // The source's info lives as long as the source.
        c.fileFormat = info.fileFormat.c_str();
        c.codec = info.codec.c_str();
        *out = made.release();
    });
}

const VmmFfmpegSourceInfo* sourceInfo(const VmmFfmpegSource* source) { return &source->info; }

int32_t seek(VmmFfmpegSource* source, uint64_t frame, VmmFfmpegError* error) {
    return guarded(error, [&] { source->source->seek(frame); });
}

int32_t read(VmmFfmpegSource* source, unsigned char* out, uint64_t frames, uint64_t* got, VmmFfmpegError* error) {
    *got = 0;
    // Counts frames, not samples or bytes. A read that throws leaves the count at the 0 set above.
    return guarded(error, [&] { *got = source->source->read(out, static_cast<std::size_t>(frames)); });
}

// Also ends the life of the info struct and the strings it points to.
void closeSource(VmmFfmpegSource* source) { delete source; }

int32_t createAacSink(const char* path, const VmmFfmpegSinkSettings* settings, VmmFfmpegSink** out,
                      int32_t* sampleType, uint64_t* channels, VmmFfmpegError* error) {
    return guarded(error, [&] {
        SinkSettings s;
        s.sampleRate = settings->sampleRate;
        s.channels = settings->channels;
        s.bitRate = settings->bitRate;
        s.quality = settings->quality;
        auto made = std::make_unique<VmmFfmpegSink>();
        made->sink = createFfmpegAacSink(path, s);
        *sampleType = static_cast<int32_t>(made->sink->sampleType());
        *channels = made->sink->channels();
        *out = made.release();
    });
}

int32_t write(VmmFfmpegSink* sink, const unsigned char* interleaved, uint64_t frames, VmmFfmpegError* error) {
    return guarded(error, [&] { sink->sink->write(interleaved, static_cast<std::size_t>(frames)); });
}

int32_t finish(VmmFfmpegSink* sink, VmmFfmpegError* error) {
    // The caller learns of a failed finalisation only here, since closing the sink returns no
    // status.
    return guarded(error, [&] { sink->sink->finish(); });
}

// The sink's destructor finishes an unfinished file and swallows what fails.
void closeSink(VmmFfmpegSink* sink) { delete sink; }

// Filled by position, so the order must match the struct's fields. The device compares the first
// two before it uses a pointer.
const VmmFfmpegModuleApi API = {
    sizeof(VmmFfmpegModuleApi),
    VMM_AUDIO_FFMPEG_ABI_VERSION,
    openSource,
    sourceInfo,
    seek,
    read,
    closeSource,
    createAacSink,
    write,
    finish,
    closeSink,
};

}  // namespace
}  // namespace vmmaudiodevice

// Looked up by name at run time: it must equal VMM_AUDIO_FFMPEG_ENTRY_NAME, and C linkage keeps it
// unmangled.
extern "C" PELLORPLUGIN_EXPORT const VmmFfmpegModuleApi* vmm_audiodevice_ffmpeg_entry_v1() {
    return &vmmaudiodevice::API;
}
