// The one place where the process opens accelerator devices. While anyone holds a device, every
// request for an equal specification gets that same device; the factory itself never keeps one
// alive. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/node_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "platforms/tarpon/tflite/corvax_device.h"
#include "platforms/tarpon/tflite/device_spec.h"

namespace platforms::tarpon::tflite {

class CorvaxDeviceFactory {
 public:
  // The process-wide factory, or the reason why the runtime cannot be used, which is kept for the
  // process.
  static absl::StatusOr<CorvaxDeviceFactory*> GetInstance();

  // The device that the runtime offers by default.
  absl::StatusOr<DeviceSpec> GetDefaultDeviceSpec() const;

  // The device for `spec`, made now unless one is alive. `handle_limit` bounds the buffer handles
  // of a new device.
  absl::StatusOr<std::shared_ptr<CorvaxDevice>> GetOrCreateDevice(const DeviceSpec& spec,
                                                                  int32_t handle_limit);

 private:
  CorvaxDeviceFactory() = default;

  absl::StatusOr<std::shared_ptr<CorvaxDevice>> CreateDevice(const DeviceSpec& spec,
                                                             int32_t handle_limit);

  absl::flat_hash_map<DeviceSpec, std::weak_ptr<CorvaxDevice>> devices_
      ABSL_GUARDED_BY(devices_mutex_);
  // Serialise the making of each specification's device; never removed.
  absl::node_hash_map<DeviceSpec, absl::Mutex> creation_mutexes_
      ABSL_GUARDED_BY(creation_mutexes_mutex_);
  absl::Mutex devices_mutex_;
  absl::Mutex creation_mutexes_mutex_;
};

}  // namespace platforms::tarpon::tflite
