// Reads the custom data of a "corvax-custom-op-2" node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "platforms/tarpon/tflite/chip_executable.h"

namespace platforms::tarpon::tflite {

// The executables listed in `buffer`, in order, pointing into it: `buffer` must outlive them. Fails
// with INVALID_ARGUMENT when the data is missing, malformed or lists no executable.
absl::StatusOr<std::unique_ptr<std::vector<ChipExecutable>>> ReadCustomOp2Executables(
    const uint8_t* buffer, size_t length);

}  // namespace platforms::tarpon::tflite
