#pragma once
// Scripts for the test device in a folder of their own per test, the device's
// log read back as the option maps it received, and the plug-in paths.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/Text.hpp"

namespace readtest {

inline const char* const DEVICE = VENNET_TEST_PLUGIN_DIR "/test_device" VENNET_PLUGIN_SUFFIX;
inline const char* const CONVERTER = VENNET_TEST_PLUGIN_DIR "/test_converter" VENNET_PLUGIN_SUFFIX;
inline const char* const MISSING_PLUGIN = "/nonexistent-vennet-plugins/missing" VENNET_PLUGIN_SUFFIX;

/** A UTF-8 name as a path the file streams open by that name (a narrow
 *  name means the ANSI code page on Windows). */
inline std::filesystem::path onDisk(const std::string& utf8) { return std::filesystem::u8path(utf8); }

using vmmtest::u16;

/** One option map that the device logged: "init" or "open", and key -> "<type> <value>". */
struct LoggedMap {
    std::string kind;
    std::map<std::string, std::string> options;
};

/** A new, empty folder under the system's temporary folder (mkdtemp is POSIX only). */
inline std::filesystem::path uniqueTemporaryFolder(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        // false when the name is taken: try another.
        if (std::filesystem::create_directory(candidate)) return candidate;
    }
    throw std::runtime_error("no free temporary folder name for " + prefix);
}

class ScriptFolder : public ::testing::Test {
protected:
    void SetUp() override { folder = uniqueTemporaryFolder("vennet-read-").string(); }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    /** Writes `script` to `<folder>/<name>` and returns that path, as the reader takes it. */
    std::u16string script(const std::string& name, const std::string& text) {
        const std::string path = folder + "/" + name;
        std::ofstream(onDisk(path)) << text;
        return u16(path);
    }
    std::string path(const std::string& name) const { return folder + "/" + name; }

    /** The init and open maps in the device's log of `<folder>/<name>`, in the order logged. */
    std::vector<LoggedMap> loggedMaps(const std::string& name) const {
        std::vector<LoggedMap> maps;
        std::ifstream log(onDisk(path(name) + ".log"));
        std::string line;
        while (std::getline(log, line)) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "init" || word == "open") {
                maps.push_back({word, {}});
            } else if (word == "option" && !maps.empty()) {
                std::string key;
                in >> key;
                std::string rest;
                std::getline(in >> std::ws, rest);
                maps.back().options[key] = rest;
            }
        }
        return maps;
    }

    /** Lines of the log that start with `word`. */
    std::size_t loggedCount(const std::string& name, const std::string& word) const {
        std::ifstream log(onDisk(path(name) + ".log"));
        std::size_t count = 0;
        std::string line;
        while (std::getline(log, line)) {
            if (line.compare(0, word.size() + 1, word + " ") == 0 || line == word) ++count;
        }
        return count;
    }

    /**
     * Waits until the device has been asked to produce `calls` times: every
     * record produced before the last of those calls is then in the stream.
     */
    void waitForProduceCalls(const std::string& name, std::size_t calls) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (loggedCount(name, "produce") < calls) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the device was not asked to produce";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::string folder;
};

}  // namespace readtest
