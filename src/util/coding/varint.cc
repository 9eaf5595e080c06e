/*
 * Encodes and decodes 32-bit values seven bits per byte; a set high bit announces another byte.
 */
#include "util/coding/varint.h"

char* PutVarint32(char* out, uint32_t value) {
  for (; value >= 0x80; value >>= 7) *out++ = static_cast<char>(value | 0x80);
  *out++ = static_cast<char>(value);
  return out;
}

const char* GetVarint32(const char* in, const char* limit, uint32_t* value) {
  uint32_t result = 0;
  for (int shift = 0; in < limit; shift += 7) {
    const uint32_t byte = static_cast<uint8_t>(*in++);
    // Only four bits are left for the fifth byte, so more than 15, or a sixth byte, fails.
    if (shift == 28 && byte > 15) return nullptr;
    result |= (byte & 0x7F) << shift;
    if (byte < 0x80) {
      *value = result;
      return in;
    }
  }
  return nullptr;
}
