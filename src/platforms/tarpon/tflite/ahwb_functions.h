// The two hardware-buffer functions that the accelerator needs, bound at run time from the
// platform's window library, which this library does not link against.
#pragma once

#include "absl/status/statusor.h"
#include "android/hardware_buffer.h"

namespace platforms::tarpon::tflite {

struct AhwbFunctions {
  const native_handle_t* (*get_native_handle)(const AHardwareBuffer* buffer) = nullptr;
  void (*describe)(const AHardwareBuffer* buffer, AHardwareBuffer_Desc* desc) = nullptr;
};

// Binds the functions on the first success and keeps them for the process; a failure is tried
// again at the next call. Thread-safe.
absl::StatusOr<const AhwbFunctions*> LinkAhwbFunctions();

}  // namespace platforms::tarpon::tflite
