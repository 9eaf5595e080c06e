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

// Both buffers span the same region with their elements in one run, x fastest: the copy is then
// one loop over that run. A dimension of extent 1 has no stride that matters.
template <typename T, typename U>
bool SameDenseRegion(const Halide::Runtime::Buffer<T>& a, const Halide::Runtime::Buffer<U>& b) {
  if (a.dimensions() > 3 || b.dimensions() > 3) return false;
  int64_t run = 1;
  for (int d = 0; d < 3; ++d) {
    const halide_dimension_t da = Dim(a, d), db = Dim(b, d);
    if (da.min != db.min || da.extent != db.extent) return false;
    if (da.extent != 1 && (da.stride != run || db.stride != run)) return false;
    run *= da.extent;
  }
  return true;
}

}  // namespace

void CopyAndClamp(const Halide::Runtime::Buffer<const float>& source,
                  Halide::Runtime::Buffer<float>& destination) {
  if (SameDenseRegion(source, destination)) {
    const float* from = source.data();
    float* to = destination.data();
    const int64_t count = destination.number_of_elements();
    for (int64_t i = 0; i < count; ++i) to[i] = Clamp01(from[i]);
  } else {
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
  }
  destination.set_host_dirty();
}

}  // namespace vora::af
