#include "gpu_delegate_extensions/cl/testing/adreno_environment.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "stand_ins/opencl/control.h"
#include "tensorflow/lite/delegates/gpu/cl/opencl_wrapper.h"

namespace tflite::gpu::testing_adreno {

namespace {

stand_in::control::OpenClGpu WithHalves(stand_in::control::OpenClGpu gpu, bool fp16) {
  gpu.fp16 = fp16;
  return gpu;
}

}  // namespace

AdrenoEnvironment::AdrenoEnvironment(int model, int compiler_major, bool fp16)
    : AdrenoEnvironment(WithHalves(stand_in::control::Adreno(model, compiler_major), fp16)) {}

AdrenoEnvironment::AdrenoEnvironment(const stand_in::control::OpenClGpu& gpu) {
  stand_in::control::PresentOpenClGpu(gpu);
  status_ = cl::LoadOpenCL();
  if (status_.ok()) status_ = env_.Init();
  if (status_.ok()) status_ = cl::CreateEnvironment(&cl_);
}

AdrenoEnvironment::~AdrenoEnvironment() { stand_in::control::PresentOpenClGpu(std::nullopt); }

OperationDef AdrenoEnvironment::Definition(CalculationsPrecision precision,
                                           TensorStorageType storage, bool batch) const {
  OperationDef definition;
  definition.precision = precision;
  const DataType type = DeduceDataTypeFromPrecision(precision);
  const Layout layout = batch ? Layout::BHWC : Layout::HWC;
  definition.src_tensors.push_back(TensorDescriptor(type, storage, layout));
  definition.dst_tensors.push_back(TensorDescriptor(type, storage, layout));
  return definition;
}

absl::Status AdrenoEnvironment::Execute(const TensorFloat32& src, std::unique_ptr<GPUOperation> op,
                                        const BHWC& dst_shape, TensorFloat32* dst) {
  return env_.ExecuteGPUOperation(src, std::move(op), dst_shape, dst);
}

double RelativeError(const std::vector<float>& actual, const std::vector<double>& expected) {
  if (actual.size() != expected.size()) return std::numeric_limits<double>::infinity();
  double worst = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(actual[i])) return std::numeric_limits<double>::infinity();
    worst =
        std::max(worst, std::abs(actual[i] - expected[i]) / std::max(1.0, std::abs(expected[i])));
  }
  return worst;
}

std::string ModelAndPrecision(int model, CalculationsPrecision precision) {
  const char* name = precision == CalculationsPrecision::F32       ? "f32"
                     : precision == CalculationsPrecision::F32_F16 ? "f32_f16"
                                                                   : "f16";
  return absl::StrCat("adreno", model, "_", name);
}

std::vector<float> RandomValues(int count, int seed) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> values(-1.0f, 1.0f);
  std::vector<float> result(count);
  for (float& value : result) value = values(engine);
  return result;
}

GpuInfo HandMadeAdreno(int model, int compiler_major, int compute_units) {
  GpuInfo info;
  GetGpuInfoFromDeviceDescription(absl::StrCat("qualcomm adreno ", model), GpuApi::kOpenCl, &info);
  info.opencl_info.compute_units_count = compute_units;
  info.adreno_info.cl_compiler_version.major = compiler_major;
  return info;
}

OperationDef HandMadeDefinition(CalculationsPrecision precision) {
  OperationDef definition;
  definition.precision = precision;
  const DataType type = DeduceDataTypeFromPrecision(precision);
  definition.src_tensors.push_back(TensorDescriptor(type, TensorStorageType::BUFFER, Layout::HWC));
  definition.dst_tensors.push_back(TensorDescriptor(type, TensorStorageType::BUFFER, Layout::HWC));
  return definition;
}

}  // namespace tflite::gpu::testing_adreno
