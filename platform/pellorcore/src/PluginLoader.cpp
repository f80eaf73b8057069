#include "PluginLoader.hpp"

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
