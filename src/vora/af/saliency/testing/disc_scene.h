// NV12 test scenes that the saliency model finds plainly: a checkered ground with bright, tinted
// discs on it.
#pragma once

#include <cstdint>
#include <vector>

namespace vora::af::testing {

struct Disc {
  float cx, cy, radius;  // Fractions of the frame's width, height and height.
  uint8_t luma;
};

// A `width` x `height` NV12 frame: an 8-pixel checkerboard of luma 80 and 110, shifted by
// `checker_phase` squares, under `discs` (later discs cover earlier ones). Pixels brighter than
// 150 are tinted with chroma (100, `tint`); the rest stay grey.
std::vector<uint8_t> DiscScene(int width, int height, const std::vector<Disc>& discs,
                               int checker_phase = 0, uint8_t tint = 170);

}  // namespace vora::af::testing
