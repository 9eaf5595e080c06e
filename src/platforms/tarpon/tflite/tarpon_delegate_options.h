// How the accelerator delegate is set up. Take the defaults, adjust them, and create the delegate
// from them.
#pragma once

#include <cstdint>
#include <vector>

#include "absl/status/statusor.h"
#include "platforms/tarpon/corvax_service/compiler_service_options.pb.h"
#include "platforms/tarpon/tflite/device_spec.h"
#include "platforms/tarpon/tflite/wake_lock_config.h"

namespace platforms::tarpon::tflite {

struct TarponDelegateOptions {
  // The device, and the key under which delegates share it.
  DeviceSpec device_spec;
  // Set on every inference request; 0 leaves the runtime's default.
  int32_t power_state = 6;
  int32_t memory_power_state = 1;
  // The timed wakelock held around requests; none when empty.
  std::vector<WakeLockConfig> wakelock_configs = DefaultWakeLockConfigs();
  // Set on every inference request; 255 leaves the runtime's default.
  uint8_t priority = 255;
  // Whether more than one delegated subgraph may be compiled.
  bool allow_multiple_subgraphs = false;
  // Sent to the compile service.
  ::tarpon::corvax_service::CompilerServiceOptions compiler_service_options;
  // Whether TensorFlow Lite may hand the delegate tensors of dynamic shape.
  bool disallow_dynamic_tensors = false;
  // Whether a graph may be compiled when not all of its operators can run on the accelerator.
  bool allow_partial_delegation = false;
  // Handed to graph registration.
  int32_t register_graph_param = 1;
  // Whether every node is offered to the accelerator, without the operator filter.
  bool delegate_all_ops = false;
  // Whether the asynchronous kernel serves in place of the synchronous one.
  bool use_async_api = false;
};

// The defaults for the runtime's default device. Fails when the runtime cannot be used or its
// device is of an unknown chip family.
absl::StatusOr<TarponDelegateOptions> DefaultTarponDelegateOptions();

// The defaults for `spec`: the compile service is told the chip of its family.
absl::StatusOr<TarponDelegateOptions> TarponDelegateOptionsForSpec(const DeviceSpec& spec);

// The chip number of a chip family, INVALID_ARGUMENT for a family that the delegate does not know.
absl::StatusOr<int> ChipOfFamily(int32_t chip_family);

}  // namespace platforms::tarpon::tflite
