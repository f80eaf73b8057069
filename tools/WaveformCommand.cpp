// vmm waveform: the min/max envelope of each channel, one lane per channel,
// above a time axis.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "Image.hpp"
#include "Media.hpp"
#include "Samples.hpp"
#include "Support.hpp"

namespace vmm {

namespace {

constexpr Rgb kBackground{250, 250, 250};
constexpr Rgb kLaneBackground{235, 240, 245};
constexpr Rgb kCentre{190, 195, 205};
constexpr Rgb kWave{30, 90, 170};
constexpr Rgb kAxis{60, 60, 60};

// Both vectors are indexed as channel * width + column, so one channel's columns lie side by side.
struct Envelope {
    std::vector<double> low, high;  ///< per channel x column, NaN where no sample fell
};

// Decodes the whole file through an input of its own, leaving the caller's still at the start. The
// total counts samples per channel, as the reading loop in runWaveform does.
std::uint64_t countSamples(const std::string& path, const Plugins& plugins) {
    AudioInput input(path, plugins);
    std::vector<unsigned char> block;
    std::uint64_t total = 0;
    while (std::size_t got = input.read(block, 65536)) total += got;
    input.close();
    return total;
}

// The smallest step of 1, 2 or 5 times a power of ten that keeps labels apart.
double tickStep(double seconds, std::size_t width, std::size_t minSpacing) {
    // The time that minSpacing pixels cover. For 30 s on 1200 pixels with 60 apart this is 1.5 s,
    // so power is 1 and the step becomes 2 s, or 80 pixels.
    double wanted = seconds * static_cast<double>(minSpacing) / static_cast<double>(std::max<std::size_t>(width, 1));
    double power = std::pow(10.0, std::floor(std::log10(std::max(wanted, 1e-6))));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= wanted) return m * power;
    return 10 * power;
}

std::string tickLabel(double t, double step) {
    // Just enough decimals to tell steps apart: 0.5 needs 1 and 0.05 needs 2. The 1e-9 keeps a
    // rounding error in log10 from turning a step of 0.1 into two decimals.
    int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, t);
    return text;
}

}  // namespace

