// Reads the custom options of a "corvax-custom-op" node, a FlexBuffers map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platforms/tarpon/tflite/chip_executable.h"

namespace platforms::tarpon::tflite {

struct CustomOpData {
  // Null, after one ERROR line, when the options are missing or malformed. The executables point
  // into `buffer`, which must outlive the result.
  static std::unique_ptr<CustomOpData> Deserialize(const uint8_t* buffer, size_t length);

  // In the order that the options list them; the first is never missing, though it may be empty.
  std::vector<ChipExecutable> executables;
  // The NNAPI execution preference, or -1 when the options set none.
  int32_t execution_preference = -1;
};

}  // namespace platforms::tarpon::tflite
