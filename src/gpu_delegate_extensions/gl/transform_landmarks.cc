/*
 * Generates the OpenGL shader code that applies an affine matrix to packed landmarks. GenerateCode
 * builds the source from pieces: it loads two matrix rows, scales their translation if asked,
 * reads one slice of four channels, and writes that slice with x and y mapped. F and G supply the
 * expressions for the mapped coordinates, and the layout of the slice decides which channels they
 * are given.
 */
#include "gpu_delegate_extensions/transform_landmarks.h"

#include <any>
#include <string>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/gl/custom_shaders.h"
#include "gpu_delegate_extensions/gl/generated_code.h"
#include "tensorflow/lite/delegates/gpu/common/util.h"
#include "util/status.h"

namespace tflite {
namespace gpu {
namespace gl {
namespace {

// The mapped x and y of the point (a, b), in GLSL.
std::string F(const std::string& a, const std::string& b) {
  // The last component of 1 adds the row's translation, and the 0 leaves out its third column.
  return absl::StrCat("dot(x_transform, vec4(", a, ", ", b, ", 0.0, 1.0))");
}
std::string G(const std::string& a, const std::string& b) {
  return absl::StrCat("dot(y_transform, vec4(", a, ", ", b, ", 0.0, 1.0))");
}

// Maps the (x, y) of each landmark through the first two rows of the matrix in input 1. A slice of
// three-value landmarks holds parts of two, so what it maps depends on its phase.
class TransformLandmarks : public NodeShader {
 public:
  absl::Status GenerateCode(const GenerationContext& ctx, GeneratedCode* code) const final {
    const auto& attr = std::any_cast<const TransformLandmarksAttributes&>(ctx.op_attr);
    if ((attr.dimensions != 2 && attr.dimensions != 3) || attr.version != 1) {
      return util::InvalidArgumentError("This case is not supported by TransformLandmarks");
    }
    std::vector<Variable> parameters;
    std::string source = R"(
  highp vec4 x_transform = $input_data_1[0, 0, 0]$;
  highp vec4 y_transform = $input_data_1[1, 0, 0]$;
)";
    // Scaling touches the translation alone; the rotation and scale part of the matrix stays as it
    // is. A scale of 1 needs no code.
    if (attr.scale != 1.0f) {
      parameters.push_back({"scale", attr.scale});
      source += R"(
  x_transform.w *= $scale$;
  y_transform.w *= $scale$;
)";
    }
    source += "  highp vec4 l = $input_data_0[gid.x, gid.y, gid.z]$;\n";
    // Four channels hold two whole landmarks of two values, so no other slice is read.
    if (attr.dimensions == 2) {
      source += absl::StrCat("  value_0 = vec4(", F("l.x", "l.y"), ", ", G("l.x", "l.y"), ", ",
                             F("l.z", "l.w"), ", ", G("l.z", "l.w"), ");\n");
    } else {
      // Bounds the read of the next slice. Slice 0 holds x0 y0 z0 x1 and needs y1 from slice 1;
      // slice 1 holds y1 z1 x2 y2 and needs x1 from slice 0; slice 2 holds z2 x3 y3 z3 and needs
      // neither. A single landmark fills three channels of one slice, so the zero used for the
      // absent next slice reaches only the padding channel.
      const int slices = DivideRoundUp(static_cast<int>(ctx.input_shapes[0][3]), 4);
      source += absl::StrCat(R"(
  int phase = (gid.z * 4) % 3;
  if (phase == 0) {
    highp vec4 next = gid.z + 1 < )",
                             slices, R"( ? $input_data_0[gid.x, gid.y, gid.z + 1]$ : vec4(0.0);
    value_0 = vec4()",
                             F("l.x", "l.y"), ", ", G("l.x", "l.y"), ", l.z, ", F("l.w", "next.x"),
                             R"();
  } else if (phase == 1) {
    highp vec4 previous = $input_data_0[gid.x, gid.y, gid.z - 1]$;
    value_0 = vec4()",
                             G("previous.w", "l.x"), ", l.y, ", F("l.z", "l.w"), ", ",
                             G("l.z", "l.w"), R"();
  } else {
    value_0 = vec4(l.x, )",
                             F("l.y", "l.z"), ", ", G("l.y", "l.z"), R"(, l.w);
  }
)");
    }
    *code = PerElementCode(std::move(parameters), std::move(source));
    return absl::OkStatus();
  }
};

}  // namespace

std::unique_ptr<NodeShader> NewTransformLandmarksShader() {
  return std::make_unique<TransformLandmarks>();
}

}  // namespace gl
}  // namespace gpu
}  // namespace tflite
