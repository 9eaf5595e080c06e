#pragma once

#include "absl/status/statusor.h"

namespace platforms::tarpon {

// An open descriptor of the device node at `path`, which the caller owns. A process that may not
// open the node gets a descriptor from the compile service instead.
absl::StatusOr<int> OpenDeviceNode(const char* path);

}  // namespace platforms::tarpon
