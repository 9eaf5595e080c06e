// Owners of NNAPI objects: the chosen device and memory over a descriptor. One thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "tensorflow/lite/nnapi/NeuralNetworksTypes.h"

namespace platforms::tarpon::nnapi::wrapper {

// The NNAPI device that compilations are made for, if any. Devices belong to NNAPI and are never
// freed.
class Device {
 public:
  virtual ~Device() = default;

  virtual absl::Status Init(const std::string& name);
  // Picks the first device, in NNAPI's order, whose name is in `names`. With no device at all it
  // succeeds without choosing one, and compilations then name none. NOT_FOUND when no name
  // matches.
  virtual absl::Status Init(const absl::flat_hash_set<std::string>& names);
  // Whether the chosen device supports the precompiled-executable extension.
  virtual absl::StatusOr<bool> SupportsPrecompiledExtension();
  // A compilation of `model` for the chosen device, or for NNAPI's choice without one. The caller
  // frees it.
  virtual absl::Status CreateCompilation(ANeuralNetworksModel* model,
                                         ANeuralNetworksCompilation** compilation);

  ANeuralNetworksDevice* device() const { return device_; }

 private:
  ANeuralNetworksDevice* device_ = nullptr;
};

// NNAPI memory over `size` bytes of a descriptor from `offset`, with mmap's protection flags. The
// descriptor stays the caller's and must outlive the memory.
class Memory {
 public:
  Memory(size_t size, int protection, int fd, off_t offset);
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  bool valid() const { return valid_; }
  ANeuralNetworksMemory* get() const { return memory_; }

 private:
  ANeuralNetworksMemory* memory_ = nullptr;
  bool valid_ = false;
};

}  // namespace platforms::tarpon::nnapi::wrapper
