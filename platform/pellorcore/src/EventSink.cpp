/*
 * Turns events into calls on a channel's handler, made under one mutex and only while open_ is
 * true. Message, property and custom events first copy their arguments into a heap object, then
 * pass its raw pointer to the handler, which ends it with release(). Device-done and state events
 * carry no such object. Posts swallow exceptions, a failed allocation included, so a poster never
 * learns whether its event arrived.
 */
#include "EventSink.hpp"

#include <cstring>
#include <memory>
#include <vector>

#include "pellorplugin/interfaces.hpp"

namespace pellorcore {
namespace detail {
namespace {

using namespace pellorplugin::interfaces;

class MessageInfo final : public IMessageInfo {
public:
    MessageInfo(std::string identifier, std::string message)
        : identifier_(std::move(identifier)), message_(std::move(message)) {}
    const char* getIdentifier() const override { return identifier_.c_str(); }
    const char* getMessage() const override { return message_.c_str(); }
    // The object deletes itself, so it must come from new and must not be touched after this call.
    // The getters' pointers end with it.
    void release() override { delete this; }

private:
    std::string identifier_;
    std::string message_;
};

class PropertyInfo final : public IPropertyInfo {
public:
    PropertyInfo(std::string identifier, std::string value)
        : identifier_(std::move(identifier)), value_(std::move(value)) {}
    const char* getIdentifier() const override { return identifier_.c_str(); }
    const char* getValue() const override { return value_.c_str(); }
    void release() override { delete this; }

private:
    std::string identifier_;
    std::string value_;
};

class CustomInfo final : public ICustomInfo {
public:
    // Copies the bytes, so the caller may reuse its buffer once the post returns. A size of 0
    // gives an empty vector, whose getData() may be null.
    CustomInfo(std::string identifier, const void* data, std::size_t size)
        : identifier_(std::move(identifier)),
          data_(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size) {}
    const char* getIdentifier() const override { return identifier_.c_str(); }
    const void* getData() const override { return data_.data(); }
    std::size_t getSize() const override { return data_.size(); }
    void release() override { delete this; }

private:
    std::string identifier_;
    std::vector<unsigned char> data_;
};

std::string textOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// A handler that throws must not take a framework thread down with it; the
// info object has passed to it either way.
void EventSink::message(const std::string& identifier, const std::string& message) noexcept {
    try {
        auto info = std::make_unique<MessageInfo>(identifier, message);
        std::lock_guard<std::mutex> lock(mutex_);
        // Ownership leaves the unique_ptr only on this branch; when the sink is closed, the
        // unique_ptr deletes the unsent object.
        if (open_) handler_.onMessageEvent(info.release());
    } catch (...) {
    }
}

void EventSink::property(const char* identifier, const char* value) noexcept {
    try {
        auto info = std::make_unique<PropertyInfo>(textOf(identifier), textOf(value));
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_) handler_.onPropertyEvent(info.release());
    } catch (...) {
    }
}

void EventSink::custom(const char* identifier, const void* data, std::size_t size) noexcept {
    try {
        // Null data counts as empty whatever size says: null with size 16 arrives as an event of
        // size 0, and nothing is read through the null pointer.
        auto info = std::make_unique<CustomInfo>(textOf(identifier), data, data != nullptr ? size : 0);
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_) handler_.onCustomEvent(info.release());
    } catch (...) {
    }
}

void EventSink::deviceDone() noexcept {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_) handler_.onDeviceDoneEvent();
    } catch (...) {
    }
}

void EventSink::state(const char* state) noexcept {
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        // Unlike the texts above, state is passed on uncopied, so the handler can use it only as
        // long as the poster's text lives.
        if (open_) handler_.onStateEvent(state);
    } catch (...) {
    }
}

// Must not be called from inside a handler callback: that thread already holds mutex_, which is
// not recursive. Nothing sets open_ back to true, so closing is final and a second call changes
// nothing.
void EventSink::shutDown() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
}

}  // namespace detail
}  // namespace pellorcore
