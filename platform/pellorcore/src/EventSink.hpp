#pragma once
// Hands events to a channel's handler. Posting hands the info object over;
// after shutDown() every post is dropped, so the handler is never called once
// its channel is going away.
#include <cstddef>
#include <mutex>
#include <string>

#include "pellorcore/Channel.hpp"

namespace pellorcore {
namespace detail {

class EventSink {
public:
    explicit EventSink(Channel::IEventHandler& handler) noexcept : handler_(handler) {}

    void message(const std::string& identifier, const std::string& message) noexcept;
    void property(const char* identifier, const char* value) noexcept;
    void custom(const char* identifier, const void* data, std::size_t size) noexcept;
    void deviceDone() noexcept;
    void state(const char* state) noexcept;
    /** Waits for a post in progress; drops every later one. */
    void shutDown() noexcept;

private:
    Channel::IEventHandler& handler_;
    // Held across the handler call, so that shutDown() cannot return while a
    // framework thread is still inside the handler.
    std::mutex mutex_;
    bool open_ = true;
};

}  // namespace detail
}  // namespace pellorcore
