#pragma once
/**
 * Typed access to the option maps a device receives, and the check of their
 * keys. Keys are spelt from vennet/OptionKeys.hpp. Failures throw
 * `pellorplugin::PluginError` with the caller's error key.
 */
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/any.hpp>

#include "pellorplugin/Plugin.hpp"

namespace vmmcommon {

namespace detail {
template <class T>
const char* kindOf() {
    if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_same_v<T, double>) return "double";
    else return "std::u16string";
}
}  // namespace detail

/** An option map's entry read as `typedOption` reads the value under its key. */
template <class T>
std::optional<T> typedValue(const pellorplugin::OptionMap::value_type& entry, const char* errorKey) {
    if (entry.second == nullptr) return std::nullopt;
    const auto* value = static_cast<const boost::any*>(entry.second);
    if (value->empty()) return std::nullopt;
    if (const T* typed = boost::any_cast<T>(value)) return *typed;
    throw pellorplugin::PluginError(errorKey,
                                    "option \"" + entry.first + "\" does not hold a " + detail::kindOf<T>());
}

/** The value under `key`; nothing when absent, null or empty; PluginError(errorKey) when it holds another type. */
template <class T>
std::optional<T> typedOption(const pellorplugin::OptionMap& options, const std::string& key, const char* errorKey) {
    auto it = options.find(key);
    if (it == options.end()) return std::nullopt;
    return typedValue<T>(*it, errorKey);
}

/**
 * Refuses, with PluginError(errorKey), a key that is not `known`: a misspelt
 * option must not pass silently, and a device must not write a file other
 * than the one asked for.
 */
inline void checkKeys(const pellorplugin::OptionMap& options, std::initializer_list<const char*> known,
                      const char* errorKey) {
    for (const auto& entry : options) {
        const bool found = std::any_of(known.begin(), known.end(), [&](const char* key) { return entry.first == key; });
        if (!found) throw pellorplugin::PluginError(errorKey, "unknown option \"" + entry.first + "\"");
    }
}

}  // namespace vmmcommon
