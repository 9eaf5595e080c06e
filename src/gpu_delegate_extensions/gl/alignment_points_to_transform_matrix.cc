/*
 * Generates a shader that turns two points into a 4 x 4 matrix taking pixel positions of the
 * output crop to positions in the input. Read from right to left, the product moves the crop's
 * centre to the origin, scales, rotates, and moves the result to the first point. One invocation
 * writes the four rows.
 */
#include "gpu_delegate_extensions/alignment_points_to_transform_matrix.h"

#include <any>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/gl/custom_shaders.h"
#include "gpu_delegate_extensions/gl/generated_code.h"
#include "util/status.h"

namespace tflite {
namespace gpu {
namespace gl {
namespace {

// The input holds a centre point and a second point: (cx, cy, px, py). Their distance gives the
// scale of the crop and their direction its rotation.
class AlignmentPointsToTransformMatrix : public NodeShader {
 public:
  absl::Status GenerateCode(const GenerationContext& ctx, GeneratedCode* code) const final {
    const auto& attr =
        std::any_cast<const AlignmentPointsToTransformMatrixAttributes&>(ctx.op_attr);
    // Both sizes are divisors in the shader. The check comes before `code` is written, so a
    // refusal leaves it untouched.
    if (attr.output_size_hw.h < 1 || attr.output_size_hw.w < 1) {
      return util::InvalidArgumentError(
          "This case is not supported by AlignmentPointsToTransformMatrix");
    }
    // The sizes are cast because GLSL ES does not convert int to float by itself. For points (10,
    // 10, 13, 14), dx = 3 and dy = 4, so the crop's side is 2 * 5 = 10; with w = 5 and a scale of
    // 1, sx is 2 input units per output pixel.
    std::vector<Variable> parameters = {
        {"_output_size_h", static_cast<float>(attr.output_size_hw.h)},
        {"_output_size_w", static_cast<float>(attr.output_size_hw.w)},
        {"_target_rotation", attr.target_rotation},
        {"_scale_x", attr.scale_x},
        {"_scale_y", attr.scale_y},
        {"_shift_x", attr.shift_x},
        {"_shift_y", attr.shift_y},
    };
    // The direction of two equal points is taken as 0.
    std::string source = absl::StrCat(R"(
  highp vec4 points = $input_data_0[0, 0, 0]$;
  highp float dx = points.z - points.x;
  highp float dy = points.w - points.y;
  highp float h = $_output_size_h$;
  highp float w = $_output_size_w$;
  highp float rotation = (dx == 0.0 && dy == 0.0 ? 0.0 : atan(dy, dx)) - $_target_rotation$;
  highp float size = 2.0 * sqrt(dx * dx + dy * dy);
  highp float sx = size / w * $_scale_x$;
  highp float sy = size / h * $_scale_y$;
  highp float tx = -w / 2.0 + $_shift_x$;
  highp float ty = -h / 2.0 + $_shift_y$;
  highp mat3 matrix = )",
                                      Translation("points.x", "points.y"), " * ",
                                      Rotation("rotation"), " * ", Scaling("sx", "sy"), " * ",
                                      Translation("tx", "ty"), ";\n", kWriteAffineMatrix);
    *code = SingleInvocationCode(std::move(parameters), std::move(source));
    return absl::OkStatus();
  }
};

}  // namespace

std::unique_ptr<NodeShader> NewAlignmentPointsToTransformMatrixShader() {
  return std::make_unique<AlignmentPointsToTransformMatrix>();
}

}  // namespace gl
}  // namespace gpu
}  // namespace tflite
