// The step that hands the network's map to the caller: a copy that clamps every value to [0, 1].
#pragma once

#include "HalideBuffer.h"

namespace vora::af {

// Stores every element of `destination` from `source` at the same (x, y, c), channel outermost,
// clamped to [0, 1]; a NaN is copied as it is. A destination of fewer than three dimensions is
// read as having extent 1 in the others. `source` must cover `destination`; the two must not
// overlap. Marks the destination's host memory as changed.
void CopyAndClamp(const Halide::Runtime::Buffer<const float>& source,
                  Halide::Runtime::Buffer<float>& destination);

}  // namespace vora::af
