// How the accelerator adapters report a failure of the DSP runtime.
#pragma once

#include "absl/status/status.h"
#include "platforms/tarpon/common/logged_status.h"
#include "util/source_location.h"

namespace hardware::tarnex::hyx::adapters {

// INTERNAL "Hyx Operation Failed", logged with the stack where it is made.
inline absl::Status HyxOperationFailed(
    util::SourceLocation location = util::SourceLocation::Current()) {
  return platforms::tarpon::LoggedError(absl::StatusCode::kInternal, "Hyx Operation Failed",
                                        location);
}

}  // namespace hardware::tarnex::hyx::adapters
