#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platforms::tarpon::tflite {

// One accelerator device as the runtime describes it, and the key under which devices are shared.
struct DeviceSpec {
  int32_t chip_family = 0;
  // Handed back to the runtime as given.
  std::optional<int32_t> selector;
  int32_t param = 1;
  // The device nodes to open, in the runtime's order; an empty path opens none.
  std::vector<std::string> device_paths;

  friend bool operator==(const DeviceSpec& a, const DeviceSpec& b) {
    return a.chip_family == b.chip_family && a.selector == b.selector && a.param == b.param &&
           a.device_paths == b.device_paths;
  }
  friend bool operator!=(const DeviceSpec& a, const DeviceSpec& b) { return !(a == b); }

  template <typename H>
  friend H AbslHashValue(H hash, const DeviceSpec& spec) {
    return H::combine(std::move(hash), spec.chip_family, spec.selector, spec.param,
                      spec.device_paths);
  }
};

}  // namespace platforms::tarpon::tflite
