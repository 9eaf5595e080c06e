// Base-128 varints of 32-bit values, least significant group first.
#pragma once

#include <cstdint>

inline constexpr int kMaxVarint32Bytes = 5;

// Returns the end of what it wrote.
char* PutVarint32(char* out, uint32_t value);

// Reads nothing at or past `limit`. Returns the end of the varint, or null, leaving `value` alone,
// when the varint is cut short or exceeds 32 bits.
const char* GetVarint32(const char* in, const char* limit, uint32_t* value);
