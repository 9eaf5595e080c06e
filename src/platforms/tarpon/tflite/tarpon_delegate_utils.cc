/*
 * Decides what becomes of a failed status: it is logged, ends the process, or is passed to
 * TensorFlow Lite as an error.
 */
#include "platforms/tarpon/tflite/tarpon_delegate_utils.h"

#include <string>

#include "absl/log/log.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "util/status.h"

namespace platforms::tarpon::tflite {

void CheckVirtualDeviceError(const api2_stable::VirtualDevice& device, const absl::Status& status) {
  if (status.ok()) return;
  const api2_stable::CorvaxRuntimeTable& runtime = api2_stable::CorvaxRuntime();
  int32_t minor = 0;
  const int32_t major = runtime.TarponApi2_GetVersionInfo(&minor);
  // Only runtimes from 2.9 on can tell whether the device is in error.
  const bool can_tell = major > 2 || (major == 2 && minor > 8);
  // The version is tested before the pointer, and the pointer before the call; runtime 2.8 goes
  // straight to the fatal log, while 2.9 and 3.0 may ask the device. Only the lowest bit of the
  // answer counts.
  if (can_tell && runtime.TarponApi2_VirtualDevice_InError != nullptr &&
      (runtime.TarponApi2_VirtualDevice_InError(device.get()) & 1) != 0) {
    LOG(ERROR) << "Expected error when virtual device is in error state: "
               << util::StatusToString(status);
    return;
  }
  LOG(FATAL) << "Unexpected error: " << util::StatusToString(status);
}

TfLiteStatus ToTfLiteStatus(const absl::Status& status, TfLiteContext* context) {
  if (status.ok()) return kTfLiteOk;
  const std::string text = util::StatusToString(status);
  // The "%s" keeps percent signs in the message from being read as format directives.
  context->ReportError(context, "%s", text.c_str());
  return kTfLiteError;
}

}  // namespace platforms::tarpon::tflite
