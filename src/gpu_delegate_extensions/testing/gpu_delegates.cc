/*
 * Runs test models on TensorFlow Lite's OpenGL or OpenCL GPU delegate and returns their outputs.
 * RunOnGpu presents a half-precision GPU if the run needs one, builds an interpreter around the
 * placeholder operators, applies a fresh delegate, and invokes the model only once the delegate
 * holds all of it. TakesWholeModel follows the same path at full precision but stops before the
 * run, and answers with a bool where RunOnGpu records a test failure.
 */
#include "gpu_delegate_extensions/testing/gpu_delegates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "absl/base/no_destructor.h"
#include "gtest/gtest.h"
#include "stand_ins/opencl/control.h"
#include "tensorflow/lite/delegates/gpu/cl/gpu_api_delegate.h"
#include "tensorflow/lite/delegates/gpu/gl_delegate.h"
#include "tensorflow/lite/kernels/register.h"

// The OpenGL delegate that we use is marked deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace test {
namespace {

constexpr const char* kCustomOperators[] = {
    "AlignmentPointsToTransformMatrix",
    "KeepIfMax2D",
    "Landmarks2TransformMatrix",
    "Landmarks2TransformMatrixV2",
    "RoIToTransformMatrix",
    "TransformLandmarks",
    "TransformTensor",
    "TransformTensorBilinear",
};

TfLiteRegistration Placeholder() {
  TfLiteRegistration registration = {};
  registration.prepare = [](TfLiteContext*, TfLiteNode*) { return kTfLiteOk; };
  registration.invoke = [](TfLiteContext* context, TfLiteNode*) {
    context->ReportError(context, "A custom operator ran on the CPU");
    return kTfLiteError;
  };
  return registration;
}

tflite::Interpreter::TfLiteDelegatePtr NewDelegate(Gpu gpu, Precision precision) {
  if (gpu == Gpu::kOpenGl) {
    // EGL looks at this variable when it chooses a display, so it is set before the delegate is
    // created. The surfaceless platform needs no window system.
    setenv("EGL_PLATFORM", "surfaceless", 1);
    TfLiteGpuDelegateOptions options = TfLiteGpuDelegateOptionsDefault();
    options.compile_options.precision_loss_allowed = precision != Precision::kFull;
    // The returned pointer owns the delegate. Its deleter has to come from the same API as the
    // create call, which is why each branch pairs its own two functions.
    return {TfLiteGpuDelegateCreate(&options), TfLiteGpuDelegateDelete};
  }
  // With loss allowed, the OpenCL delegate keeps float accumulators while precision comes second,
  // and gives them up too once it comes last.
  TfLiteGpuDelegateOptions_New options = {};
  options.compile_options.precision_loss_allowed = precision != Precision::kFull;
  // Together with the line above, kFull gives no loss and maximum precision, kHalfTensors gives
  // loss allowed and maximum precision, and kHalf gives loss allowed and minimum latency.
  options.compile_options.inference_priority = precision == Precision::kHalf
                                                   ? TFLITE_GPU_INFERENCE_PRIORITY_MIN_LATENCY
                                                   : TFLITE_GPU_INFERENCE_PRIORITY_MAX_PRECISION;
  return {TfLiteGpuDelegateCreate_New(&options), TfLiteGpuDelegateDelete_New};
}

// Presents an Adreno with half precision while it lives, where the run needs one.
class HalfPrecisionGpu {
 public:
  HalfPrecisionGpu(Gpu gpu, Precision precision)
      : present_(gpu == Gpu::kOpenCl && precision != Precision::kFull) {
    if (!present_) return;
    stand_in::control::OpenClGpu adreno = stand_in::control::Adreno(730);
    adreno.fp16 = true;
    stand_in::control::PresentOpenClGpu(adreno);
  }
  ~HalfPrecisionGpu() {
    // Passes nullopt whatever was presented before, so two of these objects should not overlap:
    // the first to go would withdraw the GPU from the other.
    if (present_) stand_in::control::PresentOpenClGpu(std::nullopt);
  }
  // A copy would run the destructor a second time and withdraw the GPU while the other object
  // still counts on it.
  HalfPrecisionGpu(const HalfPrecisionGpu&) = delete;
  HalfPrecisionGpu& operator=(const HalfPrecisionGpu&) = delete;

