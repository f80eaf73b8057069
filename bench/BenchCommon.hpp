#pragma once
// What every measured program shares: the generated signal and picture (the
// same values for ours and the peers), a cheap checksum the runner compares,
// and the one-line result each program prints.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

constexpr std::size_t kRate = 48000;
constexpr std::size_t kChannels = 2;

[[noreturn]] inline void fail(const std::string& message) {
    std::fprintf(stderr, "bench: %s\n", message.c_str());
    std::exit(1);
}

inline std::size_t parseCount(const char* text) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') fail(std::string("not a count: ") + text);
    return static_cast<std::size_t>(v);
}

/**
 * The sum of a stream's little-endian 64-bit words, the same however the
 * stream is cut into blocks: a reader may deliver fewer samples than asked.
 * Whole words are summed in a loop the compiler vectorises, so it costs both
 * sides the same little.
 */
class StreamChecksum {
public:
    void add(const unsigned char* data, std::size_t bytes) {
        std::size_t i = 0;
        for (; i < bytes && offset_ % 8 != 0; ++i) addByte(data[i]);
        const std::size_t words = (bytes - i) / 8;
        for (std::size_t w = 0; w < words; ++w, i += 8) {
            std::uint64_t v;
            std::memcpy(&v, data + i, 8);
            sum_ += v;
        }
        offset_ += words * 8;
        for (; i < bytes; ++i) addByte(data[i]);
    }
    std::uint64_t value() const { return sum_; }

private:
    void addByte(unsigned char b) {
        sum_ += std::uint64_t{b} << (8 * (offset_ % 8));
        ++offset_;
    }
    std::uint64_t sum_ = 0;
    std::uint64_t offset_ = 0;
};

/** One second of stereo signal, planar (channel after channel), repeated by the generators. */
struct SignalTable {
    std::vector<float> single;       // kChannels x kRate, planar
    std::vector<std::int16_t> int16; // same values scaled
    SignalTable() : single(kChannels * kRate), int16(kChannels * kRate) {
        std::uint32_t noise = 12345;
        for (std::size_t c = 0; c < kChannels; ++c)
            for (std::size_t i = 0; i < kRate; ++i) {
                noise = noise * 1664525u + 1013904223u;
                const double t = static_cast<double>(i) / kRate;
                const double v = 0.4 * std::sin(2 * M_PI * (440.0 + 110.0 * c) * t) +
                                 0.2 * std::sin(2 * M_PI * 1234.5 * t) +
                                 0.05 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
                single[c * kRate + i] = static_cast<float>(v);
                int16[c * kRate + i] = static_cast<std::int16_t>(std::lrint(v * 32767.0));
            }
    }
};

/** Frames `first` to `first + n` of the table, planar: channel c at c * n. */
template <class T>
void planarBlock(const std::vector<T>& table, std::size_t first, std::size_t n, T* out) {
    for (std::size_t c = 0; c < kChannels; ++c) {
        std::size_t done = 0;
        while (done < n) {
            const std::size_t at = (first + done) % kRate;
            const std::size_t run = std::min(n - done, kRate - at);
            std::memcpy(out + c * n + done, table.data() + c * kRate + at, run * sizeof(T));
            done += run;
        }
    }
}

/** The same frames interleaved, as libsndfile and FFmpeg's packed formats take them. */
template <class T>
void interleavedBlock(const std::vector<T>& table, std::size_t first, std::size_t n, T* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = (first + i) % kRate;
        for (std::size_t c = 0; c < kChannels; ++c) out[i * kChannels + c] = table[c * kRate + at];
    }
}

/** Picture value of band b (R, G, B) at row r, column c of frame f. */
inline unsigned char pixel(std::size_t r, std::size_t c, std::size_t b, std::size_t f) {
    const unsigned checker = (((r + 2 * f) / 32 + (c + 3 * f) / 32) & 1u) * 96u;
    return static_cast<unsigned char>((r + 2 * c + 5 * f + 85 * b + checker) & 255u);
}

/** `count` seek targets in [0, total), the same sequence for ours and the peers. */
inline std::vector<std::uint64_t> seekTargets(std::uint64_t total, std::size_t count) {
    std::vector<std::uint64_t> targets(count);
    std::uint64_t state = 0x853c49e6748fea9bull;
    for (auto& t : targets) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        t = total == 0 ? 0 : (state >> 11) % total;
    }
    return targets;
}

inline void report(const char* what, std::uint64_t units, std::uint64_t sum) {
    std::printf("%s units=%llu checksum=%016llx\n", what, static_cast<unsigned long long>(units),
                static_cast<unsigned long long>(sum));
}

}  // namespace bench

namespace bench {

/** Distinct frames the writers cycle through, made once before the loop. */
constexpr std::size_t kPatternFrames = 8;

/** The plug-in folder: $VENNET_BENCH_PLUGINS, else the build tree's. */
inline std::string pluginPath(const char* name) {
    const char* dir = std::getenv("VENNET_BENCH_PLUGINS");
    return std::string(dir != nullptr ? dir : BENCH_PLUGIN_DIR) + "/" + name + ".so";
}

}  // namespace bench

namespace bench {

/** A sparse sum of a frame: enough to compare layouts, too cheap to weigh on the timings. */
inline std::uint64_t frameChecksum(const unsigned char* frame, std::size_t bytes) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes; i += 997) sum += static_cast<std::uint64_t>(frame[i]) * (i + 1);
    return sum;
}

}  // namespace bench
