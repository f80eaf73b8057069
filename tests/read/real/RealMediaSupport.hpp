#pragma once
// Shared by the tests that go through the shipped plug-ins: plug-in paths in
// the build tree, a scratch folder, the outside tools (sox, ffmpeg, ffprobe)
// that make the media and give the reference decodes, and reading a whole
// file through the public readers.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Shell.hpp"
#include "support/Text.hpp"
#include "vennet/multimedia.hpp"

namespace realmedia {

inline std::string plugin(const std::string& name) { return std::string(VENNET_PLUGIN_DIR) + "/" + name + ".so"; }
inline const std::string AUDIO_DEVICE = plugin("vmm_audiodevice");
inline const std::string AUDIO_CONVERTER = plugin("vmm_audioconverter");
inline const std::string AUDIO_FILTER = plugin("vmm_audiofilter");
inline const std::string VIDEO_DEVICE = plugin("vmm_videodevice");
inline const std::string VIDEO_CONVERTER = plugin("vmm_videoconverter");
inline const std::string VIDEO_FILTER = plugin("vmm_videofilter");

using vmmtest::run;
using vmmtest::u16;

/** Runs a command that must succeed; its standard output. */
inline std::string mustRun(const std::string& command) {
    int status = 0;
    std::string out = run(command, &status);
    if (status != 0) throw std::runtime_error("command failed: " + command);
    return out;
}

using vmmtest::ffmpegHasEncoder;
using vmmtest::haveTool;

/** First word of the command that must exist; a test that needs it skips without it. */
inline std::string missingToolFor(const std::string& command) {
    const std::string tool = command.substr(0, command.find(' '));
    return haveTool(tool) ? std::string() : tool;
}

inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

/** A fresh folder per test, removed with its content at the end. */
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sox", "soxi", "ffmpeg", "ffprobe"})
            if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed: it makes and judges the files";
        std::string pattern = (std::filesystem::temp_directory_path() / "vmm-real-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string file(const std::string& name) const { return folder + "/" + name; }

    std::string folder;
};

/** The same as a parameterised fixture. */
template <class Param>
class ScratchParamTest : public ScratchTest, public ::testing::WithParamInterface<Param> {};

/** ffprobe's value of one entry of the first stream of `kind` ("a" or "v"), as text. */
inline std::string probe(const std::string& path, const std::string& kind, const std::string& entry,
                         const std::string& extra = "") {
    std::string out = mustRun("ffprobe -v error " + extra + " -select_streams " + kind + ":0 -show_entries stream=" +
                              entry + " -of default=noprint_wrappers=1:nokey=1 '" + path + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    const std::size_t newline = out.find('\n');
    return newline == std::string::npos ? out : out.substr(0, newline);
}

/** Frames ffprobe counts by decoding the whole stream. */
inline long long probeDecodedFrames(const std::string& path) {
    return std::stoll(probe(path, "v", "nb_read_frames", "-count_frames"));
}

/** Everything an audio reader delivered, laid end to end. */
struct AudioRead {
    std::vector<unsigned char> bytes;
    std::size_t samples = 0;  // per channel
    std::size_t reads = 0;
};

/** Reads `reader` (open) to its end in blocks of `block` samples per channel. */
inline AudioRead readAllAudio(vennet::multimedia::fmmfb2audioreader& reader, std::size_t block,
                              std::size_t channels, std::size_t sampleSize) {
    AudioRead out;
    for (;;) {
        unsigned char* samples = nullptr;
        const std::size_t n = reader.readAudio(&samples, block);
        std::unique_ptr<unsigned char[]> owned(samples);
        if (n == 0) {
            EXPECT_EQ(samples, nullptr);
            break;
        }
        EXPECT_LE(n, block);
        out.bytes.insert(out.bytes.end(), samples, samples + n * channels * sampleSize);
        out.samples += n;
        ++out.reads;
    }
    EXPECT_TRUE(reader.isEndOfStream());
    return out;
}

/** Opens `path` with the shipped audio plug-ins and reads all of it. */
inline AudioRead readAudioFile(const std::string& path, std::size_t block, std::size_t channels,
                               std::size_t sampleSize) {
    vennet::multimedia::fmmfb2audioreader reader(u16(path), AUDIO_DEVICE.c_str(), AUDIO_CONVERTER.c_str(), 0);
    reader.open();
    AudioRead out = readAllAudio(reader, block, channels, sampleSize);
    reader.close();
    return out;
}

/** Frames a video reader delivered, each (height, width, bands) column-major. */
struct VideoRead {
    std::vector<std::vector<unsigned char>> frames;
};

inline VideoRead readVideoFile(const std::string& path, std::size_t frameBytes) {
    vennet::multimedia::fmmfb2videoreader reader(u16(path), VIDEO_DEVICE.c_str(), VIDEO_CONVERTER.c_str(), 0);
    reader.open();
    VideoRead out;
    while (!reader.isEndOfStream()) {
        std::vector<unsigned char> frame(frameBytes);
        if (reader.readVideo(frame.data(), 1) == 0) break;
        out.frames.push_back(std::move(frame));
    }
    reader.close();
    return out;
}

/**
 * Interleaved row-major pixels (what ffmpeg's rawvideo gives: row after row,
 * the bands of a pixel together) to the readers' layout, each band a plane
 * stored column by column. `elementSize` bytes per element, copied as they are.
 */
inline std::vector<unsigned char> rowInterleavedToColumnPlanes(const unsigned char* data, std::size_t height,
                                                               std::size_t width, std::size_t bands,
                                                               std::size_t elementSize = 1) {
    std::vector<unsigned char> out(height * width * bands * elementSize);
    for (std::size_t r = 0; r < height; ++r)
        for (std::size_t c = 0; c < width; ++c)
            for (std::size_t b = 0; b < bands; ++b)
                std::memcpy(&out[(r + height * (c + width * b)) * elementSize],
                            &data[((r * width + c) * bands + b) * elementSize], elementSize);
    return out;
}

/** Planar row-major (ffmpeg's gbrp: planes G, B, R, each row after row) to column planes R, G, B. */
inline std::vector<unsigned char> gbrpToColumnPlanes(const unsigned char* data, std::size_t height,
                                                     std::size_t width) {
    std::vector<unsigned char> out(height * width * 3);
    const std::size_t plane = height * width;
    const std::size_t source[3] = {2, 0, 1};  // R is gbrp's third plane, G its first, B its second
    for (std::size_t b = 0; b < 3; ++b)
        for (std::size_t r = 0; r < height; ++r)
            for (std::size_t c = 0; c < width; ++c)
                out[r + height * (c + width * b)] = data[source[b] * plane + r * width + c];
    return out;
}

/** Index of the first difference of two byte blocks, or -1 when they are equal (sizes included). */
inline long long firstDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<long long>(i);
    return a.size() == b.size() ? -1 : static_cast<long long>(n);
}

/** PSNR in dB of two 8-bit (or, with `peak` 65535, 16-bit little-endian) images; infinity when equal. */
inline double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, double peak = 255.0) {
    if (a.size() != b.size() || a.empty()) return -1.0;
    double sum = 0.0;
    std::size_t count = 0;
    if (peak > 255.0) {
        for (std::size_t i = 0; i + 1 < a.size(); i += 2, ++count) {
            const double d = double(a[i] | (a[i + 1] << 8)) - double(b[i] | (b[i + 1] << 8));
            sum += d * d;
        }
    } else {
        for (std::size_t i = 0; i < a.size(); ++i, ++count) {
            const double d = double(a[i]) - double(b[i]);
            sum += d * d;
        }
    }
    if (sum == 0.0) return INFINITY;
    return 10.0 * std::log10(peak * peak / (sum / double(count)));
}

/** The table message of a library exception thrown by `body`, empty when none was thrown. */
template <class Body>
std::string libraryMessage(Body body) {
    try {
        body();
    } catch (const vennet::multimedia::Exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace realmedia
