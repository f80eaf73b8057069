#pragma once
// Helpers of the audio plug-in tests: loading a built plug-in module, option
// maps, records, temporary folders and the outside reference tools.
#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <gtest/gtest.h>

#include "pellorplugin/interfaces.hpp"
#include "pellorplugin/Converter.hpp"
#include "pellorplugin/Device.hpp"
#include "pellorplugin/Filter.hpp"
#include "support/OptionMaps.hpp"
#include "support/Shell.hpp"
#include "support/Text.hpp"
#include "vennet/DataTypes.hpp"

namespace audiotest {

inline std::string pluginPath(const std::string& name) {
    return std::string(VENNET_PLUGIN_DIR) + "/" + name + ".so";
}

/** A plug-in module by its path rather than by its name in the build tree. */
struct AtPath {
    std::string path;
};

/** One object made by a plug-in module loaded from the build tree (or from `AtPath`). */
template <class Interface>
class PluginObject {
public:
    explicit PluginObject(const std::string& name) : PluginObject(AtPath{pluginPath(name)}) {}
    explicit PluginObject(const AtPath& module) {
        const std::string& name = module.path;
        handle_ = dlopen(module.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(dlerror());
        using Entry = const pellorplugin::PluginDescriptor* (*)();
        auto entry = reinterpret_cast<Entry>(dlsym(handle_, PELLORPLUGIN_ENTRY_NAME));
        if (entry == nullptr) throw std::runtime_error("no entry point in " + name);
        const pellorplugin::PluginDescriptor* d = entry();
        if (d->size != sizeof(pellorplugin::PluginDescriptor) || d->abiVersion != pellorplugin::ABI_VERSION) {
            throw std::runtime_error("descriptor mismatch in " + name);
        }
        object_.reset(dynamic_cast<Interface*>(d->create()));
        if (!object_) throw std::runtime_error(name + " made no object of the expected kind");
    }
    ~PluginObject() {
        object_.reset();
        if (handle_ != nullptr) dlclose(handle_);
    }
    PluginObject(const PluginObject&) = delete;
    PluginObject& operator=(const PluginObject&) = delete;
    Interface* operator->() const { return object_.get(); }
    Interface& operator*() const { return *object_; }

private:
    void* handle_ = nullptr;
    std::unique_ptr<Interface> object_;
};

using Device = PluginObject<pellorplugin::IDevice>;
using Converter = PluginObject<pellorplugin::IConverter>;
using Filter = PluginObject<pellorplugin::IFilter>;

using vmmtest::Options;

/** An init result map that frees its values. */
struct Results {
    pellorplugin::OptionMap map;
    ~Results() {
        for (auto& [key, value] : map) delete static_cast<boost::any*>(value);
    }
    template <class T>
    const T* get(const std::string& key) const {
        auto it = map.find(key);
        if (it == map.end() || it->second == nullptr) return nullptr;
        return boost::any_cast<T>(static_cast<const boost::any*>(it->second));
    }
};

/** A fresh folder, removed with its content at the end of the test. */
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vmm-audio-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

using vmmtest::ffmpegHasEncoder;
using vmmtest::haveTool;
using vmmtest::run;

/** Runs a command that must succeed. */
inline void runOrFail(const std::string& command) {
    int status = 0;
    run(command, &status);
    if (status != 0) throw std::runtime_error("failed: " + command);
}

using vmmtest::u16;

/** Everything a reading device delivered, laid end to end. */
struct Decoded {
    std::vector<unsigned char> bytes;
    std::size_t frames = 0;
    std::size_t channels = 0;
    AudioDataType type = AUDIO_UNSPECIFIED;
};

/** Reads `device` (initialised for reading and opened) to its end; fails the test on a device error. */
inline Decoded drain(pellorplugin::IDevice& device, pellorplugin::IConverter& converter,
                     std::size_t preferred = 4096) {
    Decoded out;
    for (;;) {
        pellorplugin::Record* record = nullptr;
        std::size_t units = 0;
        if (!device.produce(preferred, record, units)) {
            ADD_FAILURE() << "produce failed: " << device.errorIdentifier() << ": " << device.errorMessage();
            return out;
        }
        if (record == nullptr) return out;
        const auto* data = boost::any_cast<unsigned char*>(&(*record)[0]);
        const std::size_t frames = boost::any_cast<std::size_t>((*record)[1]);
        out.channels = boost::any_cast<std::size_t>((*record)[2]);
        out.type = boost::any_cast<AudioDataType>((*record)[3]);
        EXPECT_EQ(frames, units);
        EXPECT_EQ(converter.units(*record), units);
        const std::size_t bytes = frames * out.channels * AUDIO_SAMPLE_SIZE[out.type];
        out.bytes.insert(out.bytes.end(), *data, *data + bytes);
        out.frames += frames;
        converter.release(record);
    }
}

/** Opens `path` with a reading device; empty identifier when init and open succeed. */
inline std::string openForReading(pellorplugin::IDevice& device, const std::string& path, Results& results,
                                  double startSample = 0.0) {
    Options init;
    init.set("Filename", u16(path));
    if (!device.init(pellorplugin::Direction::Read, init.map(), results.map)) return device.errorIdentifier();
    Options open;
    open.set("StartSample", startSample);
    if (!device.open(open.map())) return device.errorIdentifier();
    return {};
}

/** Samples as doubles, for comparing lossy decodes; float types only. */
inline std::vector<double> asDoubles(const std::vector<unsigned char>& bytes, AudioDataType type) {
    std::vector<double> out;
    if (type == AUDIO_SINGLE) {
        out.resize(bytes.size() / 4);
        for (std::size_t i = 0; i < out.size(); ++i) {
            float f;
            std::memcpy(&f, &bytes[i * 4], 4);
            out[i] = f;
        }
    } else if (type == AUDIO_DOUBLE) {
        out.resize(bytes.size() / 8);
        std::memcpy(out.data(), bytes.data(), out.size() * 8);
    }
    return out;
}

}  // namespace audiotest
