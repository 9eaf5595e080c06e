#pragma once

#include <cstdint>
#include <vector>

namespace platforms::tarpon::tflite {

// One step of a timed wakelock: the power states to hold, and for how long after the last request.
struct WakeLockConfig {
  int32_t power_state = 0;
  int32_t memory_power_state = 0;
  int64_t timeout_us = 0;
};

// One second at power state 1, memory power state 1.
const std::vector<WakeLockConfig>& DefaultWakeLockConfigs();

}  // namespace platforms::tarpon::tflite
