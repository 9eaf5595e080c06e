// Which operation the delegate builds for a convolution. Adreno GPUs of the 6xx generation and
// newer under OpenCL get the constant-memory convolution; the rest follow the vendors' usual
// choices.
#include "tensorflow/lite/delegates/gpu/common/selectors/convolution_selector.h"

#include <memory>
#include <utility>

#include "gpu_delegate_extensions/cl/conv_update_const.h"
#include "tensorflow/lite/delegates/gpu/common/model_hints.h"
#include "tensorflow/lite/delegates/gpu/common/task/tensor_desc.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/conv_constants.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/conv_generic.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/conv_metal_simd.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/conv_weights_converter.h"

namespace tflite::gpu {
namespace {

// The API is tested before any vendor check in the selectors that call this, so an Adreno GPU
// driven through Vulkan or OpenGL counts as a graphics target and not as an Adreno one.
bool IsGraphicsApi(const GpuInfo& gpu_info) {
  return gpu_info.IsApiOpenGl() || gpu_info.IsApiVulkan();
}

// The shape goes by pointer only for the length of the call. CreateConvGeneric returns the
// operation by value, and it moves to the heap as its own type, ConvGeneric, before the pointer
// converts to the base class.
std::unique_ptr<GPUOperation> Generic(const GpuInfo& gpu_info, const OperationDef& op_def,
                                      const Convolution2DAttributes& attr, const BHWC& dst_shape) {
  return std::make_unique<ConvGeneric>(CreateConvGeneric(gpu_info, op_def, attr, &dst_shape));
}

std::unique_ptr<GPUOperation> Constants(const GpuInfo& gpu_info, const OperationDef& op_def,
                                        const Convolution2DAttributes& attr) {
  return std::make_unique<GPUOperation>(CreateConvConstants(gpu_info, op_def, attr));
}

// Tries the candidates in order of preference, and the first match wins. Without the kernel-count
// hint that order is constants, then ConvUpdateConst, then ConvGeneric, which needs no support
// check.
std::unique_ptr<GPUOperation> SelectConvolutionAdreno(const Convolution2DAttributes& attr,
                                                      const BHWC& dst_shape,
                                                      const GpuInfo& gpu_info,
                                                      const OperationDef& op_def,
                                                      ModelHints hints) {
  const bool update_const = IsConvUpdateConstSupported(gpu_info);
  // Fewer kernels: one kind of convolution, whatever the shape.
  if (hints.Check(ModelHints::kReduceKernelsCount) && update_const) {
    // This has to come before the constants check. With the hint set, a convolution that would
    // pass IsConvConstantsSupported still becomes ConvUpdateConst, and the null shape keeps the
    // output size from influencing how it is set up. If the GPU lacks support, the hint changes
    // nothing and the normal order below applies.
    return std::make_unique<ConvUpdateConst>(
        CreateConvUpdateConst(gpu_info, op_def, attr, /*dst_shape=*/nullptr));
  }
  if (IsConvConstantsSupported(gpu_info, op_def, attr)) return Constants(gpu_info, op_def, attr);
  if (update_const) {
    return std::make_unique<ConvUpdateConst>(
        CreateConvUpdateConst(gpu_info, op_def, attr, &dst_shape));
  }
  return Generic(gpu_info, op_def, attr, dst_shape);
}

std::unique_ptr<GPUOperation> SelectConvolutionGraphics(const Convolution2DAttributes& attr,
                                                        const BHWC& dst_shape,
                                                        const GpuInfo& gpu_info,
                                                        const OperationDef& op_def) {
  // Only AMD can get the constants kernel under a graphics API, and only when the output is large
  // enough or has few channels. Every other vendor goes straight to ConvGeneric.
  if (gpu_info.IsAMD() && IsConvConstantsSupported(gpu_info, op_def, attr)) {
    const int units = gpu_info.GetComputeUnitsCount();
    const int items = dst_shape.b * dst_shape.h * dst_shape.w;
    // Estimates how many groups of 64 work items each compute unit receives. A 1x64x64 output on 8
    // units gives 4096 / 8 = 512 items, so 8.0 waves, which just reaches the limit; 1x32x32 gives
    // 128 items and 2.0 waves. The first division is on integers and drops the remainder. A unit
    // count of zero yields 0 waves instead of a division by zero, leaving the channel test to
    // decide.
    const float waves = static_cast<float>(units == 0 ? 0 : items / units) * (1.0f / 64.0f);
    // Up to 4 channels fit in a single slice, so such an output takes the constants kernel however
    // few waves it has.
    if (waves >= 8.0f || dst_shape.c <= 4) return Constants(gpu_info, op_def, attr);
  }
  return Generic(gpu_info, op_def, attr, dst_shape);
}

std::unique_ptr<GPUOperation> SelectConvolutionApple(const Convolution2DAttributes& attr,
                                                     const BHWC& dst_shape, const GpuInfo& gpu_info,
                                                     const OperationDef& op_def) {
  // All four conditions must hold. Any precision other than full F32 falls back to ConvGeneric,
  // even on a GPU that supports the SIMD kernel and with a suitable output size.
  if (IsConvolutionMetalSimdSupported(gpu_info, op_def, attr) &&
      op_def.precision == CalculationsPrecision::F32 &&
      gpu_info.apple_info.IsSIMDMatMulFp32Perf2x() &&
      IsGoodTaskSizeForAppleConvSimd(dst_shape, gpu_info)) {
    return std::make_unique<ConvolutionMetalSimd>(
        CreateConvolutionMetalSimd(op_def, dst_shape, attr, gpu_info));
  }
  return Generic(gpu_info, op_def, attr, dst_shape);
}

// Adreno, or a vendor that has no rule of its own.
bool TakesTheAdrenoRule(const GpuInfo& gpu_info) {
  // The negated list mirrors the vendor branches of SelectConvolution, whose last line sends
  // unlisted vendors to the Adreno function. A vendor given its own branch there must be added
  // here too, or its Winograd convolutions will still follow the Adreno rule.
  return gpu_info.IsAdreno() || !(gpu_info.IsPowerVR() || gpu_info.IsAMD() || gpu_info.IsNvidia() ||
                                  gpu_info.IsIntel() || gpu_info.IsApple() || gpu_info.IsMali());
}

// Starts from a fresh description so that nothing the caller left in the struct survives. The type
// and group size are read from the finished operation, so the weights are laid out for the kernel
// that was really built.
void DescribeUpdateConstWeights(const ConvUpdateConst& conv, WeightsDescription* weights_desc) {
  *weights_desc = WeightsDescription();
  weights_desc->type = DeduceDataTypeFromPrecision(conv.GetPrecision());
  weights_desc->layout = WeightsLayout::kOSpatialIOGroupI4O4;
  // Counted in slices of four channels: a value of 2 groups the weights by 8 output channels.
  weights_desc->output_group_size = conv.params().dst_slices_per_thread;
}

}  // namespace

std::unique_ptr<GPUOperation> SelectConvolution(const Convolution2DAttributes& attr,
                                                const BHWC& dst_shape, const GpuInfo& gpu_info,
                                                const OperationDef& op_def, ModelHints hints) {
  // Must stay ahead of the vendor tests, since those look only at the GPU and would otherwise pick
  // a kernel without regard to the graphics API.
  if (IsGraphicsApi(gpu_info)) return SelectConvolutionGraphics(attr, dst_shape, gpu_info, op_def);
  if (gpu_info.IsApple()) return SelectConvolutionApple(attr, dst_shape, gpu_info, op_def);
  if (gpu_info.IsAdreno()) {
    return SelectConvolutionAdreno(attr, dst_shape, gpu_info, op_def, hints);
  }
  if (gpu_info.IsPowerVR() || gpu_info.IsAMD() || gpu_info.IsIntel() || gpu_info.IsMali()) {
    return Generic(gpu_info, op_def, attr, dst_shape);
  }
  if (gpu_info.IsNvidia()) {
    if (IsConvConstantsSupported(gpu_info, op_def, attr)) return Constants(gpu_info, op_def, attr);
    return Generic(gpu_info, op_def, attr, dst_shape);
  }
  // Reached by vendors that no test above recognises. They still pass through the support checks,
  // so they end at ConvGeneric when neither special kernel is supported.
  return SelectConvolutionAdreno(attr, dst_shape, gpu_info, op_def, hints);
}

// Builds the convolution that runs on Winograd 4x4 to 6x6 transformed data. The hints are ignored,
// and only two kernels are possible.
std::unique_ptr<GPUOperation> SelectConvolutionForWinograd(const Convolution2DAttributes& attr,
                                                           const BHWC& dst_shape,
                                                           const GpuInfo& gpu_info,
                                                           const OperationDef& op_def, ModelHints) {
  if (!IsGraphicsApi(gpu_info) && TakesTheAdrenoRule(gpu_info) &&
      IsConvUpdateConstSupported(gpu_info)) {
    return std::make_unique<ConvUpdateConst>(
        CreateConvUpdateConstWino4x4To6x6(gpu_info, op_def, attr, &dst_shape));
  }
  return std::make_unique<ConvGeneric>(
      CreateConvGenericWino4x4To6x6(gpu_info, op_def, attr, &dst_shape));
}

// The caller must pass a valid weights_desc, because both paths write to it without a check.
// Unlike the Winograd selector, this one asks for Adreno by name, so an unrecognised vendor gets
// ConvGeneric.
std::unique_ptr<GPUOperation> SelectConvolutionWithDynamicWeights(
    const Convolution2DAttributes& attr, const BHWC& weights_shape, const BHWC& dst_shape,
    const GpuInfo& gpu_info, const OperationDef& op_def, ModelHints,
    WeightsDescription* weights_desc) {
  if (!IsGraphicsApi(gpu_info) && gpu_info.IsAdreno() && IsConvUpdateConstSupported(gpu_info)) {
    ConvUpdateConst conv =
        CreateConvUpdateConstDynamicWeights(gpu_info, op_def, attr, weights_shape, &dst_shape);
    // The description has to be taken before the move below, which leaves conv in a moved-from
    // state.
    DescribeUpdateConstWeights(conv, weights_desc);
    return std::make_unique<ConvUpdateConst>(std::move(conv));
  }
  ConvGeneric conv =
      CreateConvGenericDynamicWeights(gpu_info, op_def, attr, weights_shape, &dst_shape);
  *weights_desc = conv.GetWeightsDescription();
  return std::make_unique<ConvGeneric>(std::move(conv));
}

// Relies on the support check alone, with no test of API or vendor. There are no convolution
// attributes here; the weights shape takes their place.
std::unique_ptr<GPUOperation> SelectConvolutionBatchedMatMul(const OHWI& weights_shape,
                                                             const BHWC& dst_shape,
                                                             const GpuInfo& gpu_info,
                                                             const OperationDef& op_def, ModelHints,
                                                             WeightsDescription* weights_desc) {
  if (IsConvUpdateConstSupported(gpu_info)) {
    ConvUpdateConst conv =
        CreateConvUpdateConstBatchedMatMul(gpu_info, op_def, weights_shape, &dst_shape);
    DescribeUpdateConstWeights(conv, weights_desc);
    return std::make_unique<ConvUpdateConst>(std::move(conv));
  }
  ConvGeneric conv = CreateConvGenericBatchedMatMul(gpu_info, op_def, weights_shape, &dst_shape);
  *weights_desc = conv.GetWeightsDescription();
  return std::make_unique<ConvGeneric>(std::move(conv));
}

// Pairs with the selectors that fill in a WeightsDescription: passing that same description here
// makes the converter produce the arrangement the chosen convolution reads.
std::unique_ptr<GPUOperation> SelectConverterToConvWeights(const WeightsDescription& weights_desc,
                                                           const OperationDef& op_def, ModelHints,
                                                           Layout input_layout) {
  return std::make_unique<ConverterToConvWeights>(
      ConverterToConvWeights(op_def, weights_desc, input_layout));
}

}  // namespace tflite::gpu
