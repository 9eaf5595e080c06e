#include "base/proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock.h"
#include "absl/flags/flag.h"
#include "absl/log/vlog_is_on.h"
#include "absl/strings/match.h"

namespace {

// A spin lock, because the hooks inside Abseil's mutex read /proc too.
ABSL_CONST_INIT absl::base_internal::SpinLock root_prefix_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
std::string* root_prefix = nullptr;

void SetRootPrefix(const std::string& value) {
  const absl::base_internal::SpinLockHolder holder(&root_prefix_lock);
  if (root_prefix == nullptr) root_prefix = new std::string;
  *root_prefix = value;
}

int CopyRootPrefix(char* buffer, int size) {
  const absl::base_internal::SpinLockHolder holder(&root_prefix_lock);
  return root_prefix == nullptr ? 0 : root_prefix->copy(buffer, size);
}

}  // namespace

ABSL_FLAG(std::string, proc_root_prefix, "", "Put in front of every path under /proc").OnUpdate([] {
  SetRootPrefix(absl::GetFlag(FLAGS_proc_root_prefix));
});

void ConstructProcFilename(const char* pattern, pid_t tid, char* buffer, int size) {
  const pid_t pid = tid == 0 ? getpid() : tid;
  const int prefix_size = absl::StartsWith(pattern, "/proc") ? CopyRootPrefix(buffer, size) : 0;
  char* const buf = buffer + prefix_size;
  const int buf_size = size - prefix_size;
  const char* const spec = pattern;
  ABSL_RAW_CHECK(snprintf(buf, buf_size, spec, pid, pid) < buf_size, "Output truncated.");
}

int OpenProcFile(const char* pattern, pid_t tid) {
  char path[4096];
  ConstructProcFilename(pattern, tid, path, sizeof(path));
  const int fd = TEMP_FAILURE_RETRY(open(path, O_RDONLY | O_CLOEXEC));
  if (const int error = errno; fd < 0 && VLOG_IS_ON(2)) {
    ABSL_RAW_LOG(INFO, "%s: Error opening file %s for reading: %s [%d]", pattern, path,
                 std::strerror(error), error);
  }
  return fd;
}

namespace base {

size_t ReadUpTo(int fd, char* buffer, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t count = TEMP_FAILURE_RETRY(read(fd, buffer + filled, size - filled));
    if (count <= 0) break;
    filled += count;
  }
  return filled;
}

int ReadProcFileToString(const char* pattern, pid_t tid, size_t max_length, std::string* output) {
  ABSL_RAW_CHECK(output != nullptr, "output cannot be null");
  output->clear();
  const int fd = OpenProcFile(pattern, tid);
  if (fd < 0) return -1;
  output->resize(max_length);
  output->resize(ReadUpTo(fd, output->data(), max_length));
  output->shrink_to_fit();
  close(fd);
  return output->size();
}

}  // namespace base
