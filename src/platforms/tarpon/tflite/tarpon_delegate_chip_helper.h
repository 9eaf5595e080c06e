// Which accelerator chip the process runs on, where the chip family alone does not tell.
#pragma once

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"

namespace platforms::tarpon::tflite {

// The chip of a family-1 device, from the board and its silicon revision. Decided once per process,
// a failure too.
absl::StatusOr<int> DetectChip();

// The same decision from given property values, anew at each call. An empty value counts as
// unreadable.
absl::StatusOr<int> ChipForBoard(const std::string& platform, const std::string& revision);

// The name of a chip number in messages: "unknown" for a number without one.
const char* GetChipName(int64_t chip);

}  // namespace platforms::tarpon::tflite
