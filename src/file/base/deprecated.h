// Small pieces kept from an older interface of the file layer: the old remote path form, and one
// text per thread that bulk operations carry into their workers.
#pragma once

#include <cstddef>
#include <string>

#include "absl/strings/string_view.h"

namespace file {

// For "/remote/HOST[/PATH]": the path on the host (empty when there is none) as a view into
// `path`; `*host_port` receives HOST, with ":`port`" added when `port` >= 1 and HOST has no port,
// and the retired port 4901 moved to 4903; `*file_name` receives the path on the host. Either
// output may be null. For any other path: a null view, outputs untouched.
absl::string_view SplitDeprecatedRemotePath(absl::string_view path, int port,
                                            std::string* host_port, std::string* file_name);

// The calling thread's own text. A null `text` sets the empty text.
void SetThreadLocalString(const char* text, size_t length);
// Empty until the thread sets one; never allocates.
std::string GetThreadLocalString();

// The process's data directory, "." unless changed.
std::string* FileDataDirectory();

}  // namespace file
