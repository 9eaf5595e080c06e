// What the engine asks of the neural accelerator. The accelerator's delegate is bound to these
// functions in one file; a build without it fails each of them with a status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "tensorflow/lite/core/c/common.h"

namespace lensform {

// What the engine's options change in the accelerator's defaults; 0 and empty change nothing.
struct AcceleratorOverrides {
  int32_t request_priority = 0;  // Only its low byte is used.
  int32_t compile_service_option_11 = 0;
  int32_t power_state = 0;
  std::string model_token = "";
};

// A delegate on the neural accelerator. It must outlive every interpreter that it was applied to.
class AcceleratorDelegate {
 public:
  virtual ~AcceleratorDelegate() = default;

  virtual TfLiteDelegate* tflite_delegate() = 0;
  // Registers caller memory, without copying, and returns a buffer handle for it. The memory must
  // stay valid until the handle is freed.
  virtual absl::StatusOr<int32_t> ImportBufferByHostAddress(const void* host_address,
                                                            size_t size_in_bytes) = 0;
  virtual absl::Status FreeImportedBufferHandle(int32_t handle) = 0;
};

// The accelerator's options for this device, ready for CreateAcceleratorDelegate.
class AcceleratorOptions {
 public:
  virtual ~AcceleratorOptions() = default;
};

// The accelerator's defaults for this device, with `overrides` applied.
absl::StatusOr<std::unique_ptr<AcceleratorOptions>> DefaultAcceleratorOptions(
    const AcceleratorOverrides& overrides);
absl::StatusOr<std::unique_ptr<AcceleratorDelegate>> CreateAcceleratorDelegate(
    const AcceleratorOptions& options);

// The accelerator's precompiled operator, run through NNAPI; null without one.
const TfLiteRegistration* AcceleratorCustomOpRegistration();

// The bytes of a model file mapped for the accelerator's operator, for the life of the process;
// an error when the file cannot be mapped.
absl::StatusOr<absl::Span<const uint8_t>> MapAcceleratorModelFile(const std::string& path);

}  // namespace lensform
