// vmm make-tone and vmm make-pattern: test media made with the library's writers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Image.hpp"
#include "Media.hpp"
#include "Samples.hpp"
#include "Support.hpp"

namespace vmm {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Types the audio filter passes to WAV and FLAC unchanged; others are
// generated as double and stored as asked.
bool passesThrough(AudioDataType t) {
    return t == AUDIO_INT16 || t == AUDIO_INT32 || t == AUDIO_SINGLE || t == AUDIO_DOUBLE;
}

// Colour bars, a grey ramp, a square that crosses the picture and the frame
// number: every frame differs, and a wrong pixel order shows at once.
void drawPattern(Image& image, std::size_t frame, std::size_t frames) {
    const Rgb bars[] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                        {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    long w = static_cast<long>(image.width()), h = static_cast<long>(image.height());
    long barsHeight = h * 2 / 3;
    // Each width is the difference of two rounded edges, so neighbouring bars meet without gap or
    // overlap: at w = 100 the second bar runs from 12 to 25.
    for (long i = 0; i < 8; ++i) image.fill(i * w / 8, 0, (i + 1) * w / 8 - i * w / 8, barsHeight, bars[i]);
    for (long x = 0; x < w; ++x) {
        // Runs from 0 at the left edge to 255 at the right; the max avoids dividing by zero in a
        // picture one pixel wide.
        auto level = static_cast<std::uint8_t>(x * 255 / std::max(1L, w - 1));
        image.fill(x, barsHeight, 1, h - barsHeight, {level, level, level});
    }
    long side = std::max(4L, std::min(w, h) / 5);
    long travel = std::max(0L, w - side);
    // The square starts at the left edge and touches the right one in the last frame. At 320x240
    // with 48 frames the side is 48 and travel is 272, so frame 47 puts it at x = 272.
    long x = frames > 1 ? travel * static_cast<long>(frame) / static_cast<long>(frames - 1) : 0;
    // Centred on the border between bars and ramp, so it covers part of both.
    long y = barsHeight - side / 2;
    image.fill(x, y, side, side, {0, 0, 0});
    // The inset leaves a black rim of 2 pixels. At the smallest side, 4, nothing is left to fill
    // and the square stays black.
    image.fill(x + 2, y + 2, side - 4, side - 4, {255, 128, 0});
    std::string number = std::to_string(frame);
    int scale = static_cast<int>(std::max(1L, h / 40));
    // The black box keeps the number readable over the bright bars. Digits are 5 * scale high, so
    // a height of 7 * scale leaves one unit above and below; the width leaves two units on either
    // side.
    image.fill(0, 0, Image::textWidth(number, scale) + 4 * scale, 7 * scale, {0, 0, 0});
    image.drawText(2 * scale, scale, number, scale, {255, 255, 255});
}

}  // namespace

// Writes a test sound block by block, so memory use does not grow with its length. Each sample is
// computed from its absolute position, which keeps the wave continuous across block borders.
int runMakeTone(const CommandLine& line) {
    expectPositional(line, 1, "OUT");
    const std::string& out = line.positional[0];
    if (!isAudioOutputExtension(extensionOf(out)))
        throw UsageError("cannot tell the audio format from '" + out + "'");
    double seconds = line.number("seconds", 2.0, 0.001, 3600.0);
    double rate = line.number("rate", 44100.0, 1.0, 768000.0);
    std::size_t channels = line.count("channels", 2, 1, 32);
    // The limit is half the sample rate, above which a tone cannot be represented, so the rate has
    // to be read first.
    double freq = line.number("freq", 440.0, 1.0, rate / 2);
    AudioOutputSettings settings;
    if (auto name = line.text("type")) {
        settings.fileType = audioTypeFromName(*name);
        if (!settings.fileType) throw UsageError("unknown sample type '" + *name + "'");
    }
    if (line.has("bits")) {
        settings.fileType = audioTypeFromBits(line.count("bits", 16, 8, 32));
        if (!settings.fileType) throw UsageError("--bits must be 8, 16, 24 or 32");
    }
    // Without --type or --bits the samples are made as 16-bit, while settings.fileType stays empty
    // and leaves the stored type to the writer.
    AudioDataType generated = settings.fileType.value_or(AUDIO_INT16);
    if (!passesThrough(generated)) generated = AUDIO_DOUBLE;
    Plugins plugins = findPlugins(line);

    auto total = static_cast<std::size_t>(std::llround(seconds * rate));
    auto writer = openAudioWriter(out, plugins, rate, channels, generated, settings);
    const std::size_t size = sampleSize(generated);
    const std::size_t blockFrames = 16384;
    std::vector<unsigned char> planar;
    for (std::size_t start = 0; start < total; start += blockFrames) {
        // The last block may be shorter: 88200 samples make five blocks of 16384 and one of 6280.
        std::size_t n = std::min(blockFrames, total - start);
        planar.assign(n * channels * size, 0);
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < n; ++i) {
                double t = static_cast<double>(start + i) / rate;
                // Ramps over 0.05 s at both ends avoid a click: at t = 0.025 the factor is 0.5. In
                // a tone shorter than 0.1 s the ramps meet before reaching 1.
                double fade = std::min({1.0, t / 0.05, (seconds - t) / 0.05});
                // A slow swell, out of step between channels, so each lane of a
                // waveform picture has its own shape.
                double swell = 0.55 + 0.35 * std::sin(2 * kPi * (t / seconds * 2 + c * 0.25));
                // The swell stays between 0.2 and 0.9, so the peak is at most 0.81 of full scale.
                // Each channel has its own pitch: from 440 Hz, channel 1 gets 660 Hz.
                double value = 0.9 * fade * swell * std::sin(2 * kPi * freq * (1 + 0.5 * c) * t);
                // Planar layout: all n samples of channel 0, then those of channel 1. The offset
                // uses this block's n, not blockFrames, or a short last block would be misplaced.
                storeSample(value, generated, &planar[(c * n + i) * size]);
            }
        writer->writeAudio(planar.data(), n, generated);
    }
    writer->close();
    std::printf("%s: %zu Hz, %zu channel(s), %zu samples\n", out.c_str(),
                static_cast<std::size_t>(rate + 0.5), channels, total);
    return EXIT_OK;
}

