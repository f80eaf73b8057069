#pragma once
// Owners for the option maps that the writers send and receive. A map that a
// writer sends points at values the writer keeps alive across the call; the
// init results come back as values the framework allocated, which the writer
// deletes once, whichever way open() leaves.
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

/** The result map of the channel's init; deletes every non-null value as a boost::any. */
class InitResults {
public:
    InitResults() = default;
    InitResults(const InitResults&) = delete;
    InitResults& operator=(const InitResults&) = delete;
    ~InitResults() {
        for (auto& entry : entries) delete static_cast<boost::any*>(entry.second);
    }

    std::map<std::string, void*>& map() { return entries; }

private:
    std::map<std::string, void*> entries;
};

}  // namespace multimedia
}  // namespace vennet