int runWaveform(const CommandLine& line) {
    expectPositional(line, 2, "AUDIO and OUT.png");
    const std::string& in = line.positional[0];
    const std::string& out = line.positional[1];
    std::size_t width = line.count("width", 1200, 16, 20000);
    std::size_t height = line.count("height", 300, 16, 20000);
    // Checked before any decoding, so a mistyped output folder fails at once and not after a long
    // read.
    if (!parentFolderExists(out)) throw FileError("the folder of '" + out + "' does not exist");
    Plugins plugins = findPlugins(line);

    AudioInput input(in, plugins);
    std::uint64_t total = input.properties.totalSamples.value_or(0);
    if (total == 0) total = countSamples(in, plugins);  // unknown length: count first
    std::size_t channels = input.channels;

    Envelope env;
    env.low.assign(channels * width, std::numeric_limits<double>::quiet_NaN());
    env.high = env.low;
    std::vector<unsigned char> block;
    std::vector<double> previous(channels, std::numeric_limits<double>::quiet_NaN());
    std::uint64_t position = 0;
    std::size_t lastColumn = 0;
    auto widen = [&](std::size_t c, std::size_t column, double v) {
        double& lo = env.low[c * width + column];
        double& hi = env.high[c * width + column];
        // Comparisons with NaN are false, so the first value in a column needs the isnan test to
        // get in.
        if (std::isnan(lo) || v < lo) lo = v;
        if (std::isnan(hi) || v > hi) hi = v;
    };
    while (std::size_t got = input.read(block, 65536)) {
        for (std::size_t i = 0; i < got; ++i, ++position) {
            // Spreads the samples evenly over the width: with 44100 samples and 1200 columns,
            // sample 22050 lands in column 600. The min keeps samples beyond the declared total in
            // the last column instead of past the end of the envelope.
            std::size_t column = total ? std::min<std::uint64_t>(width - 1, position * width / total) : 0;
            for (std::size_t c = 0; c < channels; ++c) {
                double v = sampleValue(&block[(i * channels + c) * input.sampleBytes], input.type);
                // A column also covers the line from the previous column's last
                // sample, so that the trace has no gaps between columns.
                if (column != lastColumn && !std::isnan(previous[c])) widen(c, column, previous[c]);
                widen(c, column, v);
                previous[c] = v;
            }
            // Updated only after all channels are done, so each of them sees the same column
            // change.
            lastColumn = column;
        }
    }
    input.close();

    Image image(width, height, kBackground);
    // The axis gets a strip at the bottom; labels only when there is room.
    const int scale = height >= 120 ? 2 : 1;
    // At height 300 the scale is 2 and the axis takes 20 rows, leaving 280; two channels with a
    // gap of 2 then get lanes of 139 rows. Small pictures give the axis at most a quarter of the
    // height.
    const std::size_t axis = std::min<std::size_t>(height / 4, 8 + 6 * scale);
    const std::size_t laneArea = height - axis;
    const std::size_t gap = channels > 1 ? 2 : 0;
    const std::size_t lane = std::max<std::size_t>(1, (laneArea - gap * (channels - 1)) / channels);
    for (std::size_t c = 0; c < channels; ++c) {
        long top = static_cast<long>(c * (lane + gap));
        image.fill(0, top, static_cast<long>(width), static_cast<long>(lane), kLaneBackground);
        // Distance from the lane's first row to its middle. With 139 rows it is 69, so +1 maps to
        // row 0, 0 to row 69 and -1 to row 138.
        double half = (static_cast<double>(lane) - 1) / 2;
        long centre = top + static_cast<long>(std::lround(half));
        image.fill(0, centre, static_cast<long>(width), 1, kCentre);
        for (std::size_t x = 0; x < width; ++x) {
            double lo = env.low[c * width + x], hi = env.high[c * width + x];
            // Columns without samples occur when the audio has fewer samples than the picture has
            // columns. low and high are set together, so testing one is enough.
            if (std::isnan(lo)) continue;
            long y0 = top + std::lround(half * (1 - std::clamp(hi, -1.0, 1.0)));
            long y1 = top + std::lround(half * (1 - std::clamp(lo, -1.0, 1.0)));
            // Rows grow downwards, so the high value gives the upper end. The + 1 keeps silence
            // visible as a line one pixel thick.
            image.fill(static_cast<long>(x), y0, 1, y1 - y0 + 1, kWave);
        }
    }
    long axisTop = static_cast<long>(laneArea);
    image.fill(0, axisTop, static_cast<long>(width), 1, kAxis);
    double seconds = input.sampleRate > 0 ? static_cast<double>(total) / input.sampleRate : 0;
    if (seconds > 0) {
        double step = tickStep(seconds, width, 60);
        for (long k = 0;; ++k) {
            double t = static_cast<double>(k) * step;
            // The tolerance keeps a tick that falls exactly on the end of the audio despite
            // rounding.
            if (t > seconds + 1e-9) break;
            // A tick at the very end would land on x = width, one past the last column.
            long x = std::min(static_cast<long>(width) - 1, std::lround(t / seconds * static_cast<double>(width)));
            image.fill(x, axisTop, 1, 5, kAxis);
            std::string label = tickLabel(t, step);
            long w = Image::textWidth(label, scale);
            long lx = std::clamp(x - w / 2, 0L, static_cast<long>(width) - w);
            // Labels start 7 rows below the axis line and are given 5 * scale rows: 17 at scale 2,
            // which the strip of 20 can hold.
            if (axis >= static_cast<std::size_t>(7 + 5 * scale)) image.drawText(lx, axisTop + 7, label, scale, kAxis);
        }
    }
    image.writePng(out);
    std::printf("%s: %zux%zu, %zu channel(s), %.3f s\n", out.c_str(), width, height, channels, seconds);
    return EXIT_OK;
}

}  // namespace vmm
