#pragma once
// Framework-side wrappers of the converter and filter plug-ins. They
// serialise each object's calls (the caller's thread and the worker both
// use them) and capture the object's error text while the lock is held.
#include <cstddef>
#include <mutex>
#include <string>

#include "PluginLoader.hpp"
#include "pellorcore/OptionMap.hpp"
#include "pellorplugin/Converter.hpp"
#include "pellorplugin/Filter.hpp"

namespace pellorcore {
namespace detail {

using pellorplugin::Record;

/** What a plug-in object said when one of its operations returned false. */
struct Failure {
    std::string identifier;
    std::string message;

    static Failure of(const pellorplugin::IPluginObject& object);
};

/** Whoever made a record and therefore frees it. */
class RecordOwner {
public:
    virtual void release(Record* record) noexcept = 0;

protected:
    ~RecordOwner() = default;
};

class ConverterImpl final : public RecordOwner {
public:
    explicit ConverterImpl(const std::string& path);

    const std::string& name() const noexcept { return plugin_.name(); }
    std::size_t units(const Record& record);
    /** The data the record holds, in bytes; 0 when the converter cannot say. */
    std::size_t bytes(const Record& record);
    /** `head` null and true: the record cannot be split and goes whole. */
    bool split(Record& record, std::size_t units, Record*& head, Failure& failure);
    /** Before a record that was split leaves the stream whole. */
    bool detach(Record& record, Failure& failure);
    bool copy(const Record& borrowed, Record*& owned, Failure& failure);
    void release(Record* record) noexcept override;

private:
    PluginHandle<pellorplugin::IConverter> plugin_;
    std::mutex mutex_;
};

class FilterSlot final : public RecordOwner {
public:
    explicit FilterSlot(const std::string& path);

    const std::string& name() const noexcept { return plugin_.name(); }
    bool configure(const OptionMap& options, Failure& failure);
    bool open(const OptionMap& options, Failure& failure);
    bool process(const Record& input, std::size_t units, Record*& output, Failure& failure);
    void release(Record* record) noexcept override;

private:
    PluginHandle<pellorplugin::IFilter> plugin_;
    std::mutex mutex_;
};

}  // namespace detail
}  // namespace pellorcore
