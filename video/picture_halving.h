// Halving a picture's planes before the tile scaler's last step: a 2x2 mean is a few hundredths
// of a millisecond, and the scaler then works on a quarter of the samples with a filter that
// no longer skips any of them. Threads: plain functions; callers own the memory.
#pragma once

#include <cstdint>

namespace tovan {

// Each of the width x height samples written is the rounded mean of a 2x2 block read; the
// block rows are inStride apart.
void HalvePlane(const uint8_t* in, int inStride, uint8_t* out, int outStride, int width,
                int height);

}  // namespace tovan
