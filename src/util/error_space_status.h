// Statuses that carry a code of an error space beside their canonical one.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "util/error_space.h"

namespace util {

inline constexpr absl::string_view kErrorSpaceUrl = "type.orvane.example/util.ErrorSpacePayload";
inline constexpr absl::string_view kMessageSetUrl = "type.orvane.example/util.MessageSetPayload";

struct ErrorSpaceAndCode {
  const ErrorSpace* space;  // Never null.
  int code;
};

// The generic space and the status's own code, unless it names a registered space.
ErrorSpaceAndCode RetrieveErrorSpaceAndCode(const absl::Status& status);

// `status` with its message, payloads and trace, moved to `code` of `space`. Code 0 gives OK.
// Another code that the space maps to kOk gives a failure all the same: ok() is false although
// code() is kOk.
absl::Status StatusInErrorSpace(const absl::Status& status, const ErrorSpace* space, int code);

// `status` with another message and all else kept.
absl::Status WithMessage(const absl::Status& status, absl::string_view message);

// "OK", or "space::text of the code: message" followed by the payloads.
std::string ErrorSpaceStatusString(const absl::Status& status);

}  // namespace util
