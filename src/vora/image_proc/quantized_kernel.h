// Resampling kernels quantised to signed 8-bit taps that sum to 64, one per output position of an
// axis.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "nda/array.h"

namespace vora {

struct QuantizedKernel {
  nda::index_t first = 0;  // The first input index that the kernel reads.
  absl::InlinedVector<int8_t, 32> taps;

  nda::index_t count() const { return static_cast<nda::index_t>(taps.size()); }
};

// The kernels of an axis, indexed by output position from `min`.
struct KernelTable {
  nda::index_t min = 0;
  std::vector<QuantizedKernel> kernels;

  nda::index_t extent() const { return static_cast<nda::index_t>(kernels.size()); }
  const QuantizedKernel& operator[](nda::index_t o) const { return kernels[o - min]; }
};

struct Interval {
  nda::index_t min;
  nda::index_t extent;
};

// Weights of the input samples within `radius` of each output sample's centre, normalised and
// rounded to taps of 1/64 that sum to 64. `kernel` gives the weight of a signed distance in input
// samples; `rate` is output samples per input sample. Ends the process if a window's weights sum to
// less than 0 or to NaN.
template <typename Kernel>
KernelTable BuildKernels(Interval input, Interval output, const Kernel& kernel, int radius,
                         float rate);

namespace internal {

template <typename Kernel, typename = void>
struct HasSupport : std::false_type {};
template <typename Kernel>
struct HasSupport<Kernel, std::void_t<decltype(std::declval<const Kernel&>().support())>>
    : std::true_type {};

// Quantises the weights of input samples lo .. lo + weights.size() - 1 for an output centred on
// `centre`.
QuantizedKernel Quantize(absl::Span<float> weights, nda::index_t lo, float sum, float centre);
// Half away from zero.
nda::index_t RoundToNearest(float value);
float RoundHalfAway(float value);

}  // namespace internal

template <typename Kernel>
KernelTable BuildKernels(Interval input, Interval output, const Kernel& kernel, int radius,
                         float rate) {
  const nda::index_t imax = input.min + input.extent - 1;
  KernelTable table;
  table.min = output.min;
  table.kernels.reserve(output.extent);
  std::vector<float> weights;
  for (nda::index_t o = output.min; o < output.min + output.extent; ++o) {
    // In this order and in single precision: the taps depend on every rounding.
    const float centre = (static_cast<float>(o) + 0.5f) / rate - 0.5f;
    const nda::index_t nearest = internal::RoundToNearest(centre);
    const nda::index_t lo = std::min(std::max(nearest - radius, input.min), imax);
    const nda::index_t hi = std::min(nearest + radius, imax);
    weights.assign(hi - lo + 1, 0.0f);
    nda::index_t from = lo, to = hi;
    if constexpr (internal::HasSupport<Kernel>::value) {
      // A sample past the support by a whole index weighs exactly 0, whatever the rounding of
      // `centre`.
      const float support = kernel.support();
      from = std::max(lo, static_cast<nda::index_t>(std::floor(centre - support)) - 1);
      to = std::min(hi, static_cast<nda::index_t>(std::ceil(centre + support)) + 1);
    }
    float sum = 0.0f;  // Adding the zeros outside would not change it.
    for (nda::index_t i = from; i <= to; ++i) {
      weights[i - lo] = kernel(static_cast<float>(i) - centre);
      sum += weights[i - lo];
    }
    table.kernels.push_back(internal::Quantize(absl::MakeSpan(weights), lo, sum, centre));
  }
  return table;
}

}  // namespace vora
