#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "absl/status/statusor.h"

namespace platforms::tarpon {

// A named Android shared-memory region that this process creates and maps for reading and writing,
// and that it can hand to another process by descriptor. A duplicate of `fd` keeps the region alive
// after this object has gone. Not synchronised: the owner serialises access to the bytes.
struct SharedMemory {
  // The function that makes a region: name and size in, descriptor out, or a negative number with
  // errno set.
  using CreateRegionFunction = int (*)(const char* name, size_t size);

  // A region of exactly `size` bytes. Fails with INVALID_ARGUMENT for size 0, and with INTERNAL
  // when the platform has no way to make a region, or cannot make or map this one; nothing is left
  // open then.
  static absl::StatusOr<std::unique_ptr<SharedMemory>> Create(const std::string& name, size_t size);

  // Finds the platform's creation function. `Create` runs it once per process and keeps its
  // outcome.
  static absl::StatusOr<CreateRegionFunction> LocateCreateFunction();

  SharedMemory(int fd, void* address, std::string name, size_t size)
      : fd(fd), address(address), name(std::move(name)), size(size) {}
  // Unmaps and closes; failures are logged.
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  const int fd;
  void* const address;
  const std::string name;
  const size_t size;
};

}  // namespace platforms::tarpon
