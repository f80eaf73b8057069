#pragma once
// Owners for the option maps that the readers, writers and media information
// send and receive. A map that the library sends points at values it keeps
// alive across the call; the init results come back as values the framework
// allocated, which the receiver deletes once, whichever way the call leaves.
#include <deque>
#include <map>
#include <string>

#include <boost/any.hpp>

namespace vennet {
namespace multimedia {

/** An option map whose values this object owns; pointers stay valid while it lives. */
class SentOptions {
public:
    SentOptions() = default;
    SentOptions(const SentOptions&) = delete;
    SentOptions& operator=(const SentOptions&) = delete;

    template <class T>
    void set(const std::string& key, const T& value) {
        // A deque never moves its elements, so earlier pointers stay valid.
        values.emplace_back(value);
        entries[key] = &values.back();
    }
    /** A value owned elsewhere (an init result), passed on as it is, null included. */
    void setBorrowed(const std::string& key, void* value) { entries[key] = value; }

    const std::map<std::string, void*>& map() const { return entries; }

private:
    std::deque<boost::any> values;
    std::map<std::string, void*> entries;
};

/** The result map of the channel's init; deletes every value as a boost::any. */
class InitResults {
public:
    InitResults() = default;
    InitResults(const InitResults&) = delete;
    InitResults& operator=(const InitResults&) = delete;
    ~InitResults() { release(); }

    std::map<std::string, void*>& map() { return entries; }
    /** Deletes every value now; the map is empty afterwards. */
    void release() noexcept {
        for (auto& entry : entries) delete static_cast<boost::any*>(entry.second);
        entries.clear();
    }

private:
    std::map<std::string, void*> entries;
};

}  // namespace multimedia
}  // namespace vennet
