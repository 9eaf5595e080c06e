/*
 * Generates the OpenGL shader code that turns a box into an affine matrix. The factory hands out
 * the shader node, whose GenerateCode checks the attributes, passes the output size as shader
 * parameters and ends the source with the shared snippet that writes the matrix. The scale is the
 * box's extent over the output size, and the translation is the box's first corner.
 */
#include "gpu_delegate_extensions/roi_to_transform_matrix.h"

#include <any>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/gl/custom_shaders.h"
#include "gpu_delegate_extensions/gl/generated_code.h"
#include "util/status.h"

namespace tflite {
namespace gpu {
namespace gl {
namespace {

// The input holds a box (x0, y0, x1, y1); the matrix maps the output image onto it.
class RoIToTransformMatrix : public NodeShader {
 public:
  // For a box (10, 20, 50, 40) and an output 8 wide and 4 high, both ratios are 5: x = 0 maps to
  // 10 and x = 8 to 50.
  absl::Status GenerateCode(const GenerationContext& ctx, GeneratedCode* code) const final {
    const auto& attr = std::any_cast<const RoIToTransformMatrixAttributes&>(ctx.op_attr);
    // Both sizes are divisors in the shader, so they must be at least 1.
    if (attr.output_size.h < 1 || attr.output_size.w < 1 || attr.version != 1) {
      return util::InvalidArgumentError("This case is not supported by ROI_TO_TRANSFORM_MATRIX");
    }
    *code = SingleInvocationCode(
        {
            {"os_h", static_cast<float>(attr.output_size.h)},
            {"os_w", static_cast<float>(attr.output_size.w)},
        },
        absl::StrCat(R"(
  if ($os_w$ == 0.0 || $os_h$ == 0.0) return;
  highp vec4 box = $input_data_0[0, 0, 0]$;
  highp float x_ratio = (box.z - box.x) / $os_w$;
  highp float y_ratio = (box.w - box.y) / $os_h$;
  highp mat3 matrix = )",
                     Rows("x_ratio, 0.0, box.x", "0.0, y_ratio, box.y"), ";\n",
                     kWriteAffineMatrix));
    return absl::OkStatus();
  }
};

}  // namespace

std::unique_ptr<NodeShader> NewRoIToTransformMatrixShader() {
  return std::make_unique<RoIToTransformMatrix>();
}

}  // namespace gl
}  // namespace gpu
}  // namespace tflite
