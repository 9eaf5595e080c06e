// IEEE 754 binary16 bits of a float, rounded to nearest even. A NaN becomes the quiet NaN with the
// input's sign.
#pragma once

#include <cstdint>

namespace tflite::gpu {

uint16_t ToHalfBits(float value);

}  // namespace tflite::gpu
