#pragma once
#include <cstddef>

#include "pellorplugin/Plugin.hpp"

namespace pellorplugin {

/** Something that can free the records it made. */
class IRecordOwner {
public:
    /** Frees `record` and every buffer it owns; null is ignored. */
    virtual void release(Record* record) noexcept = 0;

protected:
    ~IRecordOwner() = default;
};

/**
 * Knows the record layout of one medium for the framework. Input records
 * (made by a reading device) are released by this converter when the
 * framework drops them; borrowed output records (the caller's, on a stream
 * without filters) are copied by it into owned ones.
 */
class IConverter : public IPluginObject, public IRecordOwner {
public:
    /** Stream units the record stands for (samples per channel, or 1 frame). */
    virtual std::size_t units(const Record& record) const noexcept = 0;
    /**
     * Detaches the first `units` units of `record` into a new record `head`;
     * `record` keeps the rest. `head` stays null when the medium cannot be
     * split (the framework then delivers the record whole). A record that has
     * been split stays with the converter that split it: the framework calls
     * `detach` on it before it leaves the stream whole, and releases it
     * through this converter otherwise.
     */
    virtual bool split(Record& record, std::size_t units, Record*& head) noexcept = 0;
    /**
     * Makes a record that `split` has cut a record like any other, which its
     * receiver may release without this converter. A converter whose split
     * leaves both parts self-contained does nothing here.
     */
    virtual bool detach(Record& record) noexcept = 0;
    /** An owned deep copy of a record whose buffers belong to the caller. */
    virtual bool copy(const Record& borrowed, Record*& owned) noexcept = 0;
    /**
     * Bytes of sample or pixel data the record holds; 0 when unknown. A
     * stream without a unit limit queues records by this measure.
     */
    virtual std::size_t bytes(const Record& record) const noexcept = 0;
};

class ConverterBase : public PluginObjectBase<IConverter> {
public:
    void release(Record* record) noexcept override {
        if (record == nullptr) return;
        try {
            doRelease(record);
        } catch (...) {
            // Releasing never fails loudly; what could not be freed is lost.
        }
    }
    bool split(Record& record, std::size_t units, Record*& head) noexcept override {
        head = nullptr;
        return guarded([&] { head = doSplit(record, units); });
    }
    bool detach(Record& record) noexcept override {
        return guarded([&] { doDetach(record); });
    }
    bool copy(const Record& borrowed, Record*& owned) noexcept override {
        owned = nullptr;
        return guarded([&] { owned = doCopy(borrowed); });
    }
    std::size_t bytes(const Record&) const noexcept override { return 0; }

protected:
    using PluginObjectBase<IConverter>::PluginObjectBase;
    virtual void doRelease(Record* record) = 0;
    virtual Record* doSplit(Record& record, std::size_t units) = 0;
    virtual Record* doCopy(const Record& borrowed) = 0;
    virtual void doDetach(Record&) {}
};

}  // namespace pellorplugin
