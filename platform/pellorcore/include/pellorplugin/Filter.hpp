#pragma once
#include <cstddef>

#include "pellorplugin/Converter.hpp"
#include "pellorplugin/Plugin.hpp"

namespace pellorplugin {

/**
 * Transforms each record that passes through a stream, in the order the
 * filters were added. Output-stream filters run on the caller's thread inside
 * `OutputStream::write`; input-stream filters on the worker thread. A filter
 * never changes its input: it makes a new record that it owns and later
 * releases.
 */
class IFilter : public IPluginObject, public IRecordOwner {
public:
    /** The filter's own options, at `addFilter`; copy what is needed. */
    virtual bool configure(const OptionMap& filterOptions) noexcept = 0;
    /** The channel's open options, at every `open`; copy what is needed. */
    virtual bool open(const OptionMap& openOptions) noexcept = 0;
    virtual bool process(const Record& input, std::size_t units, Record*& output) noexcept = 0;
};

class FilterBase : public PluginObjectBase<IFilter> {
public:
    bool configure(const OptionMap& filterOptions) noexcept override {
        return guarded([&] { doConfigure(filterOptions); });
    }
    bool open(const OptionMap& openOptions) noexcept override {
        return guarded([&] { doOpen(openOptions); });
    }
    bool process(const Record& input, std::size_t units, Record*& output) noexcept override {
        output = nullptr;
        return guarded([&] { output = doProcess(input, units); });
    }
    void release(Record* record) noexcept override {
        if (record == nullptr) return;
        try {
            doRelease(record);
        } catch (...) {
        }
    }

protected:
    using PluginObjectBase<IFilter>::PluginObjectBase;
    virtual void doConfigure(const OptionMap& filterOptions) = 0;
    virtual void doOpen(const OptionMap& openOptions) = 0;
    virtual Record* doProcess(const Record& input, std::size_t units) = 0;
    virtual void doRelease(Record* record) = 0;
};

}  // namespace pellorplugin
