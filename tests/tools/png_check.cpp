// Reads a PNG back with libpng and checks what the tests ask of it:
//   png_check FILE [--size WxH] [--not-blank] [--compare OTHER.png [--tolerance N]]
//             [--colour-extent R,G,B]
// Prints "WIDTH HEIGHT" on success, then for --colour-extent the number of
// rows and of columns that hold the colour; exits 1 with a reason otherwise.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// After a successful readPng, rgb holds exactly 3 * width * height bytes without padding, so pixel
// (x, y) starts at byte 3 * (y * width + x). The loops in main index by that rule.
struct Picture {
    png_uint_32 width = 0, height = 0;
    std::vector<unsigned char> rgb;  // row after row, 3 bytes a pixel
};

// Works in libpng's two steps: the first reads the header, the second decodes the pixels. On
// false, why holds the reason, and out may already carry the size of a picture that failed to
// decode.
bool readPng(const char* path, Picture& out, std::string& why) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        why = std::string("cannot read ") + path + ": " + image.message;
        return false;
    }
    // The format has to be set between the two steps, since PNG_IMAGE_SIZE and the decoder both
    // follow it: a 4x3 picture needs 36 bytes. Resize zero-fills them, and with a null background
    // libpng composites onto the buffer, so transparent areas come out black.
    image.format = PNG_FORMAT_RGB;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        why = std::string("cannot decode ") + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "png_check: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: png_check FILE [checks]");
    Picture picture;
    std::string why;
    if (!readPng(argv[1], picture, why)) return fail(why);
    int tolerance = 0;
    const char* compareWith = nullptr;
    bool extentWanted = false;
    unsigned er = 0, eg = 0, eb = 0;
    // The size and blank checks run as they are met; compare and extent are just noted here, so
    // --tolerance works before or after --compare. An option without its value ends in the unknown
    // check error.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            unsigned w = 0, h = 0;
            if (std::sscanf(argv[++i], "%ux%u", &w, &h) != 2) return fail("bad --size");
            if (w != picture.width || h != picture.height)
                return fail("size " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                            ", expected " + argv[i]);
        } else if (arg == "--not-blank") {
            // Packs a pixel into one number, 255,128,0 becoming 0xFF8000. A picture of two colours
            // still counts as blank.
            std::set<unsigned> colours;
            for (std::size_t p = 0; p + 2 < picture.rgb.size(); p += 3)
                colours.insert(picture.rgb[p] << 16 | picture.rgb[p + 1] << 8 | picture.rgb[p + 2]);
            if (colours.size() < 3) return fail("the picture holds fewer than 3 colours");
        } else if (arg == "--compare" && i + 1 < argc) {
            compareWith = argv[++i];
        } else if (arg == "--colour-extent" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%u,%u,%u", &er, &eg, &eb) != 3) return fail("bad --colour-extent");
            extentWanted = true;
        } else if (arg == "--tolerance" && i + 1 < argc) {
            tolerance = std::atoi(argv[++i]);
        } else {
            return fail("unknown check '" + arg + "'");
        }
    }
    if (compareWith) {
        Picture other;
        if (!readPng(compareWith, other, why)) return fail(why);
        if (other.width != picture.width || other.height != picture.height)
            return fail("sizes differ from " + std::string(compareWith));
        // Sizes match here, so p is valid in both buffers. A difference equal to the tolerance
        // passes. With width 2, byte 7 is reported as pixel (0, 1) channel 1.
        for (std::size_t p = 0; p < picture.rgb.size(); ++p)
            if (std::abs(picture.rgb[p] - other.rgb[p]) > tolerance) {
                std::size_t pixel = p / 3;
                return fail("pixel (" + std::to_string(pixel % picture.width) + ", " +
                            std::to_string(pixel / picture.width) + ") channel " + std::to_string(p % 3) +
                            ": " + std::to_string(picture.rgb[p]) + " vs " + std::to_string(other.rgb[p]));
            }
    }
    std::printf("%u %u\n", static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height));
    if (extentWanted) {
        // Sets count distinct rows and columns: the colour at (1, 2) and (5, 2) gives 1 row and 2
        // columns, not the width of the span.
        std::set<png_uint_32> rows, columns;
        for (png_uint_32 y = 0; y < picture.height; ++y)
            for (png_uint_32 x = 0; x < picture.width; ++x) {
                const unsigned char* p = &picture.rgb[3 * (static_cast<std::size_t>(y) * picture.width + x)];
                if (p[0] == er && p[1] == eg && p[2] == eb) rows.insert(y), columns.insert(x);
            }
        std::printf("%zu %zu\n", rows.size(), columns.size());
    }
    return 0;
}
