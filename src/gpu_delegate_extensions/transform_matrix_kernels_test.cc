// The matrix operators on the OpenGL and OpenCL delegates, against double-precision references.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gpu_delegate_extensions/testing/gpu_delegates.h"
#include "gtest/gtest.h"

namespace test {
namespace {

constexpr Gpu kGpus[] = {Gpu::kOpenGl, Gpu::kOpenCl};
const Shape kMatrixShape = {1, 1, 4, 4};

// A 2-D affine map [[a, b, tx], [c, d, ty]].
using Affine = std::array<double, 6>;

// Lays the map out as a row-major 4x4 matrix that leaves z alone: the third row and column are
// those of the identity, and tx and ty land at indices 3 and 7.
std::vector<double> FourRowForm(const Affine& m) {
  return {m[0], m[1], 0, m[2], m[3], m[4], 0, m[5], 0, 0, 1, 0, 0, 0, 0, 1};
}

// The product applies `r` first and `l` second. Multiply(Translation(5, 0), Scaling(2, 2)) sends x
// = 1 to 2 * 1 + 5 = 7.
Affine Multiply(const Affine& l, const Affine& r) {
  return {l[0] * r[0] + l[1] * r[3], l[0] * r[1] + l[1] * r[4], l[0] * r[2] + l[1] * r[5] + l[2],
          l[3] * r[0] + l[4] * r[3], l[3] * r[1] + l[4] * r[4], l[3] * r[2] + l[4] * r[5] + l[5]};
}
Affine Translation(double u, double v) { return {1, 0, u, 0, 1, v}; }
Affine Rotation(double a) { return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0}; }
Affine Scaling(double u, double v) { return {u, 0, 0, 0, v, 0}; }

// One custom operator from a runtime input to a transform matrix.
ModelBytes MatrixModel(const std::string& code, int version, const Shape& input,
                       std::vector<uint8_t> options) {
  ModelBuilder builder;
  builder.AddCustomOperator(code, {builder.AddInput(input)}, {builder.AddOutput(kMatrixShape)},
                            std::move(options), version);
  return builder.Build();
}

// Runs the model at full precision on each GPU and compares the one output with `expected`. The
// default list covers both delegates; callers narrow it for operators or options that just one of
// them takes.
void ExpectMatrix(const ModelBytes& model, const std::vector<float>& input, const Affine& expected,
                  const std::vector<Gpu>& gpus = {kGpus[0], kGpus[1]}) {
  for (const Gpu gpu : gpus) {
    SCOPED_TRACE(GpuName(gpu));
    const Tensors outputs = RunOnGpu(model, gpu, {input});
    // RunOnGpu returns no tensors after a refusal, so this guards the index below. A failed ASSERT
    // leaves the whole helper, and the remaining GPUs are then not tried.
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_LT(RelativeError(outputs[0], FourRowForm(expected)), 1e-4);
  }
}

// Two opposite corners in the order of the operator's four inputs. x1 may be smaller than x0,
// which yields a negative scale.
struct Box {
  double x0, y0, x1, y1;
};

TEST(RoIToTransformMatrixTest, MapsTheOutputOntoTheBox) {
  struct Case {
    Box box;
    int height, width;
  };
  const Case kCases[] = {
      {{0.1, 0.2, 0.5, 0.6}, 4, 4},
      {{10, 20, 74, 44}, 24, 32},
      {{50, 5, 10, 45}, 7, 3},  // Mirrored in x.
  };
  for (const Case& c : kCases) {
    const std::vector<float> box = {float(c.box.x0), float(c.box.y0), float(c.box.x1),
                                    float(c.box.y1)};
    // The scale is box size over output size and the translation is the first corner. In the
    // second case that is 64 / 32 = 2 in x and 24 / 24 = 1 in y, so output (0, 0) maps to (10, 20)
    // and (32, 24) maps to (74, 44).
    const Affine expected = {(c.box.x1 - c.box.x0) / c.width,  0,       c.box.x0, 0,
                             (c.box.y1 - c.box.y0) / c.height, c.box.y0};
    {
      SCOPED_TRACE("version 1");
      ExpectMatrix(MatrixModel("RoIToTransformMatrix", 1, {1, 1, 1, 4}, Options([&](auto& fbb) {
                                 fbb.TypedVector("output_size", [&] {
                                   fbb.Int(c.height);
                                   fbb.Int(c.width);
                                 });
                               })),
                   box, expected);
    }
    {
      // Version 2 takes the same size as two separate integers where version 1 takes one vector,
      // height first. The matrix must not differ.
      SCOPED_TRACE("version 2");
      ExpectMatrix(MatrixModel("RoIToTransformMatrix", 2, {1, 1, 1, 4}, Options([&](auto& fbb) {
                                 fbb.Int("output_height", c.height);
                                 fbb.Int("output_width", c.width);
                               })),
                   box, expected);
    }
  }
}

TEST(AlignmentPointsToTransformMatrixTest, ScalesAndTurnsByTheSecondPoint) {
  struct Case {
    std::array<float, 4> points;  // Centre, then the second point.
    int height, width;
    float target_rotation, scale_x, scale_y, shift_x, shift_y;
  };
  const Case kCases[] = {
      {{50, 50, 60, 50}, 64, 64, 0, 1, 1, 0, 0},
      {{50, 50, 50, 40}, 64, 64, 0, 1, 1, 0, 0},
      {{30, 70, 12, 51}, 48, 80, 0.4f, 1.5f, 0.75f, 3, -7},
      {{20, 20, 20, 20}, 1, 1, 0.25f, 1, 1, 0, 0},  // Equal points: no scale.
  };
  for (const Case& c : kCases) {
    const auto& [cx, cy, px, py] = c.points;
    const double dx = px - cx, dy = py - cy;
    // The angle from the centre to the second point, less the target. The second case points along
    // negative y, so it turns by -pi/2. Equal points have no direction and count as angle 0.
    const double rotation = (dx == 0 && dy == 0 ? 0 : std::atan2(dy, dx)) - c.target_rotation;
    // The second point lies half a side away from the centre: the first case has a distance of 10,
    // hence a size of 20 and a scale of 20 / 64 = 0.3125.
    const double size = 2 * std::hypot(dx, dy);
    // Read from right to left: move the output's centre to the origin, with the shift in output
    // pixels, then scale, turn, and move to the centre point. In the first case output (32, 32)
    // maps to (50, 50), and (0, 0) maps to 50 - 32 * 0.3125 = 40 on both axes.
    const Affine expected =
        Multiply(Multiply(Translation(cx, cy), Rotation(rotation)),
                 Multiply(Scaling(size / c.width * c.scale_x, size / c.height * c.scale_y),
                          Translation(-c.width / 2.0 + c.shift_x, -c.height / 2.0 + c.shift_y)));
    const ModelBytes model =
        MatrixModel("AlignmentPointsToTransformMatrix", 1, {1, 1, 1, 4}, Options([&](auto& fbb) {
                      fbb.TypedVector("output_size_hw", [&] {
                        fbb.Int(c.height);
                        fbb.Int(c.width);
                      });
                      fbb.Float("target_rotation", c.target_rotation);
                      fbb.Float("scale_x", c.scale_x);
                      fbb.Float("scale_y", c.scale_y);
                      fbb.Float("shift_x", c.shift_x);
                      fbb.Float("shift_y", c.shift_y);
                    }));
    // Restricted to OpenGL because the OpenCL delegate does not take this operator, as
    // RefuseWhatTheyCannotCompute expects.
    ExpectMatrix(model, {c.points.begin(), c.points.end()}, expected, {Gpu::kOpenGl});
  }
}

// Landmarks of three values each. Indices 0 to 3 start at every offset within a slice of four.
const std::vector<float> kLandmarks = {
    10, 20, 5,   //
    30, 24, -2,  //
    21, 41, 0,   //
    14, 33, 8,   //
    27, 45, 1,   //
    40, 20, 3,   //
    18, 12, 7,
};

// `dimensions` is the stride between landmarks, and only the first two values of each are used:
// index 2 of kLandmarks gives (21, 41). The index is not clamped, so callers must pass one that
// exists.
std::array<double, 2> LandmarkAt(const std::vector<float>& landmarks, int index,
                                 double multiplier = 1, int dimensions = 3) {
  return {landmarks[dimensions * index] * multiplier,
          landmarks[dimensions * index + 1] * multiplier};
}

// Turns a point about the origin in the same sense as Rotation(angle), so a turn by the negated
// angle undoes it.
std::array<double, 2> Rotated(const std::array<double, 2>& p, double angle) {
  return {std::cos(angle) * p[0] - std::sin(angle) * p[1],
          std::sin(angle) * p[0] + std::cos(angle) * p[1]};
}

// The bounds, lowest then highest, of the named landmarks turned by `angle`.
std::array<double, 4> Bounds(const std::vector<float>& landmarks,
                             const std::vector<std::array<int, 2>>& pairs, double angle,
                             double multiplier = 1, int dimensions = 3) {
  // Starts inverted so that the first landmark replaces all four bounds. This holds only for
  // coordinates within 1e5 of zero, and an empty list would return the inverted bounds.
  std::array<double, 4> bounds = {1e5, 1e5, -1e5, -1e5};
  for (const auto& pair : pairs) {
    for (const int index : pair) {
      const auto q = Rotated(LandmarkAt(landmarks, index, multiplier, dimensions), angle);
      bounds = {std::min(bounds[0], q[0]), std::min(bounds[1], q[1]), std::max(bounds[2], q[0]),
                std::max(bounds[3], q[1])};
    }
  }
  return bounds;
}

struct LandmarksCase {
  int left, right;
  // The indices of `subset` taken two at a time for the reference, with an odd last one paired
  // with itself: {0, 1, 2} becomes {0, 1}, {2, 2}. The repeat does not change the bounds. Both
  // fields must name the same landmarks, or the reference measures another box than the kernel.
  std::vector<std::array<int, 2>> pairs;
  std::vector<int> subset;  // As the option lists it.
};

const LandmarksCase kLandmarksCases[] = {
    {0, 1, {{0, 1}, {2, 2}}, {0, 1, 2}},
    {1, 3, {{0, 1}, {2, 3}, {6, 6}}, {0, 1, 2, 3, 6}},
    {4, 2, {{5, 4}, {3, 1}}, {5, 4, 3, 1}},
    {0, 5, {{0, 5}, {3, 4}}, {0, 5, 3, 4}},  // On one row: version 2 does not turn.
};

void AddSubset(flexbuffers::Builder& fbb, const char* key, const std::vector<int>& subset) {
  fbb.TypedVector(key, [&] {
    for (const int index : subset) fbb.Int(index);
  });
}

Affine LandmarksV1Reference(const std::vector<float>& landmarks, int dimensions,
                            const LandmarksCase& c, double range, double multiplier,
                            const std::array<double, 4>& input_output_wh) {
  // Widths come first here, while the model's options list heights first: {120, 90, 48, 32}
  // matches an input_hw of 90, 120 and an output_hw of 32, 48.
  const auto [wi, hi, wo, ho] = input_output_wh;
  const auto l = LandmarkAt(landmarks, c.left, 1, dimensions);
  const auto r = LandmarkAt(landmarks, c.right, 1, dimensions);
  // Turning by alpha makes the line from the left to the right landmark horizontal. For landmarks
  // 0 and 1, (10, 20) and (30, 24), alpha is -atan2(4, 20), about -0.197.
  const double alpha = -std::atan2(r[1] - l[1], r[0] - l[0]);
  const auto b = Bounds(landmarks, c.pairs, alpha, 1, dimensions);
  // The box is measured in the turned frame, so its centre has to be turned back before it can
  // serve as a position among the landmarks.
  const auto m = Rotated({(b[0] + b[2]) / 2, (b[1] + b[3]) / 2}, -alpha);
  Affine rotation = Rotation(-alpha);
  // Rescales the centre from 0..range to -1..1. With a range of 50, a coordinate of 25 becomes 0
  // and 50 becomes 1.
  rotation[2] = m[0] / range * 2 - 1;
  rotation[5] = m[1] / range * 2 - 1;
  // Relative coordinates span 2 units, so a box 20 wide with multiplier 1.25 and range 50 gets a
  // scale of 0.5 and covers -0.5..0.5, which is 25 of the 50 landmark units.
  const Affine scale =
      Scaling((b[2] - b[0]) * multiplier / range, (b[3] - b[1]) * multiplier / range);
  // Pixel centres at both ends map exactly to -1 and 1: for an output width of 48, pixel 47 gives
  // 2 / 47 * 47 - 1 = 1. to_absolute does the reverse for the input, where 1 becomes 119 for a
  // width of 120.
  const Affine to_relative = {2 / (wo - 1), 0, -1, 0, 2 / (ho - 1), -1};
  const Affine to_absolute = {(wi - 1) / 2, 0, (wi - 1) / 2, 0, (hi - 1) / 2, (hi - 1) / 2};
  return Multiply(Multiply(to_absolute, rotation), Multiply(scale, to_relative));
}

// The range, multiplier and sizes fixed here are passed again by hand to LandmarksV1Reference in
// the tests, so a change has to be made in both places.
ModelBytes LandmarksV1Model(const LandmarksCase& c, int dimensions, int channels) {
  return MatrixModel("Landmarks2TransformMatrix", 1, {1, 1, 1, channels}, Options([&](auto& fbb) {
                       fbb.Int("dimensions", dimensions);
                       fbb.Int("landmarks_range", 50);
                       fbb.Float("bbox_size_multiplier", 1.25f);
                       fbb.Int("left_rotation_idx", c.left);
                       fbb.Int("right_rotation_idx", c.right);
                       fbb.TypedVector("input_hw", [&] {
                         fbb.Int(90);
                         fbb.Int(120);
                       });
                       fbb.TypedVector("output_hw", [&] {
                         fbb.Int(32);
                         fbb.Int(48);
                       });
                       AddSubset(fbb, "subset", c.subset);
                     }));
}

TEST(LandmarksToTransformMatrixTest, Version1EqualsTheReference) {
  for (const LandmarksCase& c : kLandmarksCases) {
    // Tags a failure with both rotation indices as two digits, so the case {4, 2} shows as 42.
    // This relies on single-digit indices.
    SCOPED_TRACE(c.left * 10 + c.right);
    ExpectMatrix(LandmarksV1Model(c, 3, kLandmarks.size()), kLandmarks,
                 LandmarksV1Reference(kLandmarks, 3, c, 50, 1.25, {120, 90, 48, 32}));
  }
}

// Only OpenCL takes landmarks of two values.
TEST(LandmarksToTransformMatrixTest, Version1OnOpenClTakesTwoDimensions) {
  std::vector<float> flat;
  // Drops every third value, which turns the 21 values into 14 while the landmarks keep their
  // indices, so the same cases apply.
  for (size_t k = 0; k < kLandmarks.size(); k += 3) {
    flat.insert(flat.end(), {kLandmarks[k], kLandmarks[k + 1]});
  }
  for (const LandmarksCase& c : kLandmarksCases) {
    SCOPED_TRACE(c.left * 10 + c.right);
    ExpectMatrix(LandmarksV1Model(c, 2, flat.size()), flat,
                 LandmarksV1Reference(flat, 2, c, 50, 1.25, {120, 90, 48, 32}), {Gpu::kOpenCl});
  }
}

struct V2Options {
  float target_rotation, scale_x, scale_y;
  int height, width;
};

// `multiplier` scales the landmarks before anything is measured, for a model that multiplies them
// ahead of the operator.
Affine LandmarksV2Reference(const std::vector<float>& landmarks, const LandmarksCase& c,
                            const V2Options& o, double multiplier = 1) {
  const auto l = LandmarkAt(landmarks, c.left, multiplier);
  const auto r = LandmarkAt(landmarks, c.right, multiplier);
  const double dx = r[0] - l[0], dy = r[1] - l[1];
  // The landmarks' angle counts only if they differ in both x and y. On a shared row or column it
  // is taken as 0 and the target alone remains, so the last case with a target of 0.7 turns by
  // 0.7. Version 1 makes no such exception.
  const double t = o.target_rotation - (dx != 0 && dy != 0 ? std::atan2(dy, dx) : 0);
  const auto b = Bounds(landmarks, c.pairs, t, multiplier);
  const auto crop = Rotated({(b[0] + b[2]) / 2, (b[1] + b[3]) / 2}, -t);
  // From right to left: centre the output on the origin, scale it to the box, undo the turn by t,
  // and move it to the box's centre. The output's centre therefore always lands on `crop`.
  return Multiply(
      Multiply(Translation(crop[0], crop[1]), Rotation(-t)),
      Multiply(Scaling(o.scale_x * (b[2] - b[0]) / o.width, o.scale_y * (b[3] - b[1]) / o.height),
               Translation(-o.width / 2.0, -o.height / 2.0)));
}

std::vector<uint8_t> LandmarksV2Options(const LandmarksCase& c, const V2Options& o) {
  return Options([&](auto& fbb) {
    fbb.Int("left_rotation_idx", c.left);
    fbb.Int("right_rotation_idx", c.right);
    fbb.Float("target_rotation_radians", o.target_rotation);
    fbb.Int("output_height", o.height);
    fbb.Int("output_width", o.width);
    fbb.Float("scale_x", o.scale_x);
    fbb.Float("scale_y", o.scale_y);
    AddSubset(fbb, "subset_idxs", c.subset);
  });
}

ModelBytes LandmarksV2Model(const LandmarksCase& c, const V2Options& o, int channels) {
  return MatrixModel("Landmarks2TransformMatrixV2", 2, {1, 1, 1, channels},
                     LandmarksV2Options(c, o));
}

TEST(LandmarksToTransformMatrixTest, Version2EqualsTheReference) {
  // The second set has a target rotation, unequal scales and an output that is not square, so
  // swapping x with y or height with width changes the expected matrix.
  const V2Options kOptions[] = {{0, 1, 1, 64, 64}, {0.7f, 1.5f, 0.8f, 40, 72}};
  for (const LandmarksCase& c : kLandmarksCases) {
    for (const V2Options& o : kOptions) {
      SCOPED_TRACE(c.left * 10 + c.right);
      ExpectMatrix(LandmarksV2Model(c, o, kLandmarks.size()), kLandmarks,
                   LandmarksV2Reference(kLandmarks, c, o));
    }
  }
}

// Checks a property instead of a reference: the box is measured in a frame that follows the
// landmarks, so turning them by an angle must multiply the matrix by that rotation from the left.
// It needs a pair that differs in both x and y before and after the turn, since version 2 ignores
// the angle otherwise.
TEST(LandmarksToTransformMatrixTest, Version2TurnsWithTheLandmarks) {
  const LandmarksCase& c = kLandmarksCases[1];
  const V2Options o = {0.3f, 1.2f, 0.9f, 48, 64};
  const ModelBytes model = LandmarksV2Model(c, o, kLandmarks.size());
  constexpr double kAngle = 0.6;
  std::vector<float> turned = kLandmarks;
  for (size_t k = 0; k < turned.size(); k += 3) {
    const auto q = Rotated({kLandmarks[k], kLandmarks[k + 1]}, kAngle);
    turned[k] = q[0];
    turned[k + 1] = q[1];
  }
  for (const Gpu gpu : kGpus) {
    SCOPED_TRACE(GpuName(gpu));
    const Tensors original = RunOnGpu(model, gpu, {kLandmarks});
    const Tensors rotated = RunOnGpu(model, gpu, {turned});
    ASSERT_EQ(original.size(), 1u);
    ASSERT_EQ(rotated.size(), 1u);
    const std::vector<float>& m = original[0];
    // Picks the six affine entries back out of the row-major 4x4 output, the reverse of
    // FourRowForm, so that the GPU's own first result becomes the basis of the expectation.
    const Affine expected = Multiply(Rotation(kAngle), {m[0], m[1], m[3], m[4], m[5], m[7]});
    EXPECT_LT(RelativeError(rotated[0], FourRowForm(expected)), 1e-4);
  }
}

TEST(LandmarksToTransformMatrixTest, IndicesOutsideTheLandmarksReadTheEdge) {
  // Landmark 99 reads as the last one, -5 as the first.
  const LandmarksCase outside = {-5, 99, {{99, 0}}, {99, 0}};
  // The reference does not clamp indices, so the clamped ones are spelled out here: there are
  // seven landmarks, hence 99 becomes 6 and -5 becomes 0.
  const LandmarksCase edge = {0, 6, {{6, 0}}, {6, 0}};
  const V2Options o = {0, 1, 1, 32, 32};
  ExpectMatrix(LandmarksV2Model(outside, o, kLandmarks.size()), kLandmarks,
               LandmarksV2Reference(kLandmarks, edge, o));
}

// reshape -> multiplication by 2 -> landmarks to matrix, where the product is also a model output.
TEST(LandmarksToTransformMatrixTest, FoldedMultiplicationKeepsItsOtherOutput) {
  const LandmarksCase& c = kLandmarksCases[1];
  const V2Options o = {0.5f, 1, 1.25f, 40, 56};
  const Shape flat = {1, 1, 1, static_cast<int>(kLandmarks.size())};
  ModelBuilder builder;
  const int input = builder.AddInput(flat);
  const int reshaped = builder.AddTensor(flat);
  tflite::ReshapeOptionsT reshape;
  reshape.new_shape = flat;
  builder.AddOperator(tflite::BuiltinOperator_RESHAPE, {input, builder.AddInts({4}, flat)},
                      {reshaped}, reshape);
  // Declared as a model output and also fed to the custom operator. Folding the factor into that
  // operator must therefore not remove the tensor, which still has to be written.
  const int doubled = builder.AddOutput(flat);
  builder.AddOperator(tflite::BuiltinOperator_MUL, {reshaped, builder.AddFloats({1}, {2})},
                      {doubled}, tflite::MulOptionsT());
  builder.AddCustomOperator("Landmarks2TransformMatrixV2", {doubled},
                            {builder.AddOutput(kMatrixShape)}, LandmarksV2Options(c, o), 2);
  const ModelBytes model = builder.Build();
  const std::vector<double> twice(kLandmarks.begin(), kLandmarks.end());
  for (const Gpu gpu : kGpus) {
    SCOPED_TRACE(GpuName(gpu));
    const Tensors outputs = RunOnGpu(model, gpu, {kLandmarks});
    ASSERT_EQ(outputs.size(), 2u);
    std::vector<double> expected_doubled;
    expected_doubled.reserve(twice.size());
    for (const double value : twice) expected_doubled.push_back(2 * value);
    // Outputs follow the order of the AddOutput calls, the product first. Doubling a float is
    // exact, which allows a much tighter bound than for the matrix.
    EXPECT_LT(RelativeError(outputs[0], expected_doubled), 1e-6);
    // The reference gets the original landmarks and a multiplier of 2. A kernel that lost the
    // folded factor would return a box of half the size at half the position.
    EXPECT_LT(RelativeError(outputs[1], FourRowForm(LandmarksV2Reference(kLandmarks, c, o, 2))),
              1e-4);
  }
}

TEST(CustomKernelsTest, RefuseWhatTheyCannotCompute) {
  struct Case {
    const char* name;
    ModelBytes model;
    bool on_opengl, on_opencl;  // Whether each takes it.
  };
  // Writes the size under both keys, because the region operator is given output_size and the
  // alignment operator output_size_hw. One helper then serves both.
  const auto output_size = [](int h, int w) {
    return Options([&](auto& fbb) {
      fbb.TypedVector("output_size", [&] {
        fbb.Int(h);
        fbb.Int(w);
      });
      fbb.TypedVector("output_size_hw", [&] {
        fbb.Int(h);
        fbb.Int(w);
      });
    });
  };
  // Twelve channels divide evenly by 2, 3 and 4, so these cases differ only in the values per
  // landmark and not in whether the landmarks fill the tensor.
  const auto landmarks_v1 = [](int dimensions) {
    return LandmarksV1Model(kLandmarksCases[0], dimensions, 12);
  };
  const auto transform_landmarks = [](int dimensions) {
    ModelBuilder builder;
    builder.AddCustomOperator("TransformLandmarks",
                              {builder.AddInput({1, 1, 1, 12}), builder.AddInput(kMatrixShape)},
                              {builder.AddOutput({1, 1, 1, 12})},
                              Options([&](auto& fbb) { fbb.Int("dimensions", dimensions); }));
    return builder.Build();
  };
  // The 4 by 4 alignment row is the control for the one with height 0: OpenGL takes the first, so
  // the size is what makes it refuse the second. Ten channels hold three landmarks of three values
  // and one value over, which only OpenCL is expected to accept.
  const Case kCases[] = {
      {"alignment",
       MatrixModel("AlignmentPointsToTransformMatrix", 1, {1, 1, 1, 4}, output_size(4, 4)), true,
       false},
      {"alignment to nothing",
       MatrixModel("AlignmentPointsToTransformMatrix", 1, {1, 1, 1, 4}, output_size(0, 4)), false,
       false},
      {"region to nothing", MatrixModel("RoIToTransformMatrix", 1, {1, 1, 1, 4}, output_size(4, 0)),
       false, true},
      {"landmarks of 4 values", landmarks_v1(4), false, false},
      {"landmarks of 2 values", landmarks_v1(2), false, true},
      {"landmarks of 3 values", landmarks_v1(3), true, true},
      {"version 2 over 10 channels", LandmarksV2Model(kLandmarksCases[0], {0, 1, 1, 8, 8}, 10),
       false, true},
      {"transformed landmarks of 4 values", transform_landmarks(4), false, false},
      {"transformed landmarks of 2 values", transform_landmarks(2), true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so a mismatch on one delegate still lets the other and the later
    // cases be checked.
    EXPECT_EQ(TakesWholeModel(c.model, Gpu::kOpenGl), c.on_opengl);
    EXPECT_EQ(TakesWholeModel(c.model, Gpu::kOpenCl), c.on_opencl);
  }
}

}  // namespace
}  // namespace test
