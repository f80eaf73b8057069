// vmm frame and vmm contact: frames of a video as PNG pictures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Image.hpp"
#include "Media.hpp"
#include "Support.hpp"

namespace vmm {

namespace {

// Digits only: stoull by itself would skip leading spaces and turn "-1" into a huge index.
std::size_t parseIndex(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("INDEX must be a frame number counted from 0, not '" + text + "'");
    return static_cast<std::size_t>(std::stoull(text));
}

// Finds the length by reading the video from start to end, so the time it takes grows with the
// video. runContact uses it only when the stated length is not exact or is zero.
std::uint64_t countFrames(const std::string& path, const Plugins& plugins) {
    VideoInput input(path, plugins);
    std::vector<unsigned char> frame;
    std::uint64_t total = 0;
    while (input.read(frame)) ++total;
    input.close();
    return total;
}

}  // namespace

// Opens the video at the wanted index or time, reads one frame and saves it. The positional
// arguments shift with the form: OUT.png is the second with --time and the third without.
int runFrame(const CommandLine& line) {
    // By index (VIDEO INDEX OUT.png) or by time (VIDEO OUT.png --time S).
    const std::optional<double> time = line.number("time", 0.0, 1e9);
    if (time)
        expectPositional(line, 2, "VIDEO and OUT.png (with --time)");
    else
        expectPositional(line, 3, "VIDEO, INDEX and OUT.png");
    const std::string& in = line.positional[0];
    const std::uint64_t index = time ? 0 : parseIndex(line.positional[1]);
    const std::string& out = line.positional[time ? 1 : 2];
    if (!parentFolderExists(out)) throw FileError("the folder of '" + out + "' does not exist");
    Plugins plugins = findPlugins(line);
    VideoInput input(in, plugins, index, time);
    // Taken before the read; this is the frame number that the summary line prints.
    const std::uint64_t shown = input.tell();
    std::vector<unsigned char> frame;
    const bool got = input.read(frame);
    const double at = input.frameTime();
    input.close();
    if (!got) {
        const auto& p = input.properties;
        if (time) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", *time);
            throw MediaError("'" + in + "' ends before " + seconds + " s; no frame is shown then");
        }
        // A number is quoted only when the length is exact: "has 48 frames; there is no frame 60".
        // Otherwise the message says "has fewer frames".
        throw MediaError("'" + in + "' has " +
                         (p.numFrames && p.numFramesExact.value_or(false) ? std::to_string(*p.numFrames) : "fewer") +
                         " frames; there is no frame " + std::to_string(index));
    }
    imageFromFrame(frame.data(), input.width, input.height, input.bands, input.elementSize).writePng(out);
    // NaN stands for a frame without a time, so the time is left out of the summary.
    if (std::isnan(at))
        std::printf("%s: %zux%zu, frame %llu\n", out.c_str(), input.width, input.height,
                    static_cast<unsigned long long>(shown));
    else
        std::printf("%s: %zux%zu, frame %llu at %.6f s\n", out.c_str(), input.width, input.height,
                    static_cast<unsigned long long>(shown), at);
    return EXIT_OK;
}

// Settles the number of frames first, then picks evenly spaced ones, scales each to a thumbnail
// and pastes it into a grid. The sheet is written only when each pick could be read, so a video
// that ends early leaves no partial picture.
int runContact(const CommandLine& line) {
    expectPositional(line, 2, "VIDEO and OUT.png");
    const std::string& in = line.positional[0];
    const std::string& out = line.positional[1];
    std::size_t columns = line.count("columns", 4, 1, 100);
    std::size_t count = line.count("count", 12, 1, 10000);
    if (!parentFolderExists(out)) throw FileError("the folder of '" + out + "' does not exist");
    Plugins plugins = findPlugins(line);

    std::uint64_t total = 0;
    {
        VideoInput probe(in, plugins);
        if (probe.properties.numFrames && probe.properties.numFramesExact.value_or(false))
            total = *probe.properties.numFrames;
    }
    if (total == 0) total = countFrames(in, plugins);  // estimates would misplace the last picks
    if (total == 0) throw MediaError("'" + in + "' has no frames");
    // With no more picks than frames, no frame is picked twice.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, total));

    // Evenly spaced: the middle of each of `count` equal stretches.
    std::vector<std::uint64_t> picks(count);
    // For 4 picks from 10 frames this gives 10/8, 30/8, 50/8 and 70/8, that is frames 1, 3, 6 and
    // 8. The largest factor, 2 * count - 1, is below the divisor, so a pick stays below total.
    for (std::size_t i = 0; i < count; ++i) picks[i] = (2 * i + 1) * total / (2 * count);

    VideoInput input(in, plugins);
    // By default a video narrower than 240 pixels is not enlarged.
    std::size_t thumbWidth = line.count("thumb-width", std::min<std::size_t>(input.width, 240), 8, 4096);
    // Keeps the proportions, and adding half the width rounds to nearest: 640x362 at width 240
    // gives 135.75, stored as 136. The floor of 1 keeps a very wide, flat video from getting
    // thumbnails without rows.
    std::size_t thumbHeight = std::max<std::size_t>(1, (input.height * thumbWidth + input.width / 2) / input.width);
    const std::size_t gap = 4;
    // Rounded up, so a last row that is only partly filled still gets its place: 12 pictures in 5
    // columns need 3 rows.
    std::size_t rows = (count + columns - 1) / columns;
    // With fewer pictures than columns the sheet shrinks to the pictures it has.
    std::size_t usedColumns = std::min(columns, count);
    Image sheet(usedColumns * thumbWidth + (usedColumns + 1) * gap, rows * thumbHeight + (rows + 1) * gap,
                {32, 32, 32});
    std::vector<unsigned char> frame;
    std::size_t next = 0;
    // Each pick by a seek: only the frames from each pick's key frame on are decoded.
    for (; next < count; ++next) {
        input.seek(picks[next]);
        if (!input.read(frame)) break;
        Image thumb = imageFromFrame(frame.data(), input.width, input.height, input.bands, input.elementSize)
                          .scaledTo(thumbWidth, thumbHeight);
        // Thumbnails fill the grid row by row. With 4 columns of width 240, pick 5 lands in column
        // 1 of row 1, at x = 4 + 244 = 248.
        long x = static_cast<long>(gap + (next % columns) * (thumbWidth + gap));
        long y = static_cast<long>(gap + (next / columns) * (thumbHeight + gap));
        sheet.paste(thumb, x, y);
    }
    input.close();
    if (next < count)
        throw MediaError("'" + in + "' ended after fewer frames than its length said");
    sheet.writePng(out);
    std::printf("%s: %zux%zu, %zu frames of %llu\n", out.c_str(), sheet.width(), sheet.height(), count,
                static_cast<unsigned long long>(total));
    return EXIT_OK;
}

}  // namespace vmm
