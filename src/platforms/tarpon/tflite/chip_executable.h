#pragma once

#include <cstddef>
#include <cstdint>

namespace platforms::tarpon::tflite {

// The chip number that names no particular chip: that of an executable built for any, and of a
// device whose chip is unknown.
inline constexpr int32_t kAnyChip = 25;

// One serialized accelerator executable and the chip that it was built for. The bytes belong to
// whoever holds the data that it was read from, usually a custom operator's data inside the model.
struct ChipExecutable {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int32_t chip = kAnyChip;
};

}  // namespace platforms::tarpon::tflite
