#pragma once
// An RGB picture in memory, row after row, and its PNG output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmm {

struct Rgb {
    std::uint8_t r, g, b;
};

class Image {
public:
    Image(std::size_t width, std::size_t height, Rgb background);

    std::size_t width() const { return w; }
    std::size_t height() const { return h; }
    void set(std::size_t x, std::size_t y, Rgb colour);
    Rgb get(std::size_t x, std::size_t y) const;
    /** Fills the rectangle, clipped to the picture. */
    void fill(long x, long y, long width, long height, Rgb colour);
    /** Digits and '.' of a 3 x 5 font at `scale`; other characters leave a gap. */
    void drawText(long x, long y, const std::string& text, int scale, Rgb colour);
    static long textWidth(const std::string& text, int scale);
    /** Copies `source` with its top-left corner at (x, y), clipped. */
    void paste(const Image& source, long x, long y);
    /** A smaller copy, each pixel the mean of the source pixels it covers. */
    Image scaledTo(std::size_t width, std::size_t height) const;

    /** Writes an 8-bit RGB PNG; throws `FileError` when it cannot. */
    void writePng(const std::string& path) const;

private:
    std::size_t w, h;
    std::vector<std::uint8_t> pixels;
};

/**
 * A picture from one frame as the video reader delivers it: `bands` planes
 * (3 colour or 1 grey) of height x width elements stored column by column.
 * 16-bit elements keep their high byte.
 */
Image imageFromFrame(const unsigned char* frame, std::size_t width, std::size_t height,
                     std::size_t bands, std::size_t elementSize);

}  // namespace vmm
