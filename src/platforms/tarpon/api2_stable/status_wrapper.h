#pragma once

#include "absl/status/status.h"
#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"
#include "util/source_location.h"

namespace platforms::tarpon::api2_stable {

// The runtime's result as a status with its code and message, made at `location`. Releases the
// runtime's message whatever the code, so every result goes through here at once.
absl::Status ConvertStatus(TarponApi2_Status status,
                           util::SourceLocation location = util::SourceLocation::Current());

}  // namespace platforms::tarpon::api2_stable
