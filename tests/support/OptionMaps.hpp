#pragma once
// Option maps as the library sends them: every value a boost::any that the
// sender owns and keeps alive across the call.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/any.hpp>

namespace vmmtest {

/** An option map whose values this object owns, as the library owns the ones it sends. */
class Options {
public:
    template <class T>
    Options& set(const std::string& key, T value) {
        values_.push_back(std::make_unique<boost::any>(std::move(value)));
        map_[key] = values_.back().get();
        return *this;
    }
    /** A null value, which a receiver must survive. */
    Options& setNull(const std::string& key) { return setPointer(key, nullptr); }
    /** Passes a pointer on unchanged (the writer's "OutputFrameType"). */
    Options& setPointer(const std::string& key, void* value) {
        map_[key] = value;
        return *this;
    }
    const std::map<std::string, void*>& map() const { return map_; }

private:
    std::vector<std::unique_ptr<boost::any>> values_;
    std::map<std::string, void*> map_;
};

}  // namespace vmmtest
