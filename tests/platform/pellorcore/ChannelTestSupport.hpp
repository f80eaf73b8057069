/*
 * Lets a test drive a channel through files and watch it from outside. A test writes a script into
 * a scratch folder, hands its path to the channel, and sees the outcome in the handler's event
 * lists, in a log read back line by line, and in the records it reads. Events may come from the
 * channel's worker thread, so the handler guards its lists with one mutex, and a test waits for a
 * condition instead of checking at once. Delivered records and init results are the test's to
 * free.
 */
#pragma once
// What the framework tests share: plug-in paths, a recording event handler,
// a scratch folder, and the reader's rule for releasing a delivered record.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <boost/any.hpp>

#include "pellorcore/pellorcore.hpp"
#include "pellorplugin/Plugin.hpp"
#include "support/OptionMaps.hpp"
#include "support/Text.hpp"
#include "vennet/DataTypes.hpp"

namespace pctest {

using Record = pellorplugin::Record;

inline std::string testPlugin(const std::string& name) {
    return std::string(VENNET_TEST_PLUGIN_DIR) + "/" + name + VENNET_PLUGIN_SUFFIX;
}

struct Message {
    std::string identifier;
    std::string text;
    // The thread the handler ran on, by which a test tells the worker's messages from those posted
    // inside its own call.
    std::thread::id thread;
};

/** Records every event; releases every info object it gets. */
class RecordingHandler : public pellorcore::Channel::IEventHandler {
public:
    void onMessageEvent(pellorplugin::interfaces::IMessageInfo* info) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Both texts are copied before release(), after which info must not be used.
        messages_.push_back({info->getIdentifier(), info->getMessage(), std::this_thread::get_id()});
        info->release();
        changed_.notify_all();
    }
    void onPropertyEvent(pellorplugin::interfaces::IPropertyInfo* info) override {
        std::lock_guard<std::mutex> lock(mutex_);
        properties_.push_back(std::string(info->getIdentifier()) + "=" + info->getValue());
        info->release();
        changed_.notify_all();
    }
    void onCustomEvent(pellorplugin::interfaces::ICustomInfo* info) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The data is taken by pointer and size, so it needs no terminating zero.
        customs_.push_back(std::string(info->getIdentifier()) + "=" +
                           std::string(static_cast<const char*>(info->getData()), info->getSize()));
        info->release();
        changed_.notify_all();
    }
    void onDeviceDoneEvent() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        changed_.notify_all();
    }
    void onStateEvent(const char* state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.push_back(state);
    }

    // The getters return copies made under the lock, so a test can walk a list while more events
    // arrive.
    std::vector<Message> messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    std::vector<std::string> properties() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return properties_;
    }
    std::vector<std::string> customs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return customs_;
    }
    std::vector<std::string> states() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return states_;
    }
    int doneEvents() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }
    /** Waits (bounded, so a fault fails instead of hanging) until `n` messages arrived. */
    bool waitForMessages(std::size_t n) const {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counts messages since the handler was made, so a test that already has 2 must ask for 3
        // to see a new one. False means the time ran out.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return messages_.size() >= n; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Message> messages_;
    std::vector<std::string> properties_;
    std::vector<std::string> customs_;
    std::vector<std::string> states_;
    int done_ = 0;
};

/** Polls `condition` for up to 10 s; a liveness bound, not a speed target. */
inline bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/** A fresh folder for the test's scripts, logs and output files. */
class ScratchDir {
public:
    ScratchDir() {
        // This is null outside a running test, so make the object inside one or as a fixture
        // member. A second one in the same test gets the same path and empties the first.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // Parameterised tests have slashes in their names, which would make nested folders:
        // Limits/ReadChannelLimit becomes Limits_ReadChannelLimit.
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::temp_directory_path() / ("pellorcore_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the path is returned.
        std::ofstream(file(name)) << text;
        return file(name);
    }

private:
    std::filesystem::path path_;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A file that does not exist yet gives no lines, so a test may poll a log before its first write.
inline std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<std::string> linesStartingWith(const std::string& path, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : linesOf(path))
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

/** The library reader's release rule: delete[] entry 0, then the record. */
inline void releaseDelivered(void* element) {
    auto* record = static_cast<Record*>(element);
    if (record == nullptr) return;
    // The pointer form of any_cast gives null for another type, so a record whose first entry is
    // no block is just deleted. A null block is harmless to delete[].
    if (!record->empty())
        if (auto* block = boost::any_cast<unsigned char*>(&(*record)[0])) delete[] *block;
    delete record;
}

inline void releaseAll(std::vector<void*>& records) {
    for (void* r : records) releaseDelivered(r);
    // Without this, reusing the vector would release the same records twice.
    records.clear();
}

using vmmtest::Options;
using vmmtest::u16;

inline void deleteResults(pellorcore::OptionMap& results) {
    // A result may be a null pointer, which delete ignores.
    for (auto& [key, value] : results) delete static_cast<boost::any*>(value);
    results.clear();
}

}  // namespace pctest
