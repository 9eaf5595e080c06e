/*
 * Paints an NV12 frame pixel by pixel, starting from neutral chroma and choosing luma first, then
 * tinting where the result is bright.
 */
#include "vora/af/saliency/testing/disc_scene.h"

#include <cstddef>

namespace vora::af::testing {

std::vector<uint8_t> DiscScene(int width, int height, const std::vector<Disc>& discs,
                               int checker_phase, uint8_t tint) {
  std::vector<uint8_t> nv12(static_cast<size_t>(width) * height * 3 / 2, 128);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // With phase 0, pixel (8, 0) gives (1 + 0 + 0) % 2 * 30 = 30, so luma 110.
      uint8_t luma = static_cast<uint8_t>(80 + (x / 8 + y / 8 + checker_phase) % 2 * 30);
      for (const Disc& disc : discs) {
        const float dx = x - disc.cx * width, dy = y - disc.cy * height;
        const float r = disc.radius * height;
        if (dx * dx + dy * dy <= r * r) luma = disc.luma;
      }
      nv12[static_cast<size_t>(y) * width + x] = luma;
      if (luma > 150) {
        // Each 2x2 block shares one chroma pair after the luma plane, so a single bright pixel
        // tints its whole block.
        const size_t chroma = static_cast<size_t>(width) * height + (y / 2) * width + (x / 2) * 2;
        nv12[chroma] = 100;
        nv12[chroma + 1] = tint;
      }
    }
  }
  return nv12;
}

}  // namespace vora::af::testing
