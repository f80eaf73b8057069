#pragma once
// A one-line progress bar on standard error, drawn only when it is a terminal.
#include <chrono>
#include <cstdint>
#include <string>

namespace vmm {

class Progress {
public:
    /** `total` 0 means unknown: the bar then shows the amount and rate only. */
    Progress(bool wanted, std::uint64_t total, std::string unit);
    ~Progress();
    void update(std::uint64_t done);
    /** Draws the final state and ends the line. */
    void finish();

    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

private:
    void draw(std::uint64_t done);

    bool enabled;
    bool drawn = false;
    std::uint64_t total;
    std::uint64_t last = 0;
    std::string unit;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDraw;
};

}  // namespace vmm
