// The accelerator firmware's wakelock: while it is held, the firmware stays awake.
#pragma once

#include <memory>

#include "absl/status/status.h"
#include "platforms/tarpon/api2_stable/owners.h"

namespace hardware::tarnex::hyx::adapters {

class KelFirmwareWakelock {
 public:
  virtual ~KelFirmwareWakelock() = default;

  // Each returns once the firmware has carried the request out, or with the runtime's error.
  virtual absl::Status Acquire() = 0;
  virtual absl::Status Release() = 0;
};

// Asks the accelerator runtime for the firmware wakelock that `wake_lock` names, one request at a
// time, and waits for each. The virtual device must outlive the object; the runtime's entry points
// must have been bound.
std::unique_ptr<KelFirmwareWakelock> CreateRuntimeKelFirmwareWakelock(
    const platforms::tarpon::api2_stable::VirtualDevice* virtual_device,
    std::shared_ptr<platforms::tarpon::api2_stable::WakeLock> wake_lock);

}  // namespace hardware::tarnex::hyx::adapters
