/*
 * Passes record and option calls on to one loaded plug-in object per wrapper, each wrapper with
 * its own mutex. Operations that can fail return false and fill a Failure. Those that yield a
 * record set their output to null first and leave it null on failure, so a caller has something to
 * free only after a true result. Such records go back through release() of the same wrapper, which
 * reaches the plug-in object that made them.
 */
#include "pellorcore/Converter.hpp"

#include "ConverterImpl.hpp"

namespace pellorcore {
namespace detail {

// Copies both texts into strings, so the result no longer depends on the plug-in object once the
// caller drops its lock. A null text becomes an empty string, because std::string cannot be built
// from null.
Failure Failure::of(const pellorplugin::IPluginObject& object) {
    const char* identifier = object.errorIdentifier();
    const char* message = object.errorMessage();
    return Failure{identifier != nullptr ? identifier : "", message != nullptr ? message : ""};
}

ConverterImpl::ConverterImpl(const std::string& path) : plugin_(path, pellorplugin::PluginKind::Converter) {}

std::size_t ConverterImpl::units(const Record& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugin_->units(record);
}

std::size_t ConverterImpl::bytes(const Record& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugin_->bytes(record);
}

bool ConverterImpl::split(Record& record, std::size_t units, Record*& head, Failure& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    head = nullptr;
    if (plugin_->split(record, units, head)) return true;
    failure = Failure::of(*plugin_);
    // A failed split may still have set head. It goes back only after the error text is copied, so
    // that releasing it cannot disturb that text, and directly to the plug-in, because our own
    // release() would lock the non-recursive mutex_ a second time.
    if (head != nullptr) {
        plugin_->release(head);
        head = nullptr;
    }
    return false;
}

bool ConverterImpl::detach(Record& record, Failure& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (plugin_->detach(record)) return true;
    failure = Failure::of(*plugin_);
    return false;
}

bool ConverterImpl::copy(const Record& borrowed, Record*& owned, Failure& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    owned = nullptr;
    if (plugin_->copy(borrowed, owned)) return true;
    failure = Failure::of(*plugin_);
    if (owned != nullptr) {
        plugin_->release(owned);
        owned = nullptr;
    }
    return false;
}

void ConverterImpl::release(Record* record) noexcept {
    // Null returns before the lock, so the null head of a true split can be passed here unchecked.
    if (record == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    plugin_->release(record);
}

FilterSlot::FilterSlot(const std::string& path) : plugin_(path, pellorplugin::PluginKind::Filter) {}

bool FilterSlot::configure(const OptionMap& options, Failure& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (plugin_->configure(options)) return true;
    failure = Failure::of(*plugin_);
    return false;
}

bool FilterSlot::open(const OptionMap& options, Failure& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (plugin_->open(options)) return true;
    failure = Failure::of(*plugin_);
    return false;
}

bool FilterSlot::process(const Record& input, std::size_t units, Record*& output, Failure& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    output = nullptr;
    if (plugin_->process(input, units, output)) return true;
    failure = Failure::of(*plugin_);
    // The same order as in split: error text first, then the leftover output, with mutex_ already
    // held.
    if (output != nullptr) {
        plugin_->release(output);
        output = nullptr;
    }
    return false;
}

void FilterSlot::release(Record* record) noexcept {
    if (record == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    plugin_->release(record);
}

}  // namespace detail

Converter::Converter(const std::string& pluginPath) : impl_(std::make_unique<detail::ConverterImpl>(pluginPath)) {}

Converter::~Converter() = default;

const std::string& Converter::getName() const { return impl_->name(); }

}  // namespace pellorcore
