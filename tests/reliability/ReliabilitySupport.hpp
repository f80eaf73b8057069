#pragma once
// Shared by the reliability tests and their helper process: plug-in paths,
// the samples and frames every writer here writes (so that any reader can
// check them), process measurements, and running a child under limits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Shell.hpp"
#include "support/Text.hpp"

namespace reliability {

inline const char* const AUDIO_DEVICE = VENNET_PLUGIN_DIR "/vmm_audiodevice.so";
inline const char* const AUDIO_CONVERTER = VENNET_PLUGIN_DIR "/vmm_audioconverter.so";
inline const char* const AUDIO_FILTER = VENNET_PLUGIN_DIR "/vmm_audiofilter.so";
inline const char* const VIDEO_DEVICE = VENNET_PLUGIN_DIR "/vmm_videodevice.so";
inline const char* const VIDEO_CONVERTER = VENNET_PLUGIN_DIR "/vmm_videoconverter.so";
inline const char* const VIDEO_FILTER = VENNET_PLUGIN_DIR "/vmm_videofilter.so";
inline const char* const TEST_DEVICE = VENNET_TEST_PLUGIN_DIR "/test_device.so";
inline const char* const TEST_CONVERTER = VENNET_TEST_PLUGIN_DIR "/test_converter.so";
inline const char* const TEST_FILTER = VENNET_TEST_PLUGIN_DIR "/test_filter.so";

constexpr std::size_t AUDIO_BLOCK = 4096;

using vmmtest::run;
using vmmtest::u16;

/** Sample (frame i, channel c) of every audio file written here. */
inline std::int16_t sampleAt(std::size_t i, std::size_t c) {
    return static_cast<std::int16_t>(static_cast<long>((i * 37 + c * 1001) % 30011) - 15005);
}

/** Frames [first, first + n) of `channels` channels, planar, as the writer takes them. */
inline std::vector<std::int16_t> planarBlock(std::size_t first, std::size_t n, std::size_t channels) {
    std::vector<std::int16_t> block(n * channels);
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < n; ++i) block[c * n + i] = sampleAt(first + i, c);
    return block;
}

/** Every element of frame k of every video file written here. */
inline unsigned char frameValue(std::size_t k) { return static_cast<unsigned char>((k * 37 + 11) % 256); }

/** VmHWM or VmRSS of this process, in KiB. */
inline long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
    return -1;
}
inline long peakRssKb() { return statusKb("VmHWM"); }
inline long rssKb() { return statusKb("VmRSS"); }

inline std::size_t openFdCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

/** How a child process ended and what it printed. */
struct ChildResult {
    bool hung = false;     // killed after the time limit
    int signal = 0;        // the signal that ended it, 0 if it exited
    int exitCode = -1;
    std::string output;    // its standard output

    /** The rest of the first output line that starts with `key` and a space; "" if none. */
    std::string field(const std::string& key) const {
        std::istringstream in(output);
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
        return "";
    }
};

struct ChildLimits {
    rlim_t fileSize = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    rlim_t addressSpace = RLIM_INFINITY;
    std::vector<std::string> environment;  // NAME=value added to the child's
};

/** Runs `argv` with `limits`; kills it after `timeout` and says so. */
inline ChildResult runChild(const std::vector<std::string>& argv, const ChildLimits& limits,
                            std::chrono::seconds timeout) {
    ChildResult result;
    int out[2];
    if (pipe(out) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        signal(SIGXFSZ, SIG_IGN);  // a full "disk" is then a failed write, not a signal
        rlimit fsize{limits.fileSize, limits.fileSize};
        setrlimit(RLIMIT_FSIZE, &fsize);
        if (limits.addressSpace != RLIM_INFINITY) {
            rlimit as{limits.addressSpace, limits.addressSpace};
            setrlimit(RLIMIT_AS, &as);
        }
        for (const std::string& e : limits.environment) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    const auto until = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool reaped = false;
    char buffer[4096];
    while (!reaped) {
        pollfd p{out[0], POLLIN, 0};
        poll(&p, 1, 20);
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
        if (waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
        } else if (std::chrono::steady_clock::now() > until) {
            result.hung = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            reaped = true;
        }
    }
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

/** A folder of its own for each test, removed afterwards. */
inline std::string makeTempFolder(const char* tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string("vennet-") + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}

}  // namespace reliability
