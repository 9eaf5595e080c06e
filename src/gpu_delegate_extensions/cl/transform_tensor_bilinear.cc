#include <any>
#include <string>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/cl/custom_tasks.h"
#include "gpu_delegate_extensions/cl/kernel_code.h"
#include "util/status.h"

namespace tflite {
namespace gpu {
namespace {

// Reads the source at (col, row, slice) into `name` when that lies inside the source.
void ReadCornerIfInside(std::string* c, const std::string& name, const std::string& col,
                        const std::string& row, const std::string& slice) {
  absl::StrAppend(c, "    if(", col, " >= 0 && ", row, " >= 0 && ", col,
                  " < args.src_tensor.Width() && ", row, " < args.src_tensor.Height()) {\n");
  absl::StrAppend(c, "      ", name, " = args.src_tensor.Read<float>(", col, ", ", row, ", ", slice,
                  ");\n");
  absl::StrAppend(c, "    }\n");
}

}  // namespace

// Each destination pixel is the bilinear sample of the source where the matrix takes it, and zero
// outside the source; a missing neighbour of a pixel on the edge counts as zero.
GPUOperation CreateTransformTensorBilinear(const OperationDef& definition,
                                           const TransformTensorBilinearAttributes& attr) {
  GPUOperation op(definition);
  op.AddSrcTensor("src_tensor", definition.src_tensors[0]);
  op.AddSrcTensor("matrix_transform", definition.src_tensors[1]);
  op.AddDstTensor("dst_tensor", definition.dst_tensors[0]);

  std::string c = ElementKernelStart(definition);
  c += R"(  float4 first_line = args.matrix_transform.Read<float>(0, 0, 0);
  float4 second_line = args.matrix_transform.Read<float>(1, 0, 0);
)";
  if (attr.sample_at_pixel_centers) {
    c += R"(  first_line.w += first_line.x * 0.5f + first_line.y * 0.5f - 0.5f;
  second_line.w += second_line.x * 0.5f + second_line.y * 0.5f - 0.5f;
)";
  }
  c += R"(  float4 position = INIT_FLOAT4v4((float)X, (float)Y, 0.0f, 1.0f);
  float2 xy = INIT_FLOAT2v2(dot(first_line, position), dot(second_line, position));
  float2 xy_floor = floor(xy);
  int4 st = INIT_INT4v4((int)xy_floor.x, (int)xy_floor.y, (int)xy_floor.x + 1,
                        (int)xy_floor.y + 1);
  float2 t = xy - xy_floor;
  float4 result = INIT_FLOAT4(0.0f);
  if (xy.x >= 0.0f && xy.x <= (float)(args.src_tensor.Width() - 1) &&
      xy.y >= 0.0f && xy.y <= (float)(args.src_tensor.Height() - 1)) {
    float4 p0 = INIT_FLOAT4(0.0f);
    float4 p1 = INIT_FLOAT4(0.0f);
    float4 p2 = INIT_FLOAT4(0.0f);
    float4 p3 = INIT_FLOAT4(0.0f);
)";
  ReadCornerIfInside(&c, "p0", "st.x", "st.y", "Z");
  ReadCornerIfInside(&c, "p1", "st.z", "st.y", "Z");
  ReadCornerIfInside(&c, "p2", "st.x", "st.w", "Z");
  ReadCornerIfInside(&c, "p3", "st.z", "st.w", "Z");
  c += R"(    result = mix(mix(p0, p1, t.x), mix(p2, p3, t.x), t.y);
  }
  args.dst_tensor.Write(TO_FLT4(result), X, Y, Z);
}
)";
  op.code_ = std::move(c);
  op.tensor_to_grid_ = TensorToGrid::kWBToX_HDToY_SToZ;
  return op;
}

absl::Status SelectTransformTensorBilinear(const OperationDef& op_def, const Node& node,
                                           OperationSlot* operation) {
  const auto& attr =
      std::any_cast<const TransformTensorBilinearAttributes&>(node.operation.attributes);
  if (attr.version != 1) {
    return util::InvalidArgumentError(
        "Transform Tensor Bilinear operation supports only version 1.");
  }
  *operation = std::make_unique<GPUOperation>(CreateTransformTensorBilinear(op_def, attr));
  return absl::OkStatus();
}

}  // namespace gpu
}  // namespace tflite
