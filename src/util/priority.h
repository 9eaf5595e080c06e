#pragma once

#include <cstdint>

#include "absl/strings/string_view.h"

namespace util {

// Parses "besteffort" (10), "expedited" (50) or "assured" (100), exactly. On failure returns false
// and leaves `priority` alone.
bool String2Priority(absl::string_view name, int32_t* priority);

}  // namespace util
