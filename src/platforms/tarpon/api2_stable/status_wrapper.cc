#include "platforms/tarpon/api2_stable/status_wrapper.h"

#include <string>

#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "util/status.h"

namespace platforms::tarpon::api2_stable {

absl::Status ConvertStatus(TarponApi2_Status status, util::SourceLocation location) {
  absl::Status result;
  if (status.code != 0) {
    // Codes beyond the canonical ones read as UNKNOWN.
    const auto code = status.code > 0 && status.code <= 16
                          ? static_cast<absl::StatusCode>(status.code)
                          : absl::StatusCode::kUnknown;
    result = util::MakeStatus(code, status.message != nullptr ? status.message : "", location);
  }
  CorvaxRuntime().TarponApi2_FreeStatusResource(&status);
  return result;
}

}  // namespace platforms::tarpon::api2_stable
