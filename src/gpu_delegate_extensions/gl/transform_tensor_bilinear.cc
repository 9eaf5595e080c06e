/*
 * Generates the OpenGL shader code that warps a tensor by an affine matrix. GenerateCode checks
 * the shapes and attributes, then joins up to three pieces of source: loading two matrix rows, an
 * optional shift to pixel centres, and the sampling itself. The shift is folded into the
 * translations, so the sampling code is the same in both modes.
 */
#include "gpu_delegate_extensions/transform_tensor_bilinear.h"

#include <any>
#include <string>

#include "gpu_delegate_extensions/gl/custom_shaders.h"
#include "gpu_delegate_extensions/gl/generated_code.h"
#include "util/status.h"

namespace tflite {
namespace gpu {
namespace gl {
namespace {

// Each output pixel is the bilinear sample of input 0 where the matrix in input 1 takes it, and
// zero outside input 0; a missing neighbour of a pixel on the edge counts as zero.
class TransformTensorBilinear : public NodeShader {
 public:
  absl::Status GenerateCode(const GenerationContext& ctx, GeneratedCode* code) const final {
    const auto& attr = std::any_cast<const TransformTensorBilinearAttributes&>(ctx.op_attr);
    // Shapes are in BHWC order: the matrix is 4 wide with 4 channels, so one read at x = 0 or x =
    // 1 yields a whole row.
    const bool matrix_input = ctx.input_shapes.size() == 2 && ctx.input_shapes[1][0] == 1 &&
                              ctx.input_shapes[1][1] == 1 && ctx.input_shapes[1][2] == 4 &&
                              ctx.input_shapes[1][3] == 4;
    if (!matrix_input || attr.output_size.h < 1 || attr.output_size.w < 1 || attr.version != 1) {
      return util::InvalidArgumentError("This case is not supported by TransformTensorBilinear.");
    }
    std::string source = R"(
  highp vec4 first_line = $input_data_1[0, 0, 0]$;
  highp vec4 second_line = $input_data_1[1, 0, 0]$;
)";
    // Equals adding 0.5 to the output position and taking 0.5 off the result. With a scale of 0.5
    // and no translation, w becomes 0.25 - 0.5 = -0.25, so pixel 1 samples at 0.25 and pixel 0
    // falls outside.
    if (attr.sample_at_pixel_centers) {
      source += R"(
  first_line.w += first_line.x * 0.5 + first_line.y * 0.5 - 0.5;
  second_line.w += second_line.x * 0.5 + second_line.y * 0.5 - 0.5;
)";
    }
    // The range test comes before the reads, so p is a valid pixel and only its right and lower
    // neighbours need a check. At xy.x = width - 1 the right neighbour is missing, but t.x is 0
    // and it has no weight.
    source += R"(
  highp vec4 position = vec4(float(gid.x), float(gid.y), 0.0, 1.0);
  highp vec2 xy = vec2(dot(first_line, position), dot(second_line, position));
  value_0 = vec4(0.0);
  if (xy.x >= 0.0 && xy.x <= float($input_data_0_w$ - 1) &&
      xy.y >= 0.0 && xy.y <= float($input_data_0_h$ - 1)) {
    highp vec2 xy_floor = floor(xy);
    ivec2 p = ivec2(xy_floor);
    highp vec2 t = xy - xy_floor;
    bool right_inside = p.x + 1 < $input_data_0_w$;
    bool lower_inside = p.y + 1 < $input_data_0_h$;
    highp vec4 q11 = $input_data_0[p.x, p.y, gid.z]$;
    highp vec4 q21 = right_inside ? $input_data_0[p.x + 1, p.y, gid.z]$ : vec4(0.0);
    highp vec4 q12 = lower_inside ? $input_data_0[p.x, p.y + 1, gid.z]$ : vec4(0.0);
    highp vec4 q22 = right_inside && lower_inside ? $input_data_0[p.x + 1, p.y + 1, gid.z]$
                                                  : vec4(0.0);
    highp vec4 upper = (1.0 - t.x) * q11 + t.x * q21;
    highp vec4 lower = (1.0 - t.x) * q12 + t.x * q22;
    value_0 = t.y * lower + (1.0 - t.y) * upper;
  }
)";
    *code = PerElementCode(
        {
            {"input_data_0_h", static_cast<int>(ctx.input_shapes[0][1])},
            {"input_data_0_w", static_cast<int>(ctx.input_shapes[0][2])},
        },
        std::move(source));
    return absl::OkStatus();
  }
};

}  // namespace

std::unique_ptr<NodeShader> NewTransformTensorBilinearShader() {
  return std::make_unique<TransformTensorBilinear>();
}

}  // namespace gl
}  // namespace gpu
}  // namespace tflite
