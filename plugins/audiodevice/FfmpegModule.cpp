// The device's side of the FFmpeg backend: loads vmm_audiodevice_ffmpeg from
// the device's own folder the first time a file needs FFmpeg, and wraps the
// module's C functions as an AudioSource and an AudioSink. WAV and the other
// libsndfile formats never load FFmpeg.
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "AudioBackend.hpp"
#include "FfmpegModuleAbi.hpp"
#include "pellormodule/Module.hpp"

namespace vmmaudiodevice {

namespace {

// What the module reports in a failed call.
class ModuleError {
public:
    ModuleError() : c_{this, &ModuleError::report} {}
    ModuleError(const ModuleError&) = delete;
    ModuleError& operator=(const ModuleError&) = delete;

    VmmFfmpegError* get() { return &c_; }

    /** Throws the failure as the module's backend threw it. */
    [[noreturn]] void raise(int32_t status) const {
        if (!reported_) {
            throw pellorplugin::PluginError("Unexpected", "the FFmpeg module failed and gave no reason");
        }
        if (status == VMM_FFMPEG_NOT_RECOGNISED) throw NotRecognised(key_, message_);
        throw pellorplugin::PluginError(key_, message_);
    }

private:
    static void report(void* context, const char* key, const char* message) {
        auto* self = static_cast<ModuleError*>(context);
        try {
            self->key_ = key != nullptr && *key != '\0' ? key : "Unexpected";
            self->message_ = message != nullptr ? message : "";
            self->reported_ = true;
        } catch (...) {
            // Out of memory while copying: raise says the module gave no reason.
        }
    }

    VmmFfmpegError c_;
    bool reported_ = false;
    std::string key_;
    std::string message_;
};

template <class F>
void call(F&& f) {
    ModuleError error;
    const int32_t status = f(error.get());
    if (status != VMM_FFMPEG_OK) error.raise(status);
}

struct LoadedModule {
    pellormodule::Module module;
    const VmmFfmpegModuleApi* api;
};

// The device's folder, found while the device module loads: a device loaded
// by a relative path still finds its neighbour after the host changes folder.
struct Folder {
    std::string path;
    std::string error;
};

// Any object of the device module will do to name it.
const char DEVICE_ANCHOR = 0;

Folder deviceFolder() noexcept {
    Folder folder;
    try {
        folder.path = pellormodule::folderOf(&DEVICE_ANCHOR);
    } catch (const std::exception& e) {
        folder.error = e.what();
    } catch (...) {
        folder.error = "the device's folder is unknown";
    }
    return folder;
}

const Folder DEVICE_FOLDER = deviceFolder();

// Without the module the file cannot be read or written: the codec is missing.
[[noreturn]] void unavailable(const std::string& why) {
    throw FfmpegUnavailable("CodecNotFound", "FFmpeg's module is unavailable: " + why);
}

std::shared_ptr<const LoadedModule> load() {
    const std::string name = VMM_AUDIO_FFMPEG_MODULE_FILE;
    if (DEVICE_FOLDER.path.empty()) {
        unavailable(name + " lies beside the device, whose folder is unknown: " + DEVICE_FOLDER.error);
    }
    const std::string path = pellormodule::pathIn(DEVICE_FOLDER.path, name);
    pellormodule::Module module = [&] {
        try {
            // Lazy: FFmpeg and its codec libraries are bound as they are called.
            return pellormodule::Module::open(path, pellormodule::Binding::Lazy);
        } catch (const pellormodule::LoadError& e) {
            unavailable(e.what());
        }
    }();
    auto entry = reinterpret_cast<VmmFfmpegModuleEntry>(module.symbol(VMM_AUDIO_FFMPEG_ENTRY_NAME));
    if (entry == nullptr) unavailable("'" + path + "' has no entry point " VMM_AUDIO_FFMPEG_ENTRY_NAME);
    const VmmFfmpegModuleApi* api = entry();
    if (api == nullptr) unavailable("the entry point of '" + path + "' returned no table");
    // A module built from another version of the interface may lay the table
    // out differently: compare before reading any function pointer.
    if (api->abiVersion != VMM_AUDIO_FFMPEG_ABI_VERSION || api->size < sizeof(VmmFfmpegModuleApi)) {
        unavailable("'" + path + "' is built for interface version " + std::to_string(api->abiVersion) +
                    " (a table of " + std::to_string(api->size) + " bytes); the device needs version " +
                    std::to_string(VMM_AUDIO_FFMPEG_ABI_VERSION) + " (" + std::to_string(sizeof(VmmFfmpegModuleApi)) +
                    " bytes)");
    }
    return std::make_shared<const LoadedModule>(LoadedModule{std::move(module), api});
}

// Loaded once and kept as long as the device (resident, so for the process):
// every file that needs FFmpeg would otherwise pay for loading it again.
// Sources and sinks hold their own reference as well, so the module outlives
// whatever it made. A failed load is not remembered: a module put in place
// later is found.
std::shared_ptr<const LoadedModule> loadedModule() {
    static std::mutex mutex;
#if defined(_WIN32)
    // Never released: the device's teardown runs in its DllMain, where
    // FreeLibrary must not be called.
    static auto& loaded = *new std::shared_ptr<const LoadedModule>();
#else
    static std::shared_ptr<const LoadedModule> loaded;
#endif
    std::lock_guard<std::mutex> lock(mutex);
    if (!loaded) loaded = load();
    return loaded;
}

AudioDataType checkedType(int32_t type) {
    if (type < 0 || type > AUDIO_UINT24 || type == AUDIO_UNSPECIFIED) {
        throw pellorplugin::PluginError("Unexpected", "the FFmpeg module gave an unknown sample type");
    }
    return static_cast<AudioDataType>(type);
}

class ModuleSource final : public AudioSource {
public:
    ModuleSource(std::shared_ptr<const LoadedModule> module, const std::string& path) : module_(std::move(module)) {
        const VmmFfmpegModuleApi& api = *module_->api;
        call([&](VmmFfmpegError* e) { return api.openSource(path.c_str(), &source_, e); });
        const VmmFfmpegSourceInfo& c = *api.sourceInfo(source_);
        try {
            info_.sampleRate = c.sampleRate;
            info_.channels = static_cast<std::size_t>(c.channels);
            info_.type = checkedType(c.type);
            if (c.hasBitsPerSample) info_.bitsPerSample = c.bitsPerSample;
            if (c.hasTotalSamples) info_.totalSamples = c.totalSamples;
            info_.totalExact = c.hasTotalSamples != 2;
            info_.fileFormat = c.fileFormat != nullptr ? c.fileFormat : "";
            info_.codec = c.codec != nullptr ? c.codec : "";
        } catch (...) {
            api.closeSource(source_);
            throw;
        }
    }

