#pragma once
// Quarter turns of the column-major planes of our input records, for streams
// whose display matrix turns the stored picture (phones store a portrait
// video as landscape pictures and a matrix that turns them upright).
#include <cstddef>

namespace vmm {
namespace video {

/**
 * Turns each of `bands` planes of `height` x `width` elements (element
 * (r, c, b) at `r + height * (c + width * b)`) clockwise by `degrees`
 * (90, 180 or 270) into `out`, which holds as many elements. After 90 and
 * 270 the planes are `width` x `height`.
 */
template <class T>
void rotatePlanes(const T* in, std::size_t height, std::size_t width, std::size_t bands, int degrees, T* out) {
    const std::size_t plane = height * width;
    for (std::size_t b = 0; b < bands; ++b) {
        const T* from = in + b * plane;
        T* to = out + b * plane;
        if (degrees == 180) {
            // (r, c) to (height-1-r, width-1-c): the plane read backwards.
            for (std::size_t i = 0; i < plane; ++i) to[i] = from[plane - 1 - i];
        } else if (degrees == 90) {
            // Upright (r', c') shows stored (height-1-c', r'); the turned plane is width rows high.
            for (std::size_t c = 0; c < height; ++c) {
                const std::size_t stored = height - 1 - c;
                for (std::size_t r = 0; r < width; ++r) to[r + width * c] = from[stored + height * r];
            }
        } else if (degrees == 270) {
            // Upright (r', c') shows stored (c', width-1-r').
            for (std::size_t c = 0; c < height; ++c) {
                for (std::size_t r = 0; r < width; ++r) to[r + width * c] = from[c + height * (width - 1 - r)];
            }
        } else {
            for (std::size_t i = 0; i < plane; ++i) to[i] = from[i];
        }
    }
}

}  // namespace video
}  // namespace vmm
