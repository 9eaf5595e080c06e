// Runs single GPU operations on the stand-in OpenCL device dressed as an Adreno, for tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"  // cl_operation.h uses it without including it
#include "stand_ins/opencl/control.h"
#include "tensorflow/lite/delegates/gpu/cl/environment.h"
#include "tensorflow/lite/delegates/gpu/cl/kernels/cl_test.h"
#include "tensorflow/lite/delegates/gpu/common/task/gpu_operation.h"

namespace tflite::gpu::testing_adreno {

// Presents an Adreno `model` for as long as it lives, and opens an OpenCL environment on it.
class AdrenoEnvironment {
 public:
  AdrenoEnvironment(int model, int compiler_major, bool fp16);
  explicit AdrenoEnvironment(const stand_in::control::OpenClGpu& gpu);
  ~AdrenoEnvironment();

  const absl::Status& status() const { return status_; }
  const GpuInfo& gpu_info() const { return env_.GetGpuInfo(); }

  // One source, one destination, of the data type of `precision`.
  OperationDef Definition(CalculationsPrecision precision, TensorStorageType storage,
                          bool batch) const;

  absl::Status Execute(const TensorFloat32& src, std::unique_ptr<GPUOperation> op,
                       const BHWC& dst_shape, TensorFloat32* dst);
  cl::ClExecutionEnvironment& env() { return env_; }
  // An environment of its own on the same device, for tests that drive operations themselves.
  cl::Environment& cl() { return cl_; }

 private:
  absl::Status status_;
  cl::ClExecutionEnvironment env_;
  cl::Environment cl_;
};

// A description of an Adreno `model` made by hand, for the kernels' choices without a device.
GpuInfo HandMadeAdreno(int model, int compiler_major = 37, int compute_units = 3);
// One source, one destination, in buffers of the data type of `precision`, without a device.
OperationDef HandMadeDefinition(CalculationsPrecision precision);

// The Adrenos and precisions that every constant-memory kernel runs on in the tests.
inline constexpr int kModels[] = {640, 650, 730, 740};
inline constexpr CalculationsPrecision kAllPrecisions[] = {
    CalculationsPrecision::F32, CalculationsPrecision::F32_F16, CalculationsPrecision::F16};
// "adreno740_f32_f16" and the like.
std::string ModelAndPrecision(int model, CalculationsPrecision precision);

// The largest difference relative to max(1, |expected|); infinite on NaN or unequal sizes.
double RelativeError(const std::vector<float>& actual, const std::vector<double>& expected);

// `count` values drawn evenly from [-1, 1), the same for the same `seed`: weights and inputs.
std::vector<float> RandomValues(int count, int seed);

}  // namespace tflite::gpu::testing_adreno