    ~ModuleSource() override { module_->api->closeSource(source_); }
    ModuleSource(const ModuleSource&) = delete;
    ModuleSource& operator=(const ModuleSource&) = delete;

    const SourceInfo& info() const override { return info_; }

    void seek(std::uint64_t frame) override {
        call([&](VmmFfmpegError* e) { return module_->api->seek(source_, frame, e); });
    }

    std::size_t read(unsigned char* out, std::size_t frames) override {
        std::uint64_t got = 0;
        call([&](VmmFfmpegError* e) { return module_->api->read(source_, out, frames, &got, e); });
        return static_cast<std::size_t>(got);
    }

private:
    std::shared_ptr<const LoadedModule> module_;  // first: destroyed after the source it made
    VmmFfmpegSource* source_ = nullptr;
    SourceInfo info_;
};

class ModuleSink final : public AudioSink {
public:
    ModuleSink(std::shared_ptr<const LoadedModule> module, const std::string& path, const SinkSettings& settings)
        : module_(std::move(module)) {
        const VmmFfmpegSinkSettings c{settings.sampleRate, settings.channels, settings.bitRate, settings.quality};
        int32_t type = 0;
        std::uint64_t channels = 0;
        call([&](VmmFfmpegError* e) {
            return module_->api->createAacSink(path.c_str(), &c, &sink_, &type, &channels, e);
        });
        try {
            type_ = checkedType(type);
        } catch (...) {
            module_->api->closeSink(sink_);
            throw;
        }
        channels_ = static_cast<std::size_t>(channels);
    }

    ~ModuleSink() override { module_->api->closeSink(sink_); }
    ModuleSink(const ModuleSink&) = delete;
    ModuleSink& operator=(const ModuleSink&) = delete;

    AudioDataType sampleType() const override { return type_; }
    std::size_t channels() const override { return channels_; }

    void write(const unsigned char* interleaved, std::size_t frames) override {
        call([&](VmmFfmpegError* e) { return module_->api->write(sink_, interleaved, frames, e); });
    }

    void finish() override {
        call([&](VmmFfmpegError* e) { return module_->api->finish(sink_, e); });
    }

private:
    std::shared_ptr<const LoadedModule> module_;  // first: destroyed after the sink it made
    VmmFfmpegSink* sink_ = nullptr;
    AudioDataType type_ = AUDIO_SINGLE;
    std::size_t channels_ = 0;
};

}  // namespace

std::unique_ptr<AudioSource> openFfmpegSource(const std::string& path) {
    return std::make_unique<ModuleSource>(loadedModule(), path);
}

std::unique_ptr<AudioSink> createFfmpegAacSink(const std::string& path, const SinkSettings& settings) {
    return std::make_unique<ModuleSink>(loadedModule(), path, settings);
}

}  // namespace vmmaudiodevice
