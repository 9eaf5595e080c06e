#pragma once

#include "absl/strings/string_view.h"

namespace vora {

// Logs the peak resident size and the heap in use, labelled with `tag`, when verbose logging at
// level 2 is on for this file; otherwise does nothing and costs nothing.
void LogMemoryUsage(absl::string_view tag);

}  // namespace vora
