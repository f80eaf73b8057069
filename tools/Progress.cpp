/*
 * Draws a progress line on stderr, rewriting it in place, and only when stderr is a terminal. The
 * work calls update() as it advances and finish() once at the end; the destructor ends the line if
 * finish() was not reached.
 */
#include "Progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vmm {

namespace {

// Rounds to whole seconds; minutes are not split into hours, so 3725 gives 62:05.
std::string clock(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

Progress::Progress(bool wanted, std::uint64_t total, std::string unit)
    : enabled(wanted && ::isatty(STDERR_FILENO)), total(total), unit(std::move(unit)),
      start(std::chrono::steady_clock::now()), lastDraw(start) {}

Progress::~Progress() {
    // Leave the terminal on a fresh line even when the work failed half-way.
    if (enabled && drawn) std::fputc('\n', stderr);
}

void Progress::update(std::uint64_t done) {
    // Stored even when nothing is drawn, because finish() shows this count if the total is
    // unknown.
    last = done;
    if (!enabled) return;
    auto now = std::chrono::steady_clock::now();
    if (drawn && now - lastDraw < std::chrono::milliseconds(100)) return;
    lastDraw = now;
    draw(done);
}

void Progress::finish() {
    if (!enabled) return;
    draw(total ? total : last);
    std::fputc('\n', stderr);
    // Keeps the destructor from adding a second newline.
    drawn = false;
}

void Progress::draw(std::uint64_t done) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    const char* scale = "";
    double shown = rate;
    // 2500000 per second shows as 2.5 M, 25000 as 25.0 k, and 9999 stays unscaled.
    if (shown >= 1e6) shown /= 1e6, scale = "M";
    else if (shown >= 1e4) shown /= 1e3, scale = "k";
    char line[160];
    if (total) {
        double fraction = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        const int width = 30;
        std::string bar(static_cast<std::size_t>(fraction * width), '#');
        bar.resize(width, '.');
        // std::min keeps the unsigned subtraction from wrapping when `done` exceeds the total.
        std::string left = rate > 0 ? clock(static_cast<double>(total - std::min(done, total)) / rate) : "?";
        std::snprintf(line, sizeof line, "\r[%s] %3d%%  %7.1f %s%s/s  %s left ", bar.c_str(),
                      static_cast<int>(fraction * 100), shown, scale, unit.c_str(), left.c_str());
    } else {
        std::snprintf(line, sizeof line, "\r%llu %s  %7.1f %s%s/s ",
                      static_cast<unsigned long long>(done), unit.c_str(), shown, scale, unit.c_str());
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    drawn = true;
}

}  // namespace vmm
