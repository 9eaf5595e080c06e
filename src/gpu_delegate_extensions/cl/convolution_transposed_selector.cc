// Which operation the delegate builds for a transposed convolution. Adreno GPUs of the 6xx
// generation and newer under OpenCL get the constant-memory kernels for stride 2.
#include "tensorflow/lite/delegates/gpu/common/selectors/convolution_transposed_selector.h"

#include <memory>
#include <utility>

#include "gpu_delegate_extensions/cl/convolution_transposed_update_const.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/convolution_transposed.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/convolution_transposed_3x3.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/convolution_transposed_3x3_thin.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/convolution_transposed_4x4.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/convolution_transposed_thin.h"

namespace tflite::gpu {
namespace {

// Operation is deduced as the concrete type the Create function returns, so the heap object keeps
// that type. Making a GPUOperation from it instead would slice off the derived part.
template <typename Operation>
std::unique_ptr<GPUOperation> Take(Operation op) {
  return std::make_unique<Operation>(std::move(op));
}

// Takes `op` with its weights given at run time, and describes the weights it reads.
template <typename Operation>
std::unique_ptr<GPUOperation> Take(Operation op, WeightsDescription* weights_desc) {
  *weights_desc = op.GetWeightsDescription();
  // The description was copied out first because op must not be read after this move.
  return std::make_unique<Operation>(std::move(op));
}

std::unique_ptr<GPUOperation> Generic(const ConvolutionTransposedAttributes& attr,
                                      const GpuInfo& gpu_info, const OperationDef& op_def) {
  return Take(CreateConvolutionTransposed(gpu_info, op_def, attr));
}

// Checks run from most specific to most general, and the first match wins. The two thin checks
// look only at the attributes, so they apply to any GPU that comes here, while the constant-memory
// checks also depend on the GPU and the operation definition.
std::unique_ptr<GPUOperation> SelectConvolutionTransposedAdreno(
    const ConvolutionTransposedAttributes& attr, const GpuInfo& gpu_info,
    const OperationDef& op_def) {
  if (IsConvolutionTransposedThinSupported(attr)) {
    return Take(CreateConvolutionTransposedThin(gpu_info, op_def, attr));
  }
  if (IsConvolutionTransposed3x3ThinSupported(attr)) {
    return Take(CreateConvolutionTransposed3x3Thin(gpu_info, op_def, attr));
  }
  if (IsConvolutionTransposedUpdateConst2x2Supported(gpu_info, op_def, attr)) {
    return Take(CreateConvolutionTransposedUpdateConst2x2(gpu_info, op_def, attr));
  }
  if (IsConvolutionTransposedUpdateConst3x3Supported(gpu_info, op_def, attr)) {
    return Take(CreateConvolutionTransposedUpdateConst3x3(gpu_info, op_def, attr));
  }
  if (IsConvolutionTransposedUpdateConst4x4Supported(gpu_info, op_def, attr)) {
    return Take(CreateConvolutionTransposedUpdateConst4x4(gpu_info, op_def, attr));
  }
  // Also the result for a GPU without the constant-memory kernels, unless one of the thin checks
  // matched.
  return Generic(attr, gpu_info, op_def);
}

// Serves Nvidia, Intel and Apple as well as PowerVR. The thin kernels come first, as in the Adreno
// function, but the 3x3 and 4x4 kernels that follow are chosen without consulting gpu_info.
std::unique_ptr<GPUOperation> SelectConvolutionTransposedPowerVR(
    const ConvolutionTransposedAttributes& attr, const GpuInfo& gpu_info,
    const OperationDef& op_def) {
  if (IsConvolutionTransposedThinSupported(attr)) {
    return Take(CreateConvolutionTransposedThin(gpu_info, op_def, attr));
  }
  if (IsConvolutionTransposed3x3ThinSupported(attr)) {
    return Take(CreateConvolutionTransposed3x3Thin(gpu_info, op_def, attr));
  }
  if (IsConvolutionTransposed3x3Supported(op_def, attr)) {
    return Take(CreateConvolutionTransposed3x3(gpu_info, op_def, attr));
  }
  if (IsConvolutionTransposed4x4Supported(op_def, attr)) {
    return Take(CreateConvolutionTransposed4x4(gpu_info, op_def, attr));
  }
  return Generic(attr, gpu_info, op_def);
}

// AMD is generic under every API, whereas other vendors are generic here only under OpenGL or
// Vulkan. Mali is not listed because its callers reach the generic operation by other routes.
bool IsGenericOnly(const GpuInfo& gpu_info) {
  return gpu_info.IsApiOpenGl() || gpu_info.IsApiVulkan() || gpu_info.IsAMD();
}

}  // namespace

std::unique_ptr<GPUOperation> SelectConvolutionTransposed(
    const ConvolutionTransposedAttributes& attr, const GpuInfo& gpu_info,
    const OperationDef& op_def) {
  // Runs before the vendor tests so that an Adreno or PowerVR GPU under a graphics API never
  // reaches the specialised kernels.
  if (IsGenericOnly(gpu_info)) return Generic(attr, gpu_info, op_def);
  if (gpu_info.IsAdreno()) return SelectConvolutionTransposedAdreno(attr, gpu_info, op_def);
  if (gpu_info.IsPowerVR() || gpu_info.IsNvidia() || gpu_info.IsIntel() || gpu_info.IsApple()) {
    return SelectConvolutionTransposedPowerVR(attr, gpu_info, op_def);
  }
  if (gpu_info.IsMali()) return Generic(attr, gpu_info, op_def);
  // Vendors not recognised above share the Adreno order, and the support checks inside it decide
  // whether they end at the generic operation.
  return SelectConvolutionTransposedAdreno(attr, gpu_info, op_def);
}

// Every return goes through the two-argument Take, so weights_desc is filled in on all paths and
// must not be null. The plain thin kernel is not a candidate here: attributes that would select it
// with constant weights go on to the remaining checks.
std::unique_ptr<GPUOperation> SelectConvolutionTransposedWithDynamicWeights(
    const ConvolutionTransposedAttributes& attr, const GpuInfo& gpu_info,
    const OperationDef& op_def, WeightsDescription* weights_desc) {
  if (!IsGenericOnly(gpu_info) && gpu_info.IsAdreno()) {
    if (IsConvolutionTransposed3x3ThinSupported(attr)) {
      return Take(CreateConvolutionTransposed3x3ThinDynamicWeights(gpu_info, op_def, attr),
                  weights_desc);
    }
    // When none of the checks in this branch matches, control leaves the if chain and reaches the
    // generic operation at the end.
    if (IsConvolutionTransposedUpdateConst2x2Supported(gpu_info, op_def, attr)) {
      return Take(CreateConvolutionTransposedUpdateConst2x2DynamicWeights(gpu_info, op_def, attr),
                  weights_desc);
    }
    if (IsConvolutionTransposedUpdateConst3x3Supported(gpu_info, op_def, attr)) {
      return Take(CreateConvolutionTransposedUpdateConst3x3DynamicWeights(gpu_info, op_def, attr),
                  weights_desc);
    }
    if (IsConvolutionTransposedUpdateConst4x4Supported(gpu_info, op_def, attr)) {
      return Take(CreateConvolutionTransposedUpdateConst4x4DynamicWeights(gpu_info, op_def, attr),
                  weights_desc);
    }
  } else if (!IsGenericOnly(gpu_info) &&
             (gpu_info.IsPowerVR() || gpu_info.IsNvidia() || gpu_info.IsIntel())) {
    // The order differs from the constant-weight function: 4x4 is tried first, then 3x3 thin, then
    // 3x3. Where attributes satisfy more than one check, the order decides which kernel is built
    // and so which weights layout is reported.
    if (IsConvolutionTransposed4x4Supported(op_def, attr)) {
      return Take(CreateConvolutionTransposed4x4DynamicWeights(gpu_info, op_def, attr),
                  weights_desc);
    }
    if (IsConvolutionTransposed3x3ThinSupported(attr)) {
      return Take(CreateConvolutionTransposed3x3ThinDynamicWeights(gpu_info, op_def, attr),
                  weights_desc);
    }
    if (IsConvolutionTransposed3x3Supported(op_def, attr)) {
      return Take(CreateConvolutionTransposed3x3DynamicWeights(gpu_info, op_def, attr),
                  weights_desc);
    }
  }
  // Takes whatever is left: graphics APIs, AMD, Mali, Apple, unrecognised vendors, and the vendors
  // above when no special kernel fits. Apple therefore gets the generic operation here, although
  // with constant weights it shares the PowerVR choices.
  return Take(CreateConvolutionTransposedDynamicWeights(gpu_info, op_def, attr), weights_desc);
}

}  // namespace tflite::gpu
