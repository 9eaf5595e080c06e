/*
 * Maps a descriptor from its start for shared reading, and releases both mapping and descriptor on
 * destruction.
 */
#include "platforms/tarpon/shared_memory/mapped_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "platforms/tarpon/common/logged_status.h"

namespace platforms::tarpon {

absl::StatusOr<std::unique_ptr<MappedMemory>> MappedMemory::Create(int fd, uint64_t size) {
  // A size of 0 is not checked beforehand: mmap refuses it, and the caller gets the error below.
  void* const address = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    return LoggedError(absl::StatusCode::kInternal,
                       absl::StrCat("Failed to mmap: ", std::strerror(errno)));
  }
  // From here the object owns the descriptor. The constructor is private, which rules out
  // std::make_unique.
  return std::unique_ptr<MappedMemory>(new MappedMemory(address, size, fd));
}

MappedMemory::~MappedMemory() {
  if (munmap(address_, size_) != 0) LOG(ERROR) << "Failed to unmap: " << std::strerror(errno);
  close(fd_);
}

}  // namespace platforms::tarpon
