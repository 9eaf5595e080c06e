// Resampling of 8-bit images with interleaved channels, separably, with kernels quantised to 8-bit
// taps.
#pragma once

#include <cstdint>
#include <functional>

#include "nda/array.h"
#include "vora/base/task_system.h"

namespace vora {

// Output samples per input sample in each axis (0.5 halves an axis). A rate that is not greater
// than 0, or NaN, is taken from the sizes: destination extent over source extent.
struct ResampleRate {
  float x = -1.0f;
  float y = -1.0f;
};

// max(1 - |t|, 0). Passed as this plain function, with both axes enlarging, it selects the bilinear
// pipeline.
float TentKernel(float t);

// Resamples `src` into `dst`, which must have as many channels. `kernel` gives a weight for a
// signed distance in kernel units; empty selects the area filter when an axis shrinks and the tent
// otherwise. Three roads lead through it: bilinear upsampling when both axes enlarge with the tent
// kernel, box downsampling when both shrink by the same power of two with box taps, and separable
// filtering otherwise, whose row chunks run as tasks on `context`'s task system.
//
// Returns true when every sample of `dst` has been written. False after an empty view, differing
// channel counts or a rate of 2^-29 or less (logged; `dst` untouched), or a failed pipeline. Mins
// must be 0. On the filtering road the source's samples within a row must be contiguous (x stride =
// channels); with two or four channels the destination's too. Breaking that ends the process.
bool Resample(const nda::array_ref<const uint8_t>& src, const std::function<float(float)>& kernel,
              const nda::array_ref<uint8_t>& dst, const Context& context, ResampleRate rate);

}  // namespace vora
