#include "PluginLoader.hpp"

#include <string>
#include <vector>

#include "pellorcore/Errors.hpp"

namespace pellorcore {
namespace detail {
namespace {

const char* kindName(pellorplugin::PluginKind kind) {
    switch (kind) {
    case pellorplugin::PluginKind::Device: return "device";
    case pellorplugin::PluginKind::Converter: return "converter";
    case pellorplugin::PluginKind::Filter: return "filter";
    }
    return "unknown";
}

std::string libraryName(const pellorplugin::BuildFingerprint& f) {
    switch (f.standardLibrary) {
    case pellorplugin::StandardLibrary::Libstdcxx:
        return f.standardLibraryAbi != 0 ? "libstdc++ with the C++11 string ABI" : "libstdc++ with the old string ABI";
    case pellorplugin::StandardLibrary::Libcxx: return "libc++ ABI version " + std::to_string(f.standardLibraryAbi);
    case pellorplugin::StandardLibrary::Microsoft: return "the Microsoft standard library";
    case pellorplugin::StandardLibrary::Unknown: break;
    }
    return "an unknown standard library (" + std::to_string(static_cast<std::uint32_t>(f.standardLibrary)) + ", ABI " +
           std::to_string(f.standardLibraryAbi) + ")";
}

std::string boostName(std::uint32_t version) {
    return "Boost " + std::to_string(version / 100000) + "." + std::to_string(version / 100 % 1000) + "." +
           std::to_string(version % 100);
}

// Every way in which the plug-in's build differs from ours, in words; empty
// when the two agree.
std::string buildDifferences(const pellorplugin::BuildFingerprint& plugin, const pellorplugin::BuildFingerprint& ours) {
    std::vector<std::string> differences;
    if (plugin.standardLibrary != ours.standardLibrary || plugin.standardLibraryAbi != ours.standardLibraryAbi)
        differences.push_back(libraryName(plugin) + ", this framework " + libraryName(ours));
    if (plugin.debugContainers != ours.debugContainers) {
        const auto containers = [](std::uint32_t debug) { return debug != 0 ? "debug containers" : "release containers"; };
        differences.push_back(std::string(containers(plugin.debugContainers)) + ", this framework " +
                              containers(ours.debugContainers));
    }
    if (plugin.boostVersion != ours.boostVersion)
        differences.push_back(boostName(plugin.boostVersion) + ", this framework " + boostName(ours.boostVersion));
    const struct {
        const char* type;
        std::uint32_t pluginSize;
        std::uint32_t ourSize;
    } sizes[] = {
        {"std::string", plugin.stringSize, ours.stringSize},
        {"std::u16string", plugin.u16stringSize, ours.u16stringSize},
        {"boost::any", plugin.anySize, ours.anySize},
        {"a record", plugin.recordSize, ours.recordSize},
        {"an option map", plugin.optionMapSize, ours.optionMapSize},
    };
    for (const auto& size : sizes) {
        if (size.pluginSize != size.ourSize)
            differences.push_back(std::string(size.type) + " of " + std::to_string(size.pluginSize) +
                                  " bytes, this framework " + std::to_string(size.ourSize));
    }
    std::string text;
    for (const std::string& difference : differences) text += (text.empty() ? "" : "; ") + difference;
    return text;
}

using EntryPoint = const pellorplugin::PluginDescriptor* (*)();

// Devices link their codec libraries (the video device FFmpeg, the audio
// device libsndfile and its codecs): binding all of those functions at load
// is what made media information slower, so they bind at the first call.
// Converters and filters link nothing heavy and bind now, so that a missing
// function fails the load and not a worker thread.
pellormodule::Binding bindingFor(pellorplugin::PluginKind kind) {
    return kind == pellorplugin::PluginKind::Device ? pellormodule::Binding::Lazy : pellormodule::Binding::Now;
}

std::shared_ptr<pellormodule::Module> openLibrary(const std::string& path, pellorplugin::PluginKind kind) {
    try {
        return std::make_shared<pellormodule::Module>(pellormodule::Module::open(path, bindingFor(kind)));
    } catch (const pellormodule::LoadError& e) {
        throw LoadError("cannot load plug-in '" + path + "': " + e.reason());
    }
}

}  // namespace

LoadedPlugin loadPlugin(const std::string& path, pellorplugin::PluginKind expected) {
    LoadedPlugin plugin;
    plugin.library = openLibrary(path, expected);
    void* entry = plugin.library->symbol(PELLORPLUGIN_ENTRY_NAME);
    if (entry == nullptr)
        throw LoadError("plug-in '" + path + "' has no entry point " PELLORPLUGIN_ENTRY_NAME);
    const pellorplugin::PluginDescriptor* d = reinterpret_cast<EntryPoint>(entry)();
    if (d == nullptr) throw LoadError("plug-in '" + path + "': the entry point returned no descriptor");
    // The size comes first: a smaller descriptor may not even hold the other fields.
    if (d->size < sizeof(pellorplugin::PluginDescriptor))
        throw LoadError("plug-in '" + path + "': descriptor size " + std::to_string(d->size) + ", expected at least " +
                        std::to_string(sizeof(pellorplugin::PluginDescriptor)));
    if (d->abiVersion != pellorplugin::ABI_VERSION)
        throw LoadError("plug-in '" + path + "': ABI version " + std::to_string(d->abiVersion) +
                        ", this framework supports " + std::to_string(pellorplugin::ABI_VERSION));
    // Options and records are C++ objects: a plug-in built with another
    // layout of them would corrupt memory, not fail.
    const std::string differences = buildDifferences(d->build, pellorplugin::buildFingerprint());
    if (!differences.empty())
        throw LoadError("plug-in '" + path + "' was built differently from this framework: " + differences);
    if (d->kind != expected)
        throw LoadError("plug-in '" + path + "' is a " + kindName(d->kind) + " plug-in, not a " + kindName(expected));
    if (d->create == nullptr) throw LoadError("plug-in '" + path + "': the descriptor has no factory");
    plugin.descriptor = d;
    return plugin;
}

std::unique_ptr<pellorplugin::IPluginObject> createObject(const LoadedPlugin& plugin, const std::string& path) {
    std::unique_ptr<pellorplugin::IPluginObject> object(plugin.descriptor->create());
    if (!object) throw LoadError("plug-in '" + path + "': the factory made no object");
    return object;
}

}  // namespace detail
}  // namespace pellorcore