 private:
  bool present_;
};

}  // namespace

const char* GpuName(Gpu gpu) { return gpu == Gpu::kOpenGl ? "OpenGL" : "OpenCL"; }

const char* PrecisionName(Precision precision) {
  switch (precision) {
    case Precision::kFull:
      return "float";
    case Precision::kHalfTensors:
      return "half tensors, float accumulators";
    case Precision::kHalf:
      return "half";
  }
  return "?";
}

std::vector<Precision> Precisions(Gpu gpu) {
  // NewDelegate only asks whether OpenGL's precision is kFull, so kHalfTensors would repeat the
  // kHalf run.
  if (gpu == Gpu::kOpenGl) return {Precision::kFull, Precision::kHalf};
  return {Precision::kFull, Precision::kHalfTensors, Precision::kHalf};
}

const tflite::OpResolver& CustomOperatorResolver() {
  static const absl::NoDestructor<tflite::ops::builtin::BuiltinOpResolver> resolver([] {
    tflite::ops::builtin::BuiltinOpResolver resolver;
    static const TfLiteRegistration placeholder = Placeholder();
    for (const char* name : kCustomOperators) resolver.AddCustom(name, &placeholder, 1, 2);
    return resolver;
  }());
  return *resolver;
}

Tensors RunOnGpu(const ModelBytes& model, Gpu gpu, const Tensors& inputs, Precision precision) {
  // Declared before the interpreter so that the GPU is present when the delegate is created and,
  // as locals are destroyed in reverse order, until the interpreter is gone.
  const HalfPrecisionGpu half_precision_gpu(gpu, precision);
  const auto interpreter = MakeInterpreter(model.data(), &CustomOperatorResolver());
  if (interpreter->ModifyGraphWithDelegate(NewDelegate(gpu, precision)) != kTfLiteOk) {
    ADD_FAILURE() << GpuName(gpu) << " refused the model";
    return {};
  }
  // A delegate may succeed while claiming only some of the nodes, so kTfLiteOk alone does not show
  // that the whole model moved to the GPU.
  if (!IsFullyDelegated(*interpreter)) {
    ADD_FAILURE() << GpuName(gpu) << " left part of the model on the CPU";
    return {};
  }
  return Invoke(*interpreter, inputs);
}

bool TakesWholeModel(const ModelBytes& model, Gpu gpu) {
  const auto interpreter = MakeInterpreter(model.data(), &CustomOperatorResolver());
  return interpreter->ModifyGraphWithDelegate(NewDelegate(gpu, Precision::kFull)) == kTfLiteOk &&
         IsFullyDelegated(*interpreter);
}

std::vector<uint8_t> Options(const std::function<void(flexbuffers::Builder&)>& entries) {
  flexbuffers::Builder builder;
  // The callback runs inside an open map, so each value it adds needs a key. The buffer can be
  // read only after Finish.
  builder.Map([&] { entries(builder); });
  builder.Finish();
  return builder.GetBuffer();
}

double RelativeError(const std::vector<float>& actual, const std::vector<double>& expected) {
  if (actual.size() != expected.size()) return INFINITY;
  double largest = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    // The floor of 1 makes the error absolute for small values: 0.6 against 0.5 gives 0.1, while
    // 51 against 50 gives 0.02.
    const double error = std::abs(actual[i] - expected[i]) / std::max(1.0, std::abs(expected[i]));
    // NaN is tested for explicitly because std::max(largest, NaN) compares false and would return
    // `largest`, hiding it. Once infinite, the result stays so.
    largest = std::isnan(error) ? INFINITY : std::max(largest, error);
  }
  return largest;
}

}  // namespace test
