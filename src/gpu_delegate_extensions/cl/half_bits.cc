#include "gpu_delegate_extensions/cl/half_bits.h"

#include <cstring>

namespace tflite::gpu {

uint16_t ToHalfBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const uint16_t sign = (bits >> 16) & 0x8000;
  const uint32_t magnitude = bits & 0x7FFFFFFF;
  if (magnitude > 0x7F800000) return sign | 0x7E00;
  if (magnitude >= 0x477FF000) return sign | 0x7C00;  // rounds to infinity
  if (magnitude < 0x38800000) {
    // Subnormal or zero: the float's value in units of 2^-24, rounded to nearest even.
    if (magnitude < 0x33000000) return sign;
    const int shift = 126 - static_cast<int>(magnitude >> 23);
    const uint32_t mantissa = (magnitude & 0x7FFFFF) | 0x800000;
    const uint32_t half_mantissa = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    const bool round_up = rest > halfway || (rest == halfway && (half_mantissa & 1) != 0);
    return sign | static_cast<uint16_t>(half_mantissa + (round_up ? 1 : 0));
  }
  // Normal: rebias the exponent, then round the 13 dropped bits to nearest even.
  const uint32_t rebased = magnitude - 0x38000000;
  const uint32_t kept = rebased >> 13;
  const uint32_t rest = rebased & 0x1FFF;
  const bool round_up = rest > 0x1000 || (rest == 0x1000 && (kept & 1) != 0);
  return sign | static_cast<uint16_t>(kept + (round_up ? 1 : 0));
}

}  // namespace tflite::gpu
