// One opened accelerator, shared by the delegates and kernels that use it, which refer to caller
// memory by small buffer handles. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "platforms/tarpon/api2_stable/owners.h"
#include "platforms/tarpon/tflite/wake_lock_config.h"

namespace platforms::tarpon::tflite {

class CorvaxDevice {
 public:
  // Takes over the runtime's device object. Made by the device factory.
  CorvaxDevice(TarponDelegate_Device* device_handle, int32_t handle_limit);
  // Closes the descriptors it owns and releases the buffers of the handles still live, then the
  // device.
  virtual ~CorvaxDevice();
  CorvaxDevice(const CorvaxDevice&) = delete;
  CorvaxDevice& operator=(const CorvaxDevice&) = delete;

  const api2_stable::VirtualDevice* virtual_device() const { return &virtual_device_; }
  TarponApi2_EventManager* event_manager() const { return event_manager_; }

  // A handle of the caller's memory, which must stay valid until the handle is freed.
  absl::StatusOr<int> ImportBufferByHostAddress(void* address, uint64_t size);
  // A handle of the memory behind `fd`, which stays the caller's: the device keeps a duplicate.
  absl::StatusOr<int> ImportBufferByFd(uint32_t kind, int fd, uint64_t size, uint64_t offset);
  absl::Status FreeImportedBufferHandle(int handle);
  absl::StatusOr<std::shared_ptr<api2_stable::Buffer>> LookupBuffer(int handle);

  uint64_t GetBufferAlignment() const;
  absl::StatusOr<std::unique_ptr<api2_stable::TimedWakeLockManager>> CreateTimedWakeLockManager(
      const std::vector<WakeLockConfig>& configs) const;

 private:
  // Takes over `owned_fd` (-1 for none) whatever the outcome.
  absl::StatusOr<int> RegisterBuffer(std::shared_ptr<api2_stable::Buffer> buffer, int owned_fd)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  TarponDelegate_Device* const device_handle_;
  const api2_stable::VirtualDevice virtual_device_;
  TarponApi2_BufferFactory* const buffer_factory_;
  TarponApi2_EventManager* const event_manager_;
  absl::flat_hash_map<int, std::shared_ptr<api2_stable::Buffer>> handle_to_buffer_
      ABSL_GUARDED_BY(mutex_);
  // Reused last freed first, so that the numbers in use stay dense.
  std::vector<int> freed_handles_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<int, int> owned_fds_ ABSL_GUARDED_BY(mutex_);
  absl::Mutex mutex_;
  const int32_t handle_limit_;
};

// Registers an executable with the device: in place when it lies at an address that the accelerator
// can read directly, which must then stay valid and unchanged while the graph is registered, and by
// copy otherwise.
absl::StatusOr<api2_stable::Graph> RegisterGraph(const api2_stable::VirtualDevice& device,
                                                 int32_t register_param, const void* executable,
                                                 uint64_t size);

}  // namespace platforms::tarpon::tflite
