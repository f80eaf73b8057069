#pragma once
#include <memory>
#include <string>

#include "pellorcore/Export.hpp"

namespace pellorcore {

namespace detail {
class ConverterImpl;
}

/**
 * A loaded converter plug-in. The converter knows the layout of the records
 * of one medium: how many stream units a record stands for, how to release
 * it, how to split a record and how to copy a borrowed one.
 *
 * Construction loads the plug-in from `pluginPath` and throws
 * `pellorcore::LoadError` when the file, its entry point, its kind or its ABI
 * version is wrong. A `Channel` keeps a reference to its converter: the
 * converter must outlive every channel made with it.
 */
class PELLORCORE_API Converter {
public:
    explicit Converter(const std::string& pluginPath);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    /** The plug-in's name as its descriptor gives it. */
    const std::string& getName() const;

    detail::ConverterImpl& impl() const { return *impl_; }

private:
    std::unique_ptr<detail::ConverterImpl> impl_;
};

}  // namespace pellorcore
