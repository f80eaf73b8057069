#pragma once
// Loads a plug-in, checks its descriptor and makes its objects. A made object
// holds a share of its library, so the code stays mapped while it lives.
#include <memory>
#include <string>
#include <utility>

#include "pellormodule/Module.hpp"
#include "pellorplugin/Plugin.hpp"

namespace pellorcore {
namespace detail {

/** The plug-in's descriptor, checked, and the library it lives in. */
struct LoadedPlugin {
    std::shared_ptr<pellormodule::Module> library;
    const pellorplugin::PluginDescriptor* descriptor = nullptr;
};

/**
 * Loads `path` and checks entry point, descriptor size, ABI version, build
 * fingerprint, kind and factory, in that order.
 */
LoadedPlugin loadPlugin(const std::string& path, pellorplugin::PluginKind expected);

/** Makes one object of a checked plug-in; `LoadError` when the factory makes none. */
std::unique_ptr<pellorplugin::IPluginObject> createObject(const LoadedPlugin& plugin, const std::string& path);

/** One plug-in object and the share of its library that keeps its code mapped. */
template <class Interface>
class PluginHandle {
public:
    PluginHandle(const std::string& path, pellorplugin::PluginKind kind) {
        LoadedPlugin plugin = loadPlugin(path, kind);
        std::unique_ptr<pellorplugin::IPluginObject> object = createObject(plugin, path);
        name_ = plugin.descriptor->name != nullptr ? plugin.descriptor->name : "";
        library_ = std::move(plugin.library);
        // The checked kind fixes the object's interface; dynamic_cast would
        // depend on type information that a hidden-visibility plug-in need
        // not share with us.
        object_.reset(static_cast<Interface*>(object.release()));
    }
    PluginHandle(PluginHandle&&) noexcept = default;
    PluginHandle& operator=(PluginHandle&&) noexcept = default;
    ~PluginHandle() { object_.reset(); }  // before the library can go

    Interface* operator->() const noexcept { return object_.get(); }
    Interface& operator*() const noexcept { return *object_; }
    const std::string& name() const noexcept { return name_; }

private:
    std::shared_ptr<pellormodule::Module> library_;
    std::unique_ptr<Interface> object_;
    std::string name_;
};

}  // namespace detail
}  // namespace pellorcore
