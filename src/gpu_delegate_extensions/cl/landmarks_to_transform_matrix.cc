/*
 * Generates kernels that turn a list of landmarks into the affine matrix of a rotated crop around
 * them, one matrix per batch item. Both versions take an angle from two chosen landmarks, bound a
 * subset of landmarks in a rotated frame, and multiply four maps that take an output pixel back to
 * the source. The host code registers arguments and buffers under the names that the generated
 * text uses, so the two must change together. The selector picks the version by the type held in
 * the node's attributes.
 */
#include <any>
#include <cstring>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "gpu_delegate_extensions/cl/custom_tasks.h"
#include "gpu_delegate_extensions/cl/kernel_code.h"
#include "util/status.h"

namespace tflite {
namespace gpu {
namespace {

// Appends the lines that load the x and y of landmark `index` into the float2 `name`, from a run of
// landmarks of `dimensions` values at position (0, 0). An index outside the run reads the landmark
// at its nearer end. Landmarks have 2 or 3 values.
void ReadLandmark(int dimensions, bool multiplied, const std::string& name,
                  const std::string& index, std::string* c) {
  // The result is declared outside the braces and the helper variables inside, so several reads
  // can follow each other in one kernel without name clashes.
  absl::StrAppend(c, "  float2 ", name, " = INIT_FLOAT2(0.0f);\n  {\n");
  // With 12 channels and 3 values per landmark, last is 3, so index 9 reads landmark 3 at start =
  // 9. The max keeps the clamp range valid when there are fewer channels than one landmark needs.
  absl::StrAppend(c, "    int last = max(args.src_tensor.Channels() / ", dimensions, " - 1, 0);\n",
                  "    int start = clamp(", index, ", 0, last) * ", dimensions, ";\n");
  absl::StrAppend(c, R"(    int ZC = start / 4;
    float4 t = args.src_tensor.Read<float>(0, 0, ZC);
)");
  // A start that is a multiple of 2 falls on component 0 or 2, so the pair never spans two slices.
  if (dimensions == 2) {
    absl::StrAppend(c, "    ", name, " = start % 4 == 0 ? t.xy : t.zw;\n");
  } else {
    // With three values the pair can begin at any component: start = 9 takes t.yz of slice 2, and
    // start = 3 takes t.w of slice 0 and then x of slice 1.
    absl::StrAppend(c, absl::StrReplaceAll(R"(    int rem = start % 4;
    if (rem == 0) {
      NAME = t.xy;
    } else if (rem == 1) {
      NAME = t.yz;
    } else if (rem == 2) {
      NAME = t.zw;
    } else {
      NAME.x = t.w;
      if (ZC + 1 < args.src_tensor.Slices()) NAME.y = args.src_tensor.Read<float>(0, 0, ZC + 1).x;
    }
)",
                                           {{"NAME", name}}));
  }
  // Needs a float argument named multiplier, which V2 registers and V1 does not.
  if (multiplied) absl::StrAppend(c, "    ", name, " *= args.multiplier;\n");
  absl::StrAppend(c, "  }\n");
}

// Appends the bounds `max_value` and `min_value` of the subset's landmarks rotated by `angle`.
void AppendBounds(int dimensions, bool multiplied, const std::string& pairs,
                  const std::string& angle, std::string* c) {
  // The bounds start inverted so that the first landmark replaces both, which holds for
  // coordinates within 100000 of zero.
  absl::StrAppend(c, R"(  float2 max_value = INIT_FLOAT2v2(-100000.0f, -100000.0f);
  float2 min_value = INIT_FLOAT2v2(100000.0f, 100000.0f);
  for (int i = 0; i < args.)",
                  pairs, "_size; i++) {\n    int2 pair = args.", pairs, ".Read(i);\n");
  ReadLandmark(dimensions, multiplied, "p0", "pair.x", c);
  ReadLandmark(dimensions, multiplied, "p1", "pair.y", c);
  absl::StrAppend(
      c, absl::StrReplaceAll(R"(    float2 r0 = INIT_FLOAT2v2(cos(ANGLE) * p0.x - sin(ANGLE) * p0.y,
                              sin(ANGLE) * p0.x + cos(ANGLE) * p0.y);
    float2 r1 = INIT_FLOAT2v2(cos(ANGLE) * p1.x - sin(ANGLE) * p1.y,
                              sin(ANGLE) * p1.x + cos(ANGLE) * p1.y);
    max_value = max(max_value, max(r0, r1));
    min_value = min(min_value, min(r0, r1));
  }
)",
                             {{"ANGLE", angle}}));
}

