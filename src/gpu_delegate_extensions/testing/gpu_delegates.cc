#include "gpu_delegate_extensions/testing/gpu_delegates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "absl/base/no_destructor.h"
#include "gtest/gtest.h"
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

tflite::Interpreter::TfLiteDelegatePtr NewDelegate(Gpu gpu, bool precision_loss_allowed) {
  if (gpu == Gpu::kOpenGl) {
    setenv("EGL_PLATFORM", "surfaceless", 1);
    TfLiteGpuDelegateOptions options = TfLiteGpuDelegateOptionsDefault();
    options.compile_options.precision_loss_allowed = precision_loss_allowed;
    return {TfLiteGpuDelegateCreate(&options), TfLiteGpuDelegateDelete};
  }
  TfLiteGpuDelegateOptions_New options = {};
  options.compile_options.precision_loss_allowed = precision_loss_allowed;
  return {TfLiteGpuDelegateCreate_New(&options), TfLiteGpuDelegateDelete_New};
}

}  // namespace

const char* GpuName(Gpu gpu) { return gpu == Gpu::kOpenGl ? "OpenGL" : "OpenCL"; }

const tflite::OpResolver& CustomOperatorResolver() {
  static const absl::NoDestructor<tflite::ops::builtin::BuiltinOpResolver> resolver([] {
    tflite::ops::builtin::BuiltinOpResolver resolver;
    static const TfLiteRegistration placeholder = Placeholder();
    for (const char* name : kCustomOperators) resolver.AddCustom(name, &placeholder, 1, 2);
    return resolver;
  }());
  return *resolver;
}

Tensors RunOnGpu(const ModelBytes& model, Gpu gpu, const Tensors& inputs,
                 bool precision_loss_allowed) {
  const auto interpreter = MakeInterpreter(model.data(), &CustomOperatorResolver());
  if (interpreter->ModifyGraphWithDelegate(NewDelegate(gpu, precision_loss_allowed)) != kTfLiteOk) {
    ADD_FAILURE() << GpuName(gpu) << " refused the model";
    return {};
  }
  if (!IsFullyDelegated(*interpreter)) {
    ADD_FAILURE() << GpuName(gpu) << " left part of the model on the CPU";
    return {};
  }
  return Invoke(*interpreter, inputs);
}

bool TakesWholeModel(const ModelBytes& model, Gpu gpu) {
  const auto interpreter = MakeInterpreter(model.data(), &CustomOperatorResolver());
  return interpreter->ModifyGraphWithDelegate(NewDelegate(gpu, false)) == kTfLiteOk &&
         IsFullyDelegated(*interpreter);
}

std::vector<uint8_t> Options(const std::function<void(flexbuffers::Builder&)>& entries) {
  flexbuffers::Builder builder;
  builder.Map([&] { entries(builder); });
  builder.Finish();
  return builder.GetBuffer();
}

double RelativeError(const std::vector<float>& actual, const std::vector<double>& expected) {
  if (actual.size() != expected.size()) return INFINITY;
  double largest = 0;
  for (size_t i = 0; i < actual.size(); ++i) {
    const double error = std::abs(actual[i] - expected[i]) / std::max(1.0, std::abs(expected[i]));
    largest = std::isnan(error) ? INFINITY : std::max(largest, error);
  }
  return largest;
}

}  // namespace test
