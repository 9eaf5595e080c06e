// Which operation the delegate builds for a depthwise convolution. Adreno GPUs of the 6xx
// generation and newer under OpenCL get the constant-memory kernel for channel multiplier 1.
#include "tensorflow/lite/delegates/gpu/common/selectors/dw_convolution_selector.h"

#include <memory>

#include "gpu_delegate_extensions/cl/depthwise_conv_update_const.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/depthwise_conv.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/depthwise_conv_3x3.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/depthwise_conv_3x3_stride_h2.h"

namespace tflite::gpu {
namespace {

std::unique_ptr<GPUOperation> Generic(const DepthwiseConvolution2DAttributes& attr,
                                      const GpuInfo& gpu_info, const OperationDef& op_def) {
  return std::make_unique<DepthwiseConv>(CreateDepthwiseConvolution2D(gpu_info, op_def, attr));
}

// Callers have to test IsDepthwiseConv3x3Supported first, as nothing here falls back to the
// generic kernel.
std::unique_ptr<GPUOperation> ThreeByThree(const DepthwiseConvolution2DAttributes& attr,
                                           const GpuInfo& gpu_info, const OperationDef& op_def) {
  return std::make_unique<DepthwiseConv3x3>(CreateDepthwiseConv3x3(gpu_info, op_def, attr));
}

// Takes the first candidate whose check passes. The order matters because a 3 x 3 kernel can pass
// both checks, and swapping them would give it to ThreeByThree instead of the constant-memory
// kernel.
std::unique_ptr<GPUOperation> SelectDWConvolutionAdreno(
    const DepthwiseConvolution2DAttributes& attr, const GpuInfo& gpu_info,
    const OperationDef& op_def) {
  if (gpu_info.IsApiOpenCl() && IsDepthwiseConvUpdateConstSupported(gpu_info, attr)) {
    return std::make_unique<DepthwiseConvUpdateConst>(
        CreateDepthwiseConvUpdateConst(gpu_info, op_def, attr));
  }
  if (IsDepthwiseConv3x3Supported(gpu_info, attr)) return ThreeByThree(attr, gpu_info, op_def);
  return Generic(attr, gpu_info, op_def);
}

std::unique_ptr<GPUOperation> SelectDWConvolutionMali(const DepthwiseConvolution2DAttributes& attr,
                                                      const GpuInfo& gpu_info,
                                                      const OperationDef& op_def) {
  const TensorStorageType storage = op_def.src_tensors[0].GetStorageType();
  const bool linear_storage =
      storage == TensorStorageType::BUFFER || storage == TensorStorageType::IMAGE_BUFFER;
  const MaliInfo& mali = gpu_info.mali_info;
  // The conditions must hold together: a supported 3 x 3 layer on Bifrost with TEXTURE_2D storage
  // gets ThreeByThree in F16 or F32_F16, while the same layer in F32, or with a BUFFER source,
  // gets Generic.
  if (IsDepthwiseConv3x3Supported(gpu_info, attr) && (mali.IsBifrost() || mali.IsValhallGen1()) &&
      !linear_storage && op_def.precision != CalculationsPrecision::F32) {
    return ThreeByThree(attr, gpu_info, op_def);
  }
  return Generic(attr, gpu_info, op_def);
}

}  // namespace

// Dispatches on the GPU vendor. Each vendor's branch ends in an unconditional choice, so a layer
// that fails the specialized checks still gets an operation.
std::unique_ptr<GPUOperation> SelectDWConvolution(const DepthwiseConvolution2DAttributes& attr,
                                                  const GpuInfo& gpu_info,
                                                  const OperationDef& op_def) {
  if (gpu_info.IsAdreno()) return SelectDWConvolutionAdreno(attr, gpu_info, op_def);
  if (gpu_info.IsPowerVR()) {
    if (IsDepthwiseConv3x3Supported(gpu_info, attr)) return ThreeByThree(attr, gpu_info, op_def);
    return Generic(attr, gpu_info, op_def);
  }
  if (gpu_info.IsMali()) return SelectDWConvolutionMali(attr, gpu_info, op_def);
  if (gpu_info.IsApple()) {
    if (IsDepthwiseConv3x3Supported(gpu_info, attr)) return ThreeByThree(attr, gpu_info, op_def);
    // Reached only when the general 3 x 3 check has failed, so a layer that passes both checks
    // gets DepthwiseConv3x3.
    if (IsDepthWiseConv3x3StrideH2Supported(attr)) {
      return std::make_unique<DepthWiseConv3x3StrideH2>(
          CreateDepthWiseConv3x3StrideH2(op_def, attr, gpu_info));
    }
    return Generic(attr, gpu_info, op_def);
  }
  // A vendor that matches none of the tests above takes the Adreno chain, where the support checks
  // on its gpu_info decide and Generic is the last resort.
  return SelectDWConvolutionAdreno(attr, gpu_info, op_def);
}

}  // namespace tflite::gpu
