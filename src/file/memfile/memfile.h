// Read-only files whose contents live in the process, under "/memfile/". The file system is
// registered as the factory "mem-file" by the start-up module "mem"; before that it is empty
// and registering files fails.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace file {

// "/memfile" joined with the cleaned rest of `path` ("/memfile//a/./b" is "/memfile/a/b").
// Another path is logged at ERROR and returned unchanged.
std::string CanonicalMemFilePath(absl::string_view path);

// Serves `contents` under the canonical form of `path`. Fails with FAILED_PRECONDITION before
// start-up, INVALID_ARGUMENT outside "/memfile/" and ALREADY_EXISTS for a path that is served.
// Thread-safe.
absl::Status RegisterMemFile(absl::string_view path, std::string contents);

// Stops serving the file and forgets the stat changes made to it; files already open keep
// reading the old contents. NOT_FOUND when the path is not served.
absl::Status UnregisterMemFile(absl::string_view path);

// The body of the start-up module "mem". A second call is fatal.
void RegisterMemFileFactory();

}  // namespace file
