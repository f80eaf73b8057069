#pragma once
// A filter plug-in object made from its module's descriptor, as the
// framework's loader makes it, and option values drawn from fuzz input.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <fuzzer/FuzzedDataProvider.h>

#include "pellorplugin/sdk.hpp"

namespace fuzzsupport {

inline std::unique_ptr<pellorplugin::IFilter> makeFilter(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::abort();
    }
    using Entry = const pellorplugin::PluginDescriptor* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, PELLORPLUGIN_ENTRY_NAME));
    const pellorplugin::PluginDescriptor* d = entry != nullptr ? entry() : nullptr;
    if (d == nullptr || d->size != sizeof(pellorplugin::PluginDescriptor) ||
        d->abiVersion != pellorplugin::ABI_VERSION || d->kind != pellorplugin::PluginKind::Filter) {
        std::abort();
    }
    std::unique_ptr<pellorplugin::IFilter> filter(dynamic_cast<pellorplugin::IFilter*>(d->create()));
    if (!filter) std::abort();
    return filter;
}

/** An option map owning its values. */
class FuzzOptions {
public:
    pellorplugin::OptionMap map;

    /**
     * Under `key`: nothing, a null pointer, an empty value, one of `names` as
     * a UTF-16 text, fuzzed UTF-16 text, or a value of the wrong type.
     */
    void addText(FuzzedDataProvider& in, const std::string& key, const std::vector<std::u16string>& names) {
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: return;
            case 1: map[key] = nullptr; return;
            case 2: put(key, boost::any()); return;
            case 3: {
                const std::string bytes = in.ConsumeRandomLengthString(16);
                put(key, std::u16string(bytes.begin(), bytes.end()));
                return;
            }
            case 4: put(key, in.ConsumeRandomLengthString(16)); return;  // std::string, not UTF-16
            case 5: put(key, in.ConsumeFloatingPoint<double>()); return;
            default:
                put(key, names[in.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)]);
                return;
        }
    }

private:
    void put(const std::string& key, boost::any value) {
        values_.push_back(std::make_unique<boost::any>(std::move(value)));
        map[key] = values_.back().get();
    }
    std::vector<std::unique_ptr<boost::any>> values_;
};

}  // namespace fuzzsupport
