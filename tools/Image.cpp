/*
 * Keeps an RGB picture as one byte vector, row by row with three bytes a pixel, and draws on it,
 * scales it and saves it as PNG. The drawing methods end in set, which drops pixels outside the
 * picture, so shapes may hang over an edge; get makes no such check. imageFromFrame converts
 * column-by-column video frames to this layout, and writePng hands the rows to libpng without
 * copying them.
 */
#include "Image.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Support.hpp"

namespace vmm {

namespace {

// 3 x 5 glyphs, one row per entry, bit 2 the left column.
const std::uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
const std::uint8_t kDot[5] = {0, 0, 0, 0, 2};

// Lets a unique_ptr close the file on each way out of writePng, the throws included.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

Image::Image(std::size_t width, std::size_t height, Rgb background)
    : w(width), h(height), pixels(width * height * 3) {
    for (std::size_t i = 0; i < width * height; ++i) {
        pixels[3 * i] = background.r;
        pixels[3 * i + 1] = background.g;
        pixels[3 * i + 2] = background.b;
    }
}

void Image::set(std::size_t x, std::size_t y, Rgb colour) {
    if (x >= w || y >= h) return;
    std::uint8_t* p = &pixels[3 * (y * w + x)];
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
}

// The caller must keep x below the width and y below the height.
Rgb Image::get(std::size_t x, std::size_t y) const {
    const std::uint8_t* p = &pixels[3 * (y * w + x)];
    return {p[0], p[1], p[2]};
}

void Image::fill(long x, long y, long width, long height, Rgb colour) {
    // The rectangle is cut to the picture before the loops: x = -3 with width 5 fills columns 0
    // and 1. A width or height of zero or less draws nothing.
    long x0 = std::max(0L, x), y0 = std::max(0L, y);
    long x1 = std::min(static_cast<long>(w), x + width);
    long y1 = std::min(static_cast<long>(h), y + height);
    for (long yy = y0; yy < y1; ++yy)
        for (long xx = x0; xx < x1; ++xx) set(static_cast<std::size_t>(xx), static_cast<std::size_t>(yy), colour);
}

long Image::textWidth(const std::string& text, int scale) {
    // Each character takes three columns and a blank one, and the blank after the last is taken
    // off: two digits at scale 2 are 14 pixels wide.
    return text.empty() ? 0 : static_cast<long>(text.size()) * 4 * scale - scale;
}

void Image::drawText(long x, long y, const std::string& text, int scale, Rgb colour) {
    for (char ch : text) {
        // Other characters draw nothing but still move the position on, so they show as a space.
        const std::uint8_t* glyph = ch >= '0' && ch <= '9' ? kDigits[ch - '0'] : ch == '.' ? kDot : nullptr;
        // The mask 4 >> col goes from left to right: a row of 6, binary 110, sets the left and
        // middle columns. Each set bit becomes a square of scale by scale pixels.
        if (glyph)
            for (int row = 0; row < 5; ++row)
                for (int col = 0; col < 3; ++col)
                    if (glyph[row] & (4 >> col)) fill(x + col * scale, y + row * scale, scale, scale, colour);
        x += 4 * scale;
    }
}

void Image::paste(const Image& source, long x, long y) {
    for (std::size_t sy = 0; sy < source.h; ++sy)
        for (std::size_t sx = 0; sx < source.w; ++sx) {
            long tx = x + static_cast<long>(sx), ty = y + static_cast<long>(sy);
            // Targets left of or above the picture are skipped here, those past the right or
            // bottom edge by set.
            if (tx >= 0 && ty >= 0) set(static_cast<std::size_t>(tx), static_cast<std::size_t>(ty), source.get(sx, sy));
        }
}

// Each target pixel is the average of the block of source pixels it covers, which keeps fine
// detail from flickering in or out when shrinking.
Image Image::scaledTo(std::size_t width, std::size_t height) const {
    Image out(width, height, {0, 0, 0});
    for (std::size_t y = 0; y < height; ++y) {
        // Shrinking 10 rows to 4 averages rows 0-1, 2-4, 5-6 and 7-9. When enlarging, the max
        // keeps at least one source row: 2 rows to 4 use rows 0, 0, 1, 1. The same rule for
        // columns means n below is never zero.
        std::size_t y0 = y * h / height, y1 = std::max(y0 + 1, (y + 1) * h / height);
        for (std::size_t x = 0; x < width; ++x) {
            std::size_t x0 = x * w / width, x1 = std::max(x0 + 1, (x + 1) * w / width);
            unsigned long sum[3] = {0, 0, 0};
            for (std::size_t sy = y0; sy < y1; ++sy)
                for (std::size_t sx = x0; sx < x1; ++sx) {
                    const std::uint8_t* p = &pixels[3 * (sy * w + sx)];
                    for (int k = 0; k < 3; ++k) sum[k] += p[k];
                }
            unsigned long n = (y1 - y0) * (x1 - x0);
            out.set(x, y, {static_cast<std::uint8_t>(sum[0] / n), static_cast<std::uint8_t>(sum[1] / n),
                           static_cast<std::uint8_t>(sum[2] / n)});
        }
    }
    return out;
}

void Image::writePng(const std::string& path) const {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw FileError("cannot write '" + path + "': " + std::strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null info also covers a failed png; png_destroy_write_struct accepts either state.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw FileError("cannot write '" + path + "': out of memory");
    }
    std::vector<png_bytep> rows(h);
    // libpng wants non-const row pointers but only reads through them when writing. They point
    // into pixels, which must not change until the write ends.
    for (std::size_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(&pixels[3 * y * w]);
    // libpng reports failures by longjmp back to here; no object with a
    // destructor is created after this point, so the jump skips none.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw FileError("cannot write '" + path + "': libpng failed");
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may fail only now, for example on a full disk, and FileCloser ignores the
    // result of fclose.
    if (std::fflush(file.get()) != 0) throw FileError("cannot write '" + path + "'");
}

Image imageFromFrame(const unsigned char* frame, std::size_t width, std::size_t height,
                     std::size_t bands, std::size_t elementSize) {
    Image out(width, height, {0, 0, 0});
    // Little-endian 16-bit elements: the high byte is the second one.
    std::size_t high = elementSize > 1 ? elementSize - 1 : 0;
    std::size_t plane = width * height;
    for (std::size_t c = 0; c < width; ++c)
        for (std::size_t r = 0; r < height; ++r) {
            std::size_t index = r + height * c;
            // The plane offset is counted in elements and then scaled to bytes. In a 4x3 frame of
            // 2-byte elements, column 2, row 1 has index 7, and its green byte is at (7 + 12) * 2
            // + 1 = 39.
            auto at = [&](std::size_t b) { return frame[(index + plane * b) * elementSize + high]; };
            std::uint8_t red = at(0);
            // With fewer than three bands the first one is shown as grey; bands after the third
            // are ignored.
            if (bands >= 3)
                out.set(c, r, {red, at(1), at(2)});
            else
                out.set(c, r, {red, red, red});
        }
    return out;
}

}  // namespace vmm
