#pragma once
// Typed access to option maps for plug-in authors.
#include <optional>
#include <string>

#include <boost/any.hpp>

#include "pellorplugin/Plugin.hpp"

namespace pellorplugin {

/**
 * The value under `key` when it is present, not null and holds a `T`;
 * nothing otherwise.
 */
template <class T>
std::optional<T> findOption(const OptionMap& options, const std::string& key) {
    auto it = options.find(key);
    if (it == options.end() || it->second == nullptr) return std::nullopt;
    const auto* value = static_cast<const boost::any*>(it->second);
    if (const T* typed = boost::any_cast<T>(value)) return *typed;
    return std::nullopt;
}

/** Stores a new `boost::any` holding `value` under `key` of an init result map. */
template <class T>
void putResult(OptionMap& results, const std::string& key, T value) {
    auto it = results.find(key);
    if (it != results.end()) {
        delete static_cast<boost::any*>(it->second);
        it->second = nullptr;
    }
    results[key] = new boost::any(std::move(value));
}

}  // namespace pellorplugin