// The pairs as a buffer of int2. A buffer cannot be empty, so an empty list is given one unused
// pair.
void AddPairs(const std::string& name, const std::vector<int2>& pairs, GPUOperation* op) {
  BufferDescriptor desc;
  desc.element_type = DataType::INT32;
  desc.element_size = 2;
  desc.memory_type = MemoryType::GLOBAL;
  std::vector<int32_t> values = {0, 0};
  // The filler is dropped when there are real pairs; three pairs give 6 integers, or 24 bytes.
  if (!pairs.empty()) values.clear();
  for (const int2& pair : pairs) values.insert(values.end(), {pair.x, pair.y});
  desc.size = values.size() * sizeof(int32_t);
  desc.data.resize(desc.size);
  std::memcpy(desc.data.data(), values.data(), desc.size);
  // Counts the real pairs, so it is 0 for an empty list and the kernel loop never reads the
  // filler.
  op->args_.AddInt(name + "_size", pairs.size());
  op->args_.AddObject(name, std::make_unique<BufferDescriptor>(std::move(desc)));
}

GPUOperation NewMatrixOperation(const OperationDef& definition) {
  GPUOperation op(definition);
  op.AddSrcTensor("src_tensor", definition.src_tensors[0]);
  op.AddDstTensor("dst_tensor", definition.dst_tensors[0]);
  op.work_group_size_ = int3(1, 1, 1);
  op.tensor_to_grid_ = TensorToGrid::kBToX_YIs1_ZIs1;
  return op;
}

}  // namespace

GPUOperation CreateLandmarksToTransformMatrixV1(
    const OperationDef& definition, const LandmarksToTransformMatrixV1Attributes& attr) {
  GPUOperation op = NewMatrixOperation(definition);
  op.args_.AddFloat("l_range", static_cast<float>(attr.landmarks_range));
  op.args_.AddFloat("bbox_size_multiplier", attr.bbox_size_multiplier);
  op.args_.AddInt("rotations_idx_x", attr.left_rotation_idx);
  op.args_.AddInt("rotations_idx_y", attr.right_rotation_idx);
  op.args_.AddFloat("input_size_x", static_cast<float>(attr.input_hw.w));
  op.args_.AddFloat("input_size_y", static_cast<float>(attr.input_hw.h));
  op.args_.AddFloat("output_size_x", static_cast<float>(attr.output_hw.w));
  op.args_.AddFloat("output_size_y", static_cast<float>(attr.output_hw.h));
  AddPairs("subset", attr.subset, &op);

  std::string c = std::string(kAffineMacros) + BatchItemKernelStart(definition);
  ReadLandmark(attr.dimensions, false, "l_pt", "args.rotations_idx_x", &c);
  ReadLandmark(attr.dimensions, false, "r_pt", "args.rotations_idx_y", &c);
  // Rotating by alpha levels the line from l_pt to r_pt: for (0, 0) and (1, 1) alpha is -pi/4 and
  // the second point lands on about (1.41, 0).
  c += "  float alpha = -atan2(r_pt.y - l_pt.y, r_pt.x - l_pt.x);\n";
  AppendBounds(attr.dimensions, false, "subset", "alpha", &c);
  // The product applies right to left to an output pixel: to_relative maps 0 .. wo - 1 to -1 .. 1,
  // scale fits that to the box, rotation turns it back and moves it to the box's middle, and
  // to_absolute maps -1 .. 1 to 0 .. wi - 1. The middle was found in the rotated frame, hence its
  // turn by -alpha into m. With l_range = 256, m.x = 128 becomes 0, the center.
  c += R"(  float range = args.l_range;
  float2 size = (max_value - min_value) * args.bbox_size_multiplier;
  float2 middle = (max_value + min_value) * 0.5f;
  float2 m = INIT_FLOAT2v2(cos(-alpha) * middle.x - sin(-alpha) * middle.y,
                           sin(-alpha) * middle.x + cos(-alpha) * middle.y);
  float wi = args.input_size_x;
  float hi = args.input_size_y;
  float wo = args.output_size_x;
  float ho = args.output_size_y;
  MATRIX(to_absolute, (wi - 1.0f) / 2.0f, 0.0f, (wi - 1.0f) / 2.0f,
                      0.0f, (hi - 1.0f) / 2.0f, (hi - 1.0f) / 2.0f);
  MATRIX(rotation, cos(-alpha), -sin(-alpha), m.x / range * 2.0f - 1.0f,
                   sin(-alpha), cos(-alpha), m.y / range * 2.0f - 1.0f);
  MATRIX(scale, size.x / range, 0.0f, 0.0f, 0.0f, size.y / range, 0.0f);
  MATRIX(to_relative, 2.0f / (wo - 1.0f), 0.0f, -1.0f, 0.0f, 2.0f / (ho - 1.0f), -1.0f);
  PRODUCT(absolute_rotation, to_absolute, rotation);
  PRODUCT(absolute_rotation_scale, absolute_rotation, scale);
  PRODUCT(matrix, absolute_rotation_scale, to_relative);
)";
  // This text reads matrix0 to matrix2, so the last product above has to be named matrix.
  c += kWriteMatrix;
  c += "}\n";
  op.code_ = std::move(c);
  return op;
}

