/*
 * Measures the block that a shape needs and chooses the strides left unknown, each as small as the
 * known dimensions allow.
 */
#include "nda/array.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace nda {
namespace {

struct Span {
  index_t stride;
  index_t extent;
};

}  // namespace

index_t shape::flat_size() const {
  // For 5 columns at stride 2, 3 rows at stride 10 and 2 channels: 2 + 2 * 4 + 10 * 2 = 30.
  return channels + std::abs(x.stride) * (x.extent - 1) + std::abs(y.stride) * (y.extent - 1);
}

shape shape::resolved() const {
  shape s = *this;
  if (s.x.stride == kUnknownStride) s.x.stride = internal::resolve_unknown_stride(s.x.extent, s);
  // Sees the x stride chosen just above, so rows are placed clear of the columns.
  if (s.y.stride == kUnknownStride) s.y.stride = internal::resolve_unknown_stride(s.y.extent, s);
  return s;
}

namespace internal {

index_t resolve_unknown_stride(index_t extent, const shape& s) {
  const std::array<Span, 3> dims = {
      {{1, s.channels}, {s.x.stride, s.x.extent}, {s.y.stride, s.y.extent}}};
  auto admissible = [&](index_t stride) {
    return std::all_of(dims.begin(), dims.end(), [&](const Span& d) {
      if (d.stride == kUnknownStride) return true;
      const index_t step = std::abs(d.stride);
      // Either the other dimension fits inside one stride, or its own step clears this whole
      // dimension.
      return step * d.extent <= stride || step >= stride * extent;
    });
  };
  index_t best = 1;
  if (admissible(best)) return best;
  best = -1;
  for (const Span& d : dims) {
    if (d.stride == kUnknownStride) continue;
    // The stride just past a known dimension: 256 columns at stride 3 offer 768.
    const index_t candidate = std::max<index_t>(1, std::abs(d.stride) * d.extent);
    if ((best < 0 || candidate < best) && admissible(candidate)) best = candidate;
  }
  return best;
}

}  // namespace internal
}  // namespace nda
