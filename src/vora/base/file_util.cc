/*
 * Small file helpers over POSIX and stdio that report failures as statuses, or as -1 for a size.
 * Reading depends on GetFileSize for the buffer length, and creating a directory tree climbs to
 * the nearest ancestor that exists or can be made, then creates downwards.
 */
#include "vora/base/file_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>

#include "file/base/path.h"
#include "util/status.h"

namespace vora {
namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Tries the path itself first and turns to the parent only on failure. For /a/b/c with just /a
// present, creating c fails, the recursion creates /a/b, and the last line then creates c.
absl::Status CreateWithParents(const std::string& path) {
  if (IsDirectory(path)) return absl::OkStatus();
  if (CreateDirectory(path).ok()) return absl::OkStatus();
  const std::string parent(file::Dirname(path));
  // No shorter parent remains, so the recursion stops here and the final attempt supplies the
  // error.
  if (parent.empty() || parent == path) return CreateDirectory(path);
  if (absl::Status status = CreateWithParents(parent); !status.ok()) {
    return util::AddSourceLocation(std::move(status));
  }
  return CreateDirectory(path);
}

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int32_t GetFileSize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  // A size cut to 32 bits would have a reader take part of the file for all of it.
  if (info.st_size > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(info.st_size);
}

absl::Status CreateDirectory(const std::string& path) {
  // An existing directory fails here too, which is why CreateWithParents checks for one first.
  if (mkdir(path.c_str(), 0775) != 0)
    return util::PermissionDeniedError("Could not create directory");
  return absl::OkStatus();
}

absl::Status RecursivelyCreateDirectory(const std::string& path) {
  // Cleaning drops trailing slashes, so that Dirname gives a real parent and not the same
  // directory again.
  return CreateWithParents(file::CleanPath(path));
}

absl::StatusOr<std::string> ReadFileToString(const std::string& path) {
  const std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
  if (file == nullptr) return util::NotFoundError("Could not open file stream");
  const int32_t size = GetFileSize(path);
  if (size < 0) return util::PermissionDeniedError("Could not get file size");
  std::string contents(size, '\0');
  // An empty file passes, as 0 bytes read equals size 0; a file that shrank after its size was
  // taken fails.
  if (std::fread(contents.data(), 1, size, file.get()) != static_cast<size_t>(size)) {
    return util::ResourceExhaustedError("Not all bytes could be read");
  }
  return contents;
}

absl::Status WriteStringToFile(const std::string& path, const void* data, size_t size) {
  // Opening truncates the file, so a later failure leaves the old contents lost.
  FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return util::ErrnoToStatus(errno, "Unable to open file for writing");
  // The result is kept, not returned at once, so that the stream is closed even after a short
  // write.
  const bool written = std::fwrite(data, 1, size, file) == size;
  // Buffered bytes reach the file only when it closes, which can fail as well.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return util::ResourceExhaustedError("Unable to write data to file");
  return absl::OkStatus();
}

}  // namespace vora
