// The buffers that callers of the asynchronous kernel register under buffer handles: hardware
// buffers, whose memory the device imports by descriptor, and slices of them. Nothing is copied.
// Thread-safe; lock order: the kernel's lock, then this one, then the device's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "android/hardware_buffer.h"
#include "platforms/tarpon/api2_stable/owners.h"
#include "platforms/tarpon/tflite/corvax_device.h"
#include "tensorflow/lite/core/async/c/types.h"
#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::tflite {

struct HardwareBufferEntry {
  int32_t internal_buffer_handle;  // The device's handle of the imported memory.
  TfLiteIoType io_type;
};

class TarponDelegateKernelBufferRegistry {
 public:
  // `corvax_device` must outlive the registry.
  explicit TarponDelegateKernelBufferRegistry(CorvaxDevice* corvax_device)
      : corvax_device_(corvax_device) {}
  // Returns every buffer still registered, slices first.
  ~TarponDelegateKernelBufferRegistry();
  TarponDelegateKernelBufferRegistry(const TarponDelegateKernelBufferRegistry&) = delete;
  TarponDelegateKernelBufferRegistry& operator=(const TarponDelegateKernelBufferRegistry&) = delete;

  // A BLOB buffer with one or two descriptors. The registry keeps no reference to `buffer`: the
  // device works on a duplicate of its first descriptor.
  absl::Status RegisterAHardwareBuffer(const AHardwareBuffer* buffer, TfLiteBufferHandle handle,
                                       TfLiteIoType io_type);
  // A window of the hardware buffer registered as `buffer_pool`.
  absl::Status RegisterBufferSlice(TfLiteBufferHandle handle, TfLiteBufferHandle buffer_pool,
                                   size_t offset, size_t size, size_t padding);
  // A slice of the handle goes first, then a hardware buffer.
  absl::Status UnregisterBuffer(TfLiteBufferHandle handle);
  // A hardware buffer of the handle comes first, then a slice. The buffer stays alive while the
  // caller holds it, even when its handle is unregistered meanwhile.
  absl::StatusOr<std::shared_ptr<api2_stable::Buffer>> GetBuffer(TfLiteBufferHandle handle);

 private:
  CorvaxDevice* const corvax_device_;
  absl::Mutex mutex_;
  absl::flat_hash_map<TfLiteBufferHandle, HardwareBufferEntry> hardware_buffers_
      ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<TfLiteBufferHandle, std::shared_ptr<api2_stable::Buffer>> slices_
      ABSL_GUARDED_BY(mutex_);
};

}  // namespace platforms::tarpon::tflite
