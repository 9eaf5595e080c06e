// Operations for the node types that the OpenCL delegate does not know itself.
#include "tensorflow/lite/delegates/gpu/common/selectors/default_selector.h"

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/cl/custom_tasks.h"
#include "util/status.h"

namespace tflite {
namespace gpu {

absl::Status SelectDefault(const GpuInfo&, const OperationDef& op_def, ModelHints,
                           const std::vector<Value*>& inputs, const std::vector<Value*>& outputs,
                           const Node& node, GPUOperationsSubgraph* gpu_subgraph) {
  // This runs before the type is looked up, so a refused node still leaves a subgraph of one
  // operation, whose pointer is null. The selector then fills that slot through `operation`.
  OperationSlot* operation = InitSingleOpSubgraph(inputs, outputs, gpu_subgraph);
  const struct {
    const char* type;
    absl::Status (*select)(const OperationDef&, const Node&, OperationSlot*);
  } kSelectors[] = {
      {kKeepIfMax2dPt2Type, SelectKeepIfMax2dPt2},
      {kLandmarksToTransformMatrixType, SelectLandmarksToTransformMatrix},
      {kRoIToTransformMatrixType, SelectRoIToTransformMatrix},
      {kTransformLandmarksType, SelectTransformLandmarks},
      {kTransformTensorBilinearType, SelectTransformTensorBilinear},
  };
  // The first row with an equal type decides, and its status goes back unchanged, so a refusal of
  // the attributes is not turned into Unimplemented.
  for (const auto& [type, select] : kSelectors) {
    if (node.operation.type == type) return select(op_def, node, operation);
  }
  // Reached only when no row matches; the type is put in the message so that the caller can tell
  // which operator was refused.
  return util::UnimplementedError(absl::StrCat("No selector for ", node.operation.type));
}

}  // namespace gpu
}  // namespace tflite
