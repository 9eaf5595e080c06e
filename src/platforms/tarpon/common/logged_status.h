// Failures that this library makes itself are logged once, at ERROR and with the stack, where they
// are made; those passed up from below only gain the passing site's location.
#pragma once

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "util/source_location.h"

namespace platforms::tarpon {

absl::Status LoggedError(absl::StatusCode code, absl::string_view message,
                         util::SourceLocation location = util::SourceLocation::Current());

}  // namespace platforms::tarpon
