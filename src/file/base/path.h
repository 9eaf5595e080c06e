// Slash-separated paths as strings. Nothing here touches the file system or can fail.
#pragma once

#include <string>

#include "absl/strings/string_view.h"

namespace file {

// Joins with one "/" at the seam. An empty side yields the other.
std::string JoinPath(absl::string_view a, absl::string_view b);

// What follows and what precedes the last "/", as views into `path`. The directory of "/x" is "/",
// and that of "x" is empty.
absl::string_view Basename(absl::string_view path);
absl::string_view Dirname(absl::string_view path);

// Drops repeated and trailing "/" and resolves "." and "..". The empty path becomes ".".
std::string CleanPath(absl::string_view path);

}  // namespace file
