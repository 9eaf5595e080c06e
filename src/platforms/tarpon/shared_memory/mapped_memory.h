#pragma once

#include <cstdint>
#include <memory>

#include "absl/status/statusor.h"

namespace platforms::tarpon {

// A read-only shared mapping of a whole descriptor, which it owns and closes with the mapping.
class MappedMemory {
 public:
  // On failure the descriptor stays the caller's.
  static absl::StatusOr<std::unique_ptr<MappedMemory>> Create(int fd, uint64_t size);
  ~MappedMemory();
  MappedMemory(const MappedMemory&) = delete;
  MappedMemory& operator=(const MappedMemory&) = delete;

  const uint8_t* address() const { return static_cast<const uint8_t*>(address_); }
  uint64_t size() const { return size_; }

 private:
  MappedMemory(void* address, uint64_t size, int fd) : address_(address), size_(size), fd_(fd) {}

  void* address_;
  uint64_t size_;
  int fd_;
};

}  // namespace platforms::tarpon
