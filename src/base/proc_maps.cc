#include "base/proc_maps.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "base/proc_file.h"

namespace {

template <typename T, typename Value>
void StoreIfWanted(T* output, Value value) {
  if (output != nullptr) *output = value;
}

}  // namespace

ProcMapsIterator::ProcMapsIterator(pid_t tid, Buffer* buffer)
    : owned_buffer_(buffer == nullptr ? std::make_unique<Buffer>() : nullptr),
      buffer_(buffer == nullptr ? *owned_buffer_ : *buffer),
      unread_(buffer_.data()),
      unread_end_(buffer_.data()) {
  ConstructProcFilename("/proc/%d/task/%d/maps", tid, buffer_.data(), buffer_.size());
  fd_ = TEMP_FAILURE_RETRY(open(buffer_.data(), O_RDONLY | O_CLOEXEC));
}

ProcMapsIterator::~ProcMapsIterator() {
  if (Valid()) close(fd_);
}

const char* ProcMapsIterator::NextLine() {
  char* line_end = std::find(unread_, unread_end_, '\n');
  if (line_end == unread_end_) {
    const size_t kept = unread_end_ - unread_;
    unread_ = static_cast<char*>(std::memmove(buffer_.data(), unread_, kept));
    // One byte stays free to end a line that has no line break.
    unread_end_ = unread_ + kept + base::ReadUpTo(fd_, unread_ + kept, buffer_.size() - 1 - kept);
    if (unread_ == unread_end_) return nullptr;
    line_end = std::find(unread_, unread_end_, '\n');
  }
  const char* line = unread_;
  *line_end = '\0';
  unread_ = std::min(line_end + 1, unread_end_);
  return line;
}

bool ProcMapsIterator::Next(uint64_t* start, uint64_t* end, const char** permissions,
                            uint64_t* offset, int64_t* inode, const char** file_name) {
  return NextExt(start, end, permissions, offset, inode, file_name, nullptr);
}

bool ProcMapsIterator::NextExt(uint64_t* start, uint64_t* end, const char** permissions,
                               uint64_t* offset, int64_t* inode, const char** file_name,
                               dev_t* device) {
  while (const char* line = NextLine()) {
    uint64_t first, last, file_offset;
    unsigned device_major, device_minor;
    int64_t file_inode;
    int name_position = std::strlen(line);
    if (std::sscanf(line, "%" SCNx64 "-%" SCNx64 " %4s %" SCNx64 " %x:%x %" SCNd64 " %n", &first,
                    &last, permissions_, &file_offset, &device_major, &device_minor, &file_inode,
                    &name_position) != 7) {
      continue;
    }
    StoreIfWanted(start, first);
    StoreIfWanted(end, last);
    StoreIfWanted(permissions, permissions_);
    StoreIfWanted(offset, file_offset);
    StoreIfWanted(inode, file_inode);
    StoreIfWanted(file_name, line + name_position);
    StoreIfWanted(device, makedev(device_major, device_minor));
    return true;
  }
  return false;
}
