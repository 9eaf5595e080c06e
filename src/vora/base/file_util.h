// Whole-file reads and writes and directory creation, for small files such as kernel caches.
// Thread-safe; nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace vora {

// True only for a directory, not for any other kind of file.
bool IsDirectory(const std::string& path);

// The size in bytes, or -1 when the file cannot be examined or is 2 GiB or larger.
int32_t GetFileSize(const std::string& path);

// Creates one directory with mode 0775. Every failure is PERMISSION_DENIED.
absl::Status CreateDirectory(const std::string& path);

// Creates the directory and every missing parent. OK when it exists already.
absl::Status RecursivelyCreateDirectory(const std::string& path);

// NOT_FOUND when the file cannot be opened.
absl::StatusOr<std::string> ReadFileToString(const std::string& path);

// Creates or replaces the file with `size` bytes from `data`.
absl::Status WriteStringToFile(const std::string& path, const void* data, size_t size);

}  // namespace vora
