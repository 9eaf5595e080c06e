// Swapping the spatial axes of 8-bit images.
#pragma once

#include <cstdint>

#include "HalideRuntime.h"
#include "nda/array.h"

namespace vora {

// dst(x, y, c) = src(y, x, c) for every x and y of dst's ranges (mins included) and c below dst's
// channel count. Blocks of at least 8 x 8 go through the generated pipelines, where two and four
// channels move as one 16- or 32-bit element. Runs on the calling thread.
void Transpose(const nda::array_ref<const uint8_t>& src, const nda::array_ref<uint8_t>& dst);

// Rewrites a descriptor of interleaved samples as one of single wider elements (32 bits, else 16)
// when its pixels are exactly that wide and densely interleaved. Returns whether it did; otherwise
// the descriptor keeps its dimensions. A row stride that is not a whole number of pixels cannot be
// fused.
bool FuseChannelsIntoElement(halide_buffer_t& buffer);

}  // namespace vora
