// The one place where the process opens accelerator devices.
#pragma once

#include "absl/status/statusor.h"
#include "platforms/tarpon/tflite/device_spec.h"

namespace platforms::tarpon::tflite {

class CorvaxDeviceFactory {
 public:
  // The process-wide factory, or the reason why the runtime cannot be used, which is kept for the
  // process.
  static absl::StatusOr<CorvaxDeviceFactory*> GetInstance();

  // The device that the runtime offers by default.
  absl::StatusOr<DeviceSpec> GetDefaultDeviceSpec() const;

 private:
  CorvaxDeviceFactory() = default;
};

}  // namespace platforms::tarpon::tflite
