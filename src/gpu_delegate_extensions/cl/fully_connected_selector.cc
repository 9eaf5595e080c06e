// Which operation the delegate builds for a fully connected layer. With a batch, Adreno GPUs of
// the 6xx generation and newer under OpenCL get the constant-memory convolution.
#include "tensorflow/lite/delegates/gpu/common/selectors/fully_connected_selector.h"

#include <memory>

#include "gpu_delegate_extensions/cl/conv_update_const.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/conv_generic.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/fully_connected.h"

namespace tflite::gpu {

std::unique_ptr<GPUOperation> SelectFullyConnected(const FullyConnectedAttributes& attr,
                                                   const GpuInfo& gpu_info,
                                                   const OperationDef& op_def, int batch_size) {
  if (!op_def.IsBatchSupported()) {
    return std::make_unique<FullyConnected>(CreateFullyConnected(gpu_info, op_def, attr));
  }
  const BHWC dst_shape(batch_size, 1, 1, attr.weights.shape.o);
  if (gpu_info.IsAdreno() && IsConvUpdateConstSupported(gpu_info)) {
    return std::make_unique<ConvUpdateConst>(
        CreateConvUpdateConst(gpu_info, op_def, attr, &dst_shape));
  }
  return std::make_unique<ConvGeneric>(CreateConvGeneric(gpu_info, op_def, attr, &dst_shape));
}

std::unique_ptr<GPUOperation> SelectFullyConnected(const FullyConnectedInt8Attributes& attr,
                                                   const GpuInfo& gpu_info,
                                                   const OperationDef& op_def) {
  return std::make_unique<FullyConnected>(CreateFullyConnected(gpu_info, op_def, attr));
}

}  // namespace tflite::gpu
