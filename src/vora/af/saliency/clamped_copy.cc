#include "vora/af/saliency/clamped_copy.h"

#include <cstdint>

namespace vora::af {
namespace {

float Clamp01(float value) {
  if (value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;  // NaN included.
}

// Dimension d of `buffer`, or a single element where it has none.
template <typename T>
halide_dimension_t Dim(const Halide::Runtime::Buffer<T>& buffer, int d) {
  if (d < buffer.dimensions()) return buffer.raw_buffer()->dim[d];
  return {0, 1, 0, 0};
}

}  // namespace

void CopyAndClamp(const Halide::Runtime::Buffer<const float>& source,
                  Halide::Runtime::Buffer<float>& destination) {
  const halide_dimension_t x = Dim(destination, 0), y = Dim(destination, 1),
                           c = Dim(destination, 2);
  for (int ci = c.min; ci < c.min + c.extent; ++ci) {
    for (int yi = y.min; yi < y.min + y.extent; ++yi) {
      for (int xi = x.min; xi < x.min + x.extent; ++xi) {
        const int position[3] = {xi, yi, ci};
        destination(position) = Clamp01(source(xi, yi, ci));
      }
    }
  }
  destination.set_host_dirty();
}

}  // namespace vora::af
