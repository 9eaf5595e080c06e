// The inner loop of resampling: each output row is a weighted sum of input rows.
#pragma once

#include <cstdint>

#include "nda/array.h"
#include "vora/image_proc/quantized_kernel.h"

namespace vora {

// For every output row r and every sample s of the output's x range:
//   out(s, r) = clamp((sum over k of taps[k] * in(s, first + k) + 32) >> 6, 0, 255)
// with {first, taps} = table[r], the sum taken modulo 2^16 as a signed 16-bit value. Both views
// hold one channel: x counts samples, y counts rows, in the same coordinates as the table and each
// other.
void ResampleRows(const nda::array_ref<const uint8_t>& in, const nda::array_ref<uint8_t>& out,
                  const KernelTable& table);

}  // namespace vora
