#pragma once
/**
 * Checked access to the entries of a stream record and to the sizes made
 * from them. A record comes from another plug-in or from the host: nothing
 * in it is indexed or sized before its type and its product are checked.
 * Failures throw `pellorplugin::PluginError` with the caller's error key.
 */
#include <cstddef>
#include <string>

#include <boost/any.hpp>

#include "pellorplugin/Plugin.hpp"
#include "vennet/DataTypes.hpp"

namespace vmmcommon {

/** a x b, or PluginError(errorKey, "<what> overflows") when the product does not fit a size_t. */
inline std::size_t checkedProduct(std::size_t a, std::size_t b, const char* errorKey, const char* what) {
    std::size_t product = 0;
    if (!vennet::multimedia::multiplySizes(a, b, product)) {
        throw pellorplugin::PluginError(errorKey, std::string(what) + " overflows");
    }
    return product;
}

/** Entry `index` of `record` as a `T`; PluginError(errorKey) when it holds another type. */
template <class T>
const T& recordEntry(const pellorplugin::Record& record, std::size_t index, const char* errorKey) {
    const T* value = boost::any_cast<T>(&record[index]);
    if (value == nullptr) {
        throw pellorplugin::PluginError(errorKey,
                                        "frame record entry " + std::to_string(index) + " has the wrong type");
    }
    return *value;
}

}  // namespace vmmcommon