// Draws each frame into one reused Image and copies it into the planar buffer the video writer
// takes. Nothing needs clearing in between, as the bars and the ramp together repaint the whole
// picture.
int runMakePattern(const CommandLine& line) {
    expectPositional(line, 1, "OUT");
    const std::string& out = line.positional[0];
    std::string ext = extensionOf(out);
    if (!isVideoOutputExtension(ext)) throw UsageError("cannot tell the video format from '" + out + "'");
    std::size_t frames = line.count("frames", 48, 1, 100000);
    std::size_t width = line.count("width", 320, 2, 8192);
    std::size_t height = line.count("height", 240, 2, 8192);
    VideoOutputSettings settings;
    settings.frameRate = line.number("rate", 24.0, 0.001, 1000.0);
    settings.lossy = line.has("lossy");
    settings.mjpeg = line.has("mjpeg");
    if (settings.lossy && ext != "mj2") throw UsageError("--lossy applies to .mj2 only");
    if (settings.mjpeg && ext != "avi") throw UsageError("--mjpeg applies to .avi only");
    std::size_t bands = line.has("gray") ? 1 : 3;
    Plugins plugins = findPlugins(line);

    auto writer = openVideoWriter(out, plugins, width, height, bands, VIDEO_UINT8, settings);
    Image image(width, height, {0, 0, 0});
    std::vector<unsigned char> frame(width * height * bands);
    for (std::size_t f = 0; f < frames; ++f) {
        drawPattern(image, f, frames);
        for (std::size_t c = 0; c < width; ++c)
            for (std::size_t r = 0; r < height; ++r) {
                Rgb p = image.get(c, r);
                // Frames are stored column by column, one plane per colour. At 320x240 the pixel
                // in column 2, row 5 is at 485, and its green value at 485 + 76800.
                std::size_t at = r + height * c, plane = width * height;
                if (bands == 3) {
                    frame[at] = p.r;
                    frame[at + plane] = p.g;
                    frame[at + 2 * plane] = p.b;
                } else {
                    // Weighted brightness in whole numbers. The weights add up to 1000, so greys
                    // keep their level, and the green bar (16, 235, 16) becomes 144.
                    frame[at] = static_cast<unsigned char>((299 * p.r + 587 * p.g + 114 * p.b) / 1000);
                }
            }
        writeFrame(*writer, frame.data(), width, height, bands, 1);
    }
    writer->close();
    std::printf("%s: %zux%zu, %zu frames at %g fps\n", out.c_str(), width, height, frames, settings.frameRate);
    return EXIT_OK;
}

}  // namespace vmm
