#include <any>
#include <string>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/cl/custom_tasks.h"
#include "gpu_delegate_extensions/cl/kernel_code.h"
#include "util/status.h"

namespace tflite {
namespace gpu {
namespace {

// The mapped x and y of the point (a, b).
std::string F(const std::string& a, const std::string& b) {
  return absl::StrCat("dot(x_transform, INIT_FLOAT4v4(", a, ", ", b, ", 0.0f, 1.0f))");
}
std::string G(const std::string& a, const std::string& b) {
  return absl::StrCat("dot(y_transform, INIT_FLOAT4v4(", a, ", ", b, ", 0.0f, 1.0f))");
}

std::string MappedSlice(int dimensions) {
  if (dimensions == 2) {
    return absl::StrCat("  result = INIT_FLOAT4v4(", F("l.x", "l.y"), ", ", G("l.x", "l.y"), ", ",
                        F("l.z", "l.w"), ", ", G("l.z", "l.w"), ");\n");
  }
  // A slice of three-value landmarks holds parts of two; which parts depends on its phase.
  return absl::StrCat(R"(  int reminder = (Z * 4) % 3;
  if (reminder == 0) {
    float4 n = INIT_FLOAT4(0.0f);
    if (Z + 1 < args.src_tensor.Slices()) n = args.src_tensor.Read<float>(X, Y, Z + 1);
    result = INIT_FLOAT4v4()",
                      F("l.x", "l.y"), ", ", G("l.x", "l.y"), ", l.z, ", F("l.w", "n.x"), R"();
  } else if (reminder == 1) {
    float4 p = args.src_tensor.Read<float>(X, Y, Z - 1);
    result = INIT_FLOAT4v4()",
                      G("p.w", "l.x"), ", l.y, ", F("l.z", "l.w"), ", ", G("l.z", "l.w"), R"();
  } else {
    result = INIT_FLOAT4v4(l.x, )",
                      F("l.y", "l.z"), ", ", G("l.y", "l.z"), R"(, l.w);
  }
)");
}

}  // namespace

// Source 0 holds landmarks at every position, source 1 a transform matrix per batch item.
GPUOperation CreateTransformLandmarks(const OperationDef& definition,
                                      const TransformLandmarksAttributes& attr) {
  GPUOperation op(definition);
  op.AddSrcTensor("src_tensor", definition.src_tensors[0]);
  op.AddSrcTensor("matrix_transform", definition.src_tensors[1]);
  op.AddDstTensor("dst_tensor", definition.dst_tensors[0]);
  op.args_.AddFloat("scale", attr.scale);

  std::string c = ElementKernelStart(definition);
  c += R"(  float4 x_transform = args.matrix_transform.Read<float>(0, 0, 0);
  float4 y_transform = args.matrix_transform.Read<float>(1, 0, 0);
)";
  if (attr.scale != 1.0f) {
    c += "  x_transform.w *= args.scale;\n  y_transform.w *= args.scale;\n";
  }
  c += R"(  float4 l = args.src_tensor.Read<float>(X, Y, Z);
  float4 result = INIT_FLOAT4(0.0f);
)";
  c += MappedSlice(attr.dimensions);
  c += "  args.dst_tensor.Write(TO_FLT4(result), X, Y, Z);\n}\n";
  op.code_ = std::move(c);
  op.tensor_to_grid_ = TensorToGrid::kWBToX_HDToY_SToZ;
  return op;
}

absl::Status SelectTransformLandmarks(const OperationDef& op_def, const Node& node,
                                      OperationSlot* operation) {
  const auto& attr = std::any_cast<const TransformLandmarksAttributes&>(node.operation.attributes);
  if (attr.version != 1) {
    return util::InvalidArgumentError("Transform Landmarks operation supports only version 1.");
  }
  if (attr.dimensions != 2 && attr.dimensions != 3) {
    return util::InvalidArgumentError(
        "Transform Landmarks operation supports only landmarks of 2 or 3 dimensions.");
  }
  *operation = std::make_unique<GPUOperation>(CreateTransformLandmarks(op_def, attr));
  return absl::OkStatus();
}

}  // namespace gpu
}  // namespace tflite
