/*
 * Generates shaders that turn a list of landmarks into a 4 x 4 matrix taking output crop pixels to
 * input positions. The attribute type picks GenerateV1 or GenerateV2. Both read two landmarks to
 * get an angle, turn a subset of landmarks by it to find an upright bounding box, turn the box's
 * centre back, and compose the matrix from these. ReadLandmark and Bounds supply the shared GLSL,
 * and variables such as `max_value` pass from one piece of source to the next, so the order of the
 * pieces matters.
 */
#include "gpu_delegate_extensions/landmarks_to_transform_matrix.h"

#include <algorithm>
#include <any>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "gpu_delegate_extensions/gl/custom_shaders.h"
#include "gpu_delegate_extensions/gl/generated_code.h"
#include "tensorflow/lite/delegates/gpu/common/util.h"
#include "util/status.h"

namespace tflite {
namespace gpu {
namespace gl {
namespace {

// The run of landmarks at position (0, 0) of the input.
struct Run {
  // Four channels share a slice and three make a landmark: 12 channels give 3 slices and a last
  // index of 12 / 3 - 1 = 3. The lower limit of 0 keeps the clamp range valid when there are fewer
  // than 3 channels.
  explicit Run(int channels)
      : slices(DivideRoundUp(channels, 4)), last(std::max(channels / 3 - 1, 0)) {}
  int slices;
  int last;  // The index of the last landmark.
};

// Declares `name` and loads the x and y of landmark `index` into it, from a run of landmarks of
// "$dimensions$" values at position (0, 0). An index outside the run reads the landmark at its
// nearer end.
std::string ReadLandmark(const Run& run, const std::string& name, const std::string& index,
                         bool multiplied) {
  // Landmarks of 3 values straddle slices of 4. Index 1 starts at value 3, so slice = 0 and rest =
  // 3: x is the w of slice 0 and y the x of slice 1. Index 2 starts at 6, giving zw of slice 1.
  // The inner braces keep `start`, `slice` and the others local, so the text can be used several
  // times in one shader; `NAME` is declared outside them to stay visible.
  return absl::StrReplaceAll(R"(
  highp vec4 NAME;
  {
    int start = clamp(INDEX, 0, LAST) * $dimensions$;
    int slice = start / 4;
    int rest = start % 4;
    highp vec4 first = $input_data_0[0, 0, slice]$;
    highp vec4 result = vec4(0.0);
    if (rest == 0) {
      result.xy = first.xy;
    } else if (rest == 1) {
      result.xy = first.yz;
    } else if (rest == 2) {
      result.xy = first.zw;
    } else {
      result.x = first.w;
      if (slice + 1 < SLICES) result.y = $input_data_0[0, 0, slice + 1]$.x;
    }
    MULTIPLY
    NAME = result;
  }
)",
                             {{"NAME", name},
                              {"INDEX", index},
                              {"SLICES", std::to_string(run.slices)},
                              {"LAST", std::to_string(run.last)},
                              {"MULTIPLY", multiplied ? "result *= $multiplier$;" : ""}});
}

// The bounds of the subset's landmarks turned by `angle`, `max_value` and `min_value`.
std::string Bounds(const Run& run, const std::string& pairs, const std::string& pair_count,
                   const std::string& angle, bool multiplied) {
  // Each subset entry is a pair of landmark indices, hence the inner loop of two. Repeating an
  // index does not change a maximum or minimum. The bounds start far outside in the wrong
  // direction, so the first landmark replaces them as long as its turned coordinates lie within
  // 100000 of zero. `LOAD` expands inside the loop, which gives `landmark_current` a new scope on
  // each pass.
  return absl::StrReplaceAll(
      R"(
  highp vec2 max_value = vec2(-100000.0, -100000.0);
  highp vec2 min_value = vec2(100000.0, 100000.0);
  for (int i = 0; i < COUNT; i++) {
    for (int j = 0; j < 2; j++) {
      LOAD
      highp vec2 rotated = vec2(cos(ANGLE) * landmark_current.x - sin(ANGLE) * landmark_current.y,
                                sin(ANGLE) * landmark_current.x + cos(ANGLE) * landmark_current.y);
      max_value = max(max_value, rotated);
      min_value = min(min_value, rotated);
    }
  }
)",
      {{"COUNT", pair_count},
       {"LOAD", ReadLandmark(run, "landmark_current", pairs + "[i][j]", multiplied)},
       {"ANGLE", angle}});
}

// Works through relative coordinates from -1 to 1. With wo = 5, `to_relative` takes pixel 0 to -1
// and pixel 4 to 2 / 4 * 4 - 1 = 1. The box then scales, rotates and shifts this, and
// `to_absolute` maps -1 and 1 to input pixels 0 and wi - 1. A box centred at half of
// `landmarks_range` has an offset of 0, the middle of the input.
absl::Status GenerateV1(const LandmarksToTransformMatrixV1Attributes& attr, const Run& run,
                        GeneratedCode* code) {
  // The stride in the shader is fixed at 3, and Run also counts landmarks by threes, so another
  // size would read the wrong values.
  if (attr.dimensions != 3) {
    return util::InvalidArgumentError(
        "This case is not supported by LandmarksToTransformMatrix v1");
  }
  // Sizes and the range go through float() in the source, because GLSL ES does not mix int and
  // float in arithmetic.
  std::vector<Variable> parameters = {
      {"dimensions", 3},
      {"landmarks_range", attr.landmarks_range},
      {"left_rotation_idx", attr.left_rotation_idx},
      {"right_rotation_idx", attr.right_rotation_idx},
      {"bbox_size_multiplier", attr.bbox_size_multiplier},
      {"input_h", attr.input_hw.h},
      {"input_w", attr.input_hw.w},
      {"output_h", attr.output_hw.h},
      {"output_w", attr.output_hw.w},
      {"subset", attr.subset},
      {"subset_size", static_cast<int>(attr.subset.size())},
  };
  // Two equal landmarks give no direction; the angle is 0 then.
  std::string source = absl::StrCat(
      ReadLandmark(run, "left_landmark", "$left_rotation_idx$", false),
      ReadLandmark(run, "right_landmark", "$right_rotation_idx$", false), R"(
  highp float range = float($landmarks_range$);
  highp vec2 direction = right_landmark.xy - left_landmark.xy;
  highp float alpha =
      direction == vec2(0.0) ? 0.0 : -atan(direction.y, direction.x);
)",
      Bounds(run, "$subset$", "$subset_size$", "alpha", false), R"(
  highp vec2 size = (max_value - min_value) * $bbox_size_multiplier$;
  highp vec2 middle = (max_value + min_value) / 2.0;
  highp vec2 m = vec2(cos(-alpha) * middle.x - sin(-alpha) * middle.y,
                      sin(-alpha) * middle.x + cos(-alpha) * middle.y);
  highp float wi = float($input_w$);
  highp float hi = float($input_h$);
  highp float wo = float($output_w$);
  highp float ho = float($output_h$);
  highp mat3 rotation = )",
      Rows("cos(-alpha), -sin(-alpha), m.x / range * 2.0 - 1.0",
           "sin(-alpha), cos(-alpha), m.y / range * 2.0 - 1.0"),
      ";\n  highp mat3 to_relative = ",
      Rows("2.0 / (wo - 1.0), 0.0, -1.0", "0.0, 2.0 / (ho - 1.0), -1.0"),
      ";\n  highp mat3 to_absolute = ",
      Rows("(wi - 1.0) / 2.0, 0.0, (wi - 1.0) / 2.0", "0.0, (hi - 1.0) / 2.0, (hi - 1.0) / 2.0"),
      ";\n  highp mat3 matrix = to_absolute * rotation * ",
      Scaling("size.x / range", "size.y / range"), " * to_relative;\n", kWriteAffineMatrix);
  *code = SingleInvocationCode(std::move(parameters), std::move(source));
  return absl::OkStatus();
}

