#pragma once

#include "absl/status/status.h"
#include "platforms/tarpon/api2_stable/owners.h"
#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::tflite {

// For a failure met while releasing the accelerator's resources: expected, and logged, when the
// device is in an error state; a fatal error otherwise.
void CheckVirtualDeviceError(const api2_stable::VirtualDevice& device, const absl::Status& status);

// Reports a failure through the context's error reporter and answers kTfLiteError; OK is kTfLiteOk.
TfLiteStatus ToTfLiteStatus(const absl::Status& status, TfLiteContext* context);

}  // namespace platforms::tarpon::tflite
