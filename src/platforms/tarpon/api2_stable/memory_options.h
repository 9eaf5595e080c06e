#pragma once

#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"

namespace platforms::tarpon::api2_stable {

// Owns one of the runtime's memory-options handles.
class MemoryOptions {
 public:
  explicit MemoryOptions(TarponApi2_MemoryOptions* handle) : handle_(handle) {}
  ~MemoryOptions();
  MemoryOptions(MemoryOptions&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  MemoryOptions& operator=(MemoryOptions&& other) noexcept;
  MemoryOptions(const MemoryOptions&) = delete;
  MemoryOptions& operator=(const MemoryOptions&) = delete;

  TarponApi2_MemoryOptions* get() const { return handle_; }

 private:
  TarponApi2_MemoryOptions* handle_;
};

// The kinds of memory that the factory can allocate, in the factory's order.
absl::StatusOr<std::vector<MemoryOptions>> GetSupportedMemoryOptions(
    TarponApi2_BufferFactory* factory);

}  // namespace platforms::tarpon::api2_stable
