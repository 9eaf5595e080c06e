// Integer box downsampling of 8-bit images through the generated pipelines.
#pragma once

#include <cstdint>

#include "nda/array.h"
#include "vora/base/task_system.h"

namespace vora {

// Shrinks `src` by the factor f = src width / dst width, which must also divide the heights exactly
// and be 2, 4, 8, 16 or a power of two above 16 (reached 16 at a time through a temporary). Each
// sample becomes the rounded mean of its f x f block. Returns false, with `dst` unwritten unless a
// pipeline failed part-way, for any other factor or when a pipeline reports an error. Both views
// need channel stride 1 and mins of 0.
bool BoxDownsample(const nda::array_ref<const uint8_t>& src, const nda::array_ref<uint8_t>& dst,
                   const Context& context);

}  // namespace vora
