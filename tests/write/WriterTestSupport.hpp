#pragma once
// Shared by the writer tests: a scratch folder per test, the scripted test
// plug-ins, and readers for what the test device and filter logged.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vennet/Exceptions.hpp"
#include "vennet/Writers.hpp"

namespace writertest {

inline const char* devicePath() { return VENNET_TEST_PLUGIN_DIR "/test_device" VENNET_PLUGIN_SUFFIX; }
inline const char* converterPath() { return VENNET_TEST_PLUGIN_DIR "/test_converter" VENNET_PLUGIN_SUFFIX; }
inline const char* filterPath() { return VENNET_TEST_PLUGIN_DIR "/test_filter" VENNET_PLUGIN_SUFFIX; }

/** Sets (or, with `value` null, removes) a variable the test plug-ins read. */
inline void setEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
    // Windows has no setenv; an empty value removes the variable.
    ::_putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

inline std::u16string utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

/** One logged item: its header line ("open 6", "record 1 65536 4") and the lines under it. */
struct LogBlock {
    std::string header;
    std::vector<std::string> lines;
};

inline bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

/** Splits a device or filter log into its items. */
inline std::vector<LogBlock> readLog(const std::filesystem::path& path) {
    std::vector<LogBlock> blocks;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (startsWith(line, "option ") || startsWith(line, "entry ")) {
            if (!blocks.empty()) blocks.back().lines.push_back(line);
        } else {
            blocks.push_back({line, {}});
        }
    }
    return blocks;
}

inline std::vector<LogBlock> blocksStartingWith(const std::vector<LogBlock>& log, const std::string& word) {
    std::vector<LogBlock> found;
    for (const LogBlock& block : log)
        if (startsWith(block.header, word + " ") || block.header == word) found.push_back(block);
    return found;
}

/** Option lines of a block as key -> "<type> <value>" (the rest of the line, as logged). */
inline std::map<std::string, std::string> optionsOf(const LogBlock& block) {
    std::map<std::string, std::string> options;
    for (const std::string& line : block.lines) {
        const std::string rest = line.substr(std::string("option ").size());
        const auto space = rest.find(' ');
        options[rest.substr(0, space)] = space == std::string::npos ? "" : rest.substr(space + 1);
    }
    return options;
}

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::uint64_t fnv1a64(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char b : bytes) {
        hash ^= b;
        hash *= 1099511628211ull;
    }
    return hash;
}

/** "<length> <fnv1a64> <first 32 bytes hex>", as the test device logs a block. */
inline std::string describeBytes(const std::string& bytes) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%zu %016llx ", bytes.size(),
                  static_cast<unsigned long long>(fnv1a64(bytes)));
    std::string text = buffer;
    for (std::size_t i = 0; i < bytes.size() && i < 32; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(bytes[i]));
        text += buffer;
    }
    if (bytes.empty()) text += "-";
    return text;
}

inline std::string formatDouble(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return std::string("double ") + buffer;
}

/** Bytes that differ from neighbour to neighbour, so swapped or shifted runs show. */
inline std::vector<unsigned char> patternBytes(std::size_t count, std::uint32_t seed) {
    std::vector<unsigned char> bytes(count);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

/**
 * Retries `call` until it throws, for errors that a plug-in reports on the
 * framework's thread; gives up (and fails) after a few seconds.
 */
template <class E>
E waitForThrow(const std::function<void()>& call) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            call();
        } catch (const E& e) {
            return e;
        }
    }
    ADD_FAILURE() << "the call never threw";
    throw std::runtime_error("no exception");
}

/** A scratch folder per test; the filter logs into it through TEST_FILTER_LOG. */
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir = std::filesystem::temp_directory_path() /
              ("vennet-write-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        setEnvironment("TEST_FILTER_LOG", (dir / "filter.log").string().c_str());
        setEnvironment("TEST_FILTER_FAIL", nullptr);
    }
    void TearDown() override {
        setEnvironment("TEST_FILTER_LOG", nullptr);
        setEnvironment("TEST_FILTER_FAIL", nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::filesystem::path file(const std::string& name) const { return dir / name; }
    std::u16string fileName(const std::string& name) const { return utf16(file(name).string()); }

    /** The test device's script for the output file `name`. */
    void script(const std::string& name, const std::string& text) const {
        std::ofstream(file(name).string() + ".script") << text;
    }
    std::vector<LogBlock> deviceLog(const std::string& name) const {
        return readLog(file(name).string() + ".log");
    }
    std::vector<LogBlock> filterLog() const { return readLog(dir / "filter.log"); }

    std::filesystem::path dir;
};

}  // namespace writertest
