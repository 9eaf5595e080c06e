#include "vora/image_proc/quantized_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "absl/log/check.h"
#include "absl/log/log.h"

namespace vora {
namespace internal {

float RoundHalfAway(float value) {
  // std::round, without the library call that it takes on targets lacking a rounding instruction. x
  // - trunc(x) is exact, so the comparison decides as std::round does.
  if (!(std::fabs(value) < 8388608.0f)) return value;  // Already whole, or not a number.
  const float whole = static_cast<float>(static_cast<int32_t>(value));
  const float fraction = value - whole;
  if (fraction >= 0.5f) return whole + 1.0f;
  if (fraction <= -0.5f) return whole - 1.0f;
  return whole;
}

nda::index_t RoundToNearest(float value) {
  return static_cast<nda::index_t>(std::fabs(value) < 8388608.0f ? RoundHalfAway(value)
                                                                 : std::round(value));
}

QuantizedKernel Quantize(absl::Span<float> weights, nda::index_t lo, float sum, float centre) {
  CHECK_GE(sum, 0.0f);
  const nda::index_t hi = lo + static_cast<nda::index_t>(weights.size()) - 1;
  if (sum == 0.0f) {
    weights.back() = 1.0f;
    sum = 1.0f;
  }
  const float scale = 64.0f / sum;
  absl::InlinedVector<int8_t, 64> q(weights.size());
  nda::index_t first = -1, last = -1;
  for (size_t i = 0; i < weights.size(); ++i) {
    // Most of a window lies outside the footprint of an area filter: zero stays zero.
    q[i] = weights[i] == 0.0f ? 0
                              : static_cast<int8_t>(std::clamp<float>(
                                    RoundHalfAway(scale * weights[i]), -128.0f, 127.0f));
    if (q[i] != 0) {
      if (first < 0) first = static_cast<nda::index_t>(i);
      last = static_cast<nda::index_t>(i);
    }
  }

  QuantizedKernel kernel;
  if (first < 0) {
    if (weights.size() > 1) {
      LOG(ERROR)
          << "Kernel is identically zero. Resample rate probably too high to quantize kernel.";
    }
    kernel.first = std::clamp(static_cast<nda::index_t>(std::trunc(centre)), lo, hi);
    kernel.taps.push_back(64);
    return kernel;
  }
  kernel.first = lo + first;
  kernel.taps.assign(q.begin() + first, q.begin() + last + 1);

  // The rounding remainder goes to the tap of largest magnitude, the earliest of equals, in 8-bit
  // arithmetic.
  int total = 0;
  size_t largest = 0;
  for (size_t i = 0; i < kernel.taps.size(); ++i) {
    total += kernel.taps[i];
    if (std::abs(kernel.taps[i]) > std::abs(kernel.taps[largest])) largest = i;
  }
  kernel.taps[largest] =
      static_cast<int8_t>(static_cast<uint8_t>(kernel.taps[largest] + (64 - total)));
  return kernel;
}

}  // namespace internal
}  // namespace vora
