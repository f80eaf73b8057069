#pragma once
// Running the outside reference tools (ffmpeg, ffprobe, sox) from a test.
// POSIX only: the folders that use it are not built for Windows.
#include <sys/wait.h>

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vmmtest {

/** Runs a shell command; its standard output (stderr dropped), and its exit status in `status` (-1: no exit). */
inline std::string run(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int rc = pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

/** True when `tool` is on the search path. */
inline bool haveTool(const std::string& tool) {
    int status = 0;
    run("command -v " + tool, &status);
    return status == 0;
}

/** True when the ffmpeg on the search path lists `encoder` (asked once per process). */
inline bool ffmpegHasEncoder(const std::string& encoder) {
    static const std::string list = run("ffmpeg -hide_banner -encoders");
    return list.find(" " + encoder + " ") != std::string::npos;
}

}  // namespace vmmtest