// Unlike version 1, uses the landmarks' own units after the multiplier, with no relative range in
// between. The crop's centre (wo / 2, ho / 2) lands on the box's centre. A box 100 wide with wo =
// 50 and `scale_x` = 1 gives a factor of 2 input units per output pixel.
absl::Status GenerateV2(const LandmarksToTransformMatrixV2Attributes& attr,
                        const NodeShader::GenerationContext& ctx, GeneratedCode* code) {
  // The shader reads position (0, 0) alone, so the landmarks must all lie in the channels there:
  // 18 channels are accepted as 6 landmarks, while a width of 2 or 13 channels is refused. This
  // must precede Run, which uses the channel count.
  if (ctx.input_shapes.size() != 1 || ctx.input_shapes[0][1] != 1 || ctx.input_shapes[0][2] != 1 ||
      ctx.input_shapes[0][3] % 3 != 0) {
    return util::InvalidArgumentError("This case is not supported by LandmarksToTransformMatrixV2");
  }
  const Run run(static_cast<int>(ctx.input_shapes[0][3]));
  // `multiplier` scales each landmark as it is loaded, which stands in for a scalar multiplication
  // ahead of this node. It must reach both the angle and the bounds, so the reads below pass true.
  std::vector<Variable> parameters = {
      {"dimensions", 3},
      {"scale_x", attr.scale_x},
      {"scale_y", attr.scale_y},
      {"left_rotation_idx", attr.left_rotation_idx},
      {"right_rotation_idx", attr.right_rotation_idx},
      {"target_rotation_radians", attr.target_rotation_radians},
      {"output_width", static_cast<float>(attr.output_width)},
      {"output_height", static_cast<float>(attr.output_height)},
      {"subset_idxs", attr.subset_idxs},
      {"subset_idxs_size", static_cast<int>(attr.subset_idxs.size())},
      {"multiplier", attr.multiplier},
  };
  // The box is measured after turning by `r`, so its centre is in the turned frame. Turning by -r
  // brings it back, and the matrix uses the same -r to tilt the crop.
  std::string source =
      absl::StrCat(ReadLandmark(run, "left_landmark", "$left_rotation_idx$", true),
                   ReadLandmark(run, "right_landmark", "$right_rotation_idx$", true), R"(
  highp float diff_x = right_landmark.x - left_landmark.x;
  highp float diff_y = right_landmark.y - left_landmark.y;
  highp float rotation = diff_x != 0.0 && diff_y != 0.0 ? atan(diff_y, diff_x) : 0.0;
  highp float r = $target_rotation_radians$ - rotation;
)",
                   Bounds(run, "$subset_idxs$", "$subset_idxs_size$", "r", true), R"(
  highp float crop_width = max_value.x - min_value.x;
  highp float crop_height = max_value.y - min_value.y;
  highp vec2 c = (max_value + min_value) / 2.0;
  highp vec2 crop = vec2(cos(-r) * c.x - sin(-r) * c.y, sin(-r) * c.x + cos(-r) * c.y);
  highp float wo = $output_width$;
  highp float ho = $output_height$;
  highp mat3 matrix = )",
                   Translation("crop.x", "crop.y"), " * ", Rotation("-r"), " * ",
                   Scaling("$scale_x$ * crop_width / wo", "$scale_y$ * crop_height / ho"), " * ",
                   Translation("-wo / 2.0", "-ho / 2.0"), ";\n", kWriteAffineMatrix);
  *code = SingleInvocationCode(std::move(parameters), std::move(source));
  return absl::OkStatus();
}

class LandmarksToTransformMatrix : public NodeShader {
 public:
  absl::Status GenerateCode(const GenerationContext& ctx, GeneratedCode* code) const final {
    // The pointer form of any_cast returns null on another type instead of throwing, which lets
    // the two versions be tried in turn. Version 1 takes the channel count from the first input,
    // so that shape must be present.
    if (const auto* v1 = std::any_cast<LandmarksToTransformMatrixV1Attributes>(&ctx.op_attr)) {
      return GenerateV1(*v1, Run(static_cast<int>(ctx.input_shapes[0][3])), code);
    }
    if (const auto* v2 = std::any_cast<LandmarksToTransformMatrixV2Attributes>(&ctx.op_attr)) {
      return GenerateV2(*v2, ctx, code);
    }
    // Reached when the attributes belong to neither version, with `code` still untouched.
    return util::InvalidArgumentError("Incorrect attributes' type.");
  }
};

}  // namespace

std::unique_ptr<NodeShader> NewLandmarksToTransformMatrixShader() {
  return std::make_unique<LandmarksToTransformMatrix>();
}

}  // namespace gl
}  // namespace gpu
}  // namespace tflite
