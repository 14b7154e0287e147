/*
 * Downsamples one 8-bit plane by two in each direction, writing the rounded mean of each 2x2
 * block.
 */
#include "picture_halving.h"

#include <cstddef>

namespace tovan {

void HalvePlane(const uint8_t* in, int inStride, uint8_t* out, int outStride, int width,
                int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* top = in + static_cast<std::ptrdiff_t>(2 * y) * inStride;
        const uint8_t* bottom = top + inStride;
        uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * outStride;
        for (int x = 0; x < width; ++x) {
            // Adding 2 before the shift rounds to nearest: samples 1, 2, 2 and 2 sum to 7, giving
            // (7 + 2) >> 2 = 2.
            row[x] = static_cast<uint8_t>(
                (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
        }
    }
}

}  // namespace tovan
