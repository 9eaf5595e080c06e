#include "platforms/tarpon/common/logged_status.h"

#include "util/status.h"
#include "util/status_builder.h"

namespace platforms::tarpon {

absl::Status LoggedError(absl::StatusCode code, absl::string_view message,
                         util::SourceLocation location) {
  return util::StatusBuilder(util::MakeStatus(code, message, location), location)
      .LogError()
      .EmitStackTrace();
}

}  // namespace platforms::tarpon