GPUOperation CreateLandmarksToTransformMatrixV2(
    const OperationDef& definition, const LandmarksToTransformMatrixV2Attributes& attr) {
  GPUOperation op = NewMatrixOperation(definition);
  op.args_.AddInt("left_rotation_idx", attr.left_rotation_idx);
  op.args_.AddInt("right_rotation_idx", attr.right_rotation_idx);
  op.args_.AddFloat("target_rotation_radians", attr.target_rotation_radians);
  op.args_.AddFloat("output_height", static_cast<float>(attr.output_height));
  op.args_.AddFloat("output_width", static_cast<float>(attr.output_width));
  op.args_.AddFloat("scale_x", attr.scale_x);
  op.args_.AddFloat("scale_y", attr.scale_y);
  op.args_.AddFloat("multiplier", attr.multiplier);
  AddPairs("subset_idxs", attr.subset_idxs, &op);

  std::string c = std::string(kAffineMacros) + BatchItemKernelStart(definition);
  c += "  // only 3 dimensional landmarks\n";
  ReadLandmark(3, true, "left_landmark", "args.left_rotation_idx", &c);
  ReadLandmark(3, true, "right_landmark", "args.right_rotation_idx", &c);
  // r is the turn from the measured angle to the target one: a target of 0 and a rotation of 0.3
  // give r = -0.3.
  c += R"(  float diff_x = right_landmark.x - left_landmark.x;
  float diff_y = right_landmark.y - left_landmark.y;
  float rotation = diff_x != 0.0f && diff_y != 0.0f ? atan2(diff_y, diff_x) : 0.0f;
  float r = args.target_rotation_radians - rotation;
)";
  AppendBounds(3, true, "subset_idxs", "r", &c);
  // Again right to left, but without the -1 .. 1 range: centering puts the output's middle at the
  // origin, scale maps output size to crop size, and the rest turns by -r and moves to the crop's
  // center. With wo = 100, crop_width = 50 and scale_x = 1, x = 100 goes to 50 and then to 25,
  // half the crop.
  c += R"(  float crop_width = max_value.x - min_value.x;
  float crop_height = max_value.y - min_value.y;
  float2 center = (max_value + min_value) * 0.5f;
  float crop_x = cos(-r) * center.x - sin(-r) * center.y;
  float crop_y = sin(-r) * center.x + cos(-r) * center.y;
  float wo = args.output_width;
  float ho = args.output_height;
  MATRIX(translation, 1.0f, 0.0f, crop_x, 0.0f, 1.0f, crop_y);
  MATRIX(rotation_back, cos(-r), -sin(-r), 0.0f, sin(-r), cos(-r), 0.0f);
  MATRIX(scale, args.scale_x * crop_width / wo, 0.0f, 0.0f,
                0.0f, args.scale_y * crop_height / ho, 0.0f);
  MATRIX(centering, 1.0f, 0.0f, -wo / 2.0f, 0.0f, 1.0f, -ho / 2.0f);
  PRODUCT(translation_rotation, translation, rotation_back);
  PRODUCT(translation_rotation_scale, translation_rotation, scale);
  PRODUCT(matrix, translation_rotation_scale, centering);
)";
  c += kWriteMatrix;
  c += "}\n";
  op.code_ = std::move(c);
  return op;
}

absl::Status SelectLandmarksToTransformMatrix(const OperationDef& op_def, const Node& node,
                                              OperationSlot* operation) {
  const std::any& attributes = node.operation.attributes;
  // The pointer form of any_cast returns null on a type mismatch instead of throwing, so the
  // versions can be tried in turn.
  if (const auto* v1 = std::any_cast<LandmarksToTransformMatrixV1Attributes>(&attributes)) {
    // ReadLandmark treats any dimension but 2 as 3, so other values have to be stopped before code
    // is generated.
    if (v1->dimensions != 2 && v1->dimensions != 3) {
      return util::InvalidArgumentError(
          "Landmarks To Transform Matrix operation supports only landmarks of 2 or 3 "
          "dimensions.");
    }
    *operation = std::make_unique<GPUOperation>(CreateLandmarksToTransformMatrixV1(op_def, *v1));
    return absl::OkStatus();
  }
  if (const auto* v2 = std::any_cast<LandmarksToTransformMatrixV2Attributes>(&attributes)) {
    *operation = std::make_unique<GPUOperation>(CreateLandmarksToTransformMatrixV2(op_def, *v2));
    return absl::OkStatus();
  }
  return util::InvalidArgumentError(
      "Landmarks To Transform Matrix operation supports only version 1 or 2.");
}

}  // namespace gpu
}  // namespace tflite
