#include <any>
#include <string>

#include "gpu_delegate_extensions/cl/custom_tasks.h"
#include "gpu_delegate_extensions/cl/kernel_code.h"
#include "util/status.h"

namespace tflite {
namespace gpu {

// Source 0 holds a box (x0, y0, x1, y1) per batch item; each item gets the matrix that maps the
// output image onto its box. A zero output size leaves the destination unwritten.
GPUOperation CreateRoIToTransformMatrix(const OperationDef& definition,
                                        const RoIToTransformMatrixAttributes& attr) {
  GPUOperation op(definition);
  op.AddSrcTensor("src_tensor", definition.src_tensors[0]);
  op.AddDstTensor("dst_tensor", definition.dst_tensors[0]);
  op.args_.AddFloat("output_size_x", static_cast<float>(attr.output_size.w));
  op.args_.AddFloat("output_size_y", static_cast<float>(attr.output_size.h));
  std::string c = std::string(kAffineMacros) + BatchItemKernelStart(definition);
  c += R"(  if (args.output_size_x == 0.0f || args.output_size_y == 0.0f) return;
  float4 bbox = args.src_tensor.Read<float>(0, 0, 0);
  float x_ratio = (bbox.z - bbox.x) / args.output_size_x;
  float y_ratio = (bbox.w - bbox.y) / args.output_size_y;
  MATRIX(matrix, x_ratio, 0.0f, bbox.x, 0.0f, y_ratio, bbox.y);
)";
  c += kWriteMatrix;
  c += "}\n";
  op.code_ = std::move(c);
  op.work_group_size_ = int3(1, 1, 1);
  op.tensor_to_grid_ = TensorToGrid::kBToX_YIs1_ZIs1;
  return op;
}

absl::Status SelectRoIToTransformMatrix(const OperationDef& op_def, const Node& node,
                                        OperationSlot* operation) {
  const auto& attr =
      std::any_cast<const RoIToTransformMatrixAttributes&>(node.operation.attributes);
  if (attr.version != 1)
    return util::InvalidArgumentError("ROI operation supports only version 1.");
  *operation = std::make_unique<GPUOperation>(CreateRoIToTransformMatrix(op_def, attr));
  return absl::OkStatus();
}

}  // namespace gpu
}  // namespace tflite
