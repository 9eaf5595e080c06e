// Warping, landmark transformation and keep-if-max on the OpenGL and OpenCL delegates, in float
// and half precision, against double-precision references.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gpu_delegate_extensions/testing/gpu_delegates.h"
#include "gtest/gtest.h"
#include "tensorflow/lite/delegates/gpu/common/types.h"

namespace test {
namespace {

// Each test builds a model with one custom operator, runs it on both backends in the precisions
// they offer, and compares the outputs with a plain C++ reference. The references take the same
// flat value vectors as the models, so both sides must agree on the layout: rows, then columns,
// then channels. Warping and landmarks are compared within a tolerance, while keep-if-max must
// match exactly. One warp test also compares the two backends with each other.
constexpr Gpu kGpus[] = {Gpu::kOpenGl, Gpu::kOpenCl};
// Matrix rows lie along the width and matrix columns along the channels, which is the order in
// which Matrix() lists its values.
const Shape kMatrixShape = {1, 1, 4, 4};

// Of values near 1, against the reference.
double Tolerance(Precision precision) { return precision == Precision::kFull ? 1e-4 : 1e-2; }

// Landmarks reach 64, where half precision steps by 2^-5: two such steps.
double LandmarkTolerance(Precision precision) {
  return precision == Precision::kFull ? 1e-4 : 0x1p-4;
}

// Converts to half and back, so the result carries the half rounding but can be compared with
// float outputs.
float RoundedToHalf(float value) { return static_cast<float>(tflite::gpu::half(value)); }

// The four-row form of [[a, b, tx], [c, d, ty]].
std::vector<float> Matrix(float a, float b, float tx, float c, float d, float ty) {
  // The translations land at indices 3 and 7, where the references below read them.
  return {a, b, 0, tx, c, d, 0, ty, 0, 0, 1, 0, 0, 0, 0, 1};
}

// An image of height h, width w and c channels, stored as TensorFlow Lite stores it.
struct Image {
  int h, w, c;
  std::vector<float> values;
  // Channels vary fastest: in an image 13 wide with 5 channels, y = 1, x = 2, channel 3 is at (13
  // + 2) * 5 + 3 = 78.
  float at(int y, int x, int channel) const { return values[(y * w + x) * c + channel]; }
};

// What warping gives at output pixel (x, y): the bilinear sample at the mapped position, where a
// corner outside the image counts as zero, and zero where the position lies outside.
double WarpedAt(const Image& image, const std::vector<float>& m, bool pixel_centers, int x, int y,
                int channel) {
  double px = x, py = y;
  // With a scale of 0.5, pixel 3 samples at 3.5 * 0.5 - 0.5 = 1.25 with pixel centres and at 1.5
  // without.
  if (pixel_centers) px += 0.5, py += 0.5;
  double sx = m[0] * px + m[1] * py + m[3];
  double sy = m[4] * px + m[5] * py + m[7];
  if (pixel_centers) sx -= 0.5, sy -= 0.5;
  // Rules out negative positions before the floor, so the corner lookup needs to check the upper
  // bounds only.
  if (sx < 0 || sy < 0 || sx > image.w - 1 || sy > image.h - 1) return 0;
  const int x1 = std::floor(sx), y1 = std::floor(sy);
  const auto corner = [&](int cx, int cy) -> double {
    return cx < image.w && cy < image.h ? image.at(cy, cx, channel) : 0;
  };
  // On the last column fx is 0, so the corner beyond it, taken as zero, has no effect.
  const double fx = sx - x1, fy = sy - y1;
  const double upper = (1 - fx) * corner(x1, y1) + fx * corner(x1 + 1, y1);
  const double lower = (1 - fx) * corner(x1, y1 + 1) + fx * corner(x1 + 1, y1 + 1);
  return fy * lower + (1 - fy) * upper;
}

// Builds a model that warps the image by a matrix given at run time. Version 1 takes the size as
// one vector, height first; version 2 takes two separate integers. The operator's name changes
// with the version too.
ModelBytes WarpModel(const Image& image, int version, int height, int width) {
  ModelBuilder builder;
  const int input = builder.AddInput({1, image.h, image.w, image.c});
  const int matrix = builder.AddInput(kMatrixShape);
  std::vector<uint8_t> options;
  if (version == 1) {
    options = Options([&](auto& fbb) {
      fbb.String("mode", "bilinear");
      fbb.TypedVector("output_size", [&] {
        fbb.Int(height);
        fbb.Int(width);
      });
    });
  } else {
    options = Options([&](auto& fbb) {
      fbb.Int("output_height", height);
      fbb.Int("output_width", width);
    });
  }
  // The declared output shape repeats the size in the options, and the channel count is the
  // image's.
  builder.AddCustomOperator(version == 1 ? "TransformTensor" : "TransformTensorBilinear",
                            {input, matrix}, {builder.AddOutput({1, height, width, image.c})},
                            std::move(options), version);
  return builder.Build();
}

struct WarpCase {
  const char* name;
  std::vector<float> matrix;
  int height, width;
};

// The image used with these is 8 high and 13 wide, so the 12 x 15 identity leaves zeros in rows 8
// to 11 and columns 13 and 14. In the mirrored case without pixel centres, x = 0 maps to 12.5,
// past the last column at 12, and x = 1 to 11.2.
const WarpCase kWarpCases[] = {
    {"identity, larger", Matrix(1, 0, 0, 0, 1, 0), 12, 15},
    {"turned and scaled", Matrix(0.9f, -0.35f, 3.2f, 0.4f, 0.7f, -1.3f), 9, 11},
    {"half size", Matrix(0.5f, 0, 0, 0, 0.5f, 0), 7, 6},
    {"mirrored", Matrix(-1.3f, 0, 12.5f, 0, 1.1f, 0.25f), 10, 8},
};

TEST(TransformTensorBilinearTest, EqualsTheReference) {
  // Five channels need a second slice of four, and the unequal height and width would expose
  // swapped axes.
  Image image = {8, 13, 5, RandomFloats(8 * 13 * 5, 7)};
  for (const WarpCase& c : kWarpCases) {
    for (const int version : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << ", version " << version);
      std::vector<double> expected;
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          for (int channel = 0; channel < image.c; ++channel) {
            // Version 2 samples at pixel centres, version 1 at whole pixel positions. The loops
            // push values in the order in which the output is stored.
            expected.push_back(WarpedAt(image, c.matrix, version == 2, x, y, channel));
          }
        }
      }
      const ModelBytes model = WarpModel(image, version, c.height, c.width);
      for (const Gpu gpu : kGpus) {
        for (const Precision precision : Precisions(gpu)) {
          SCOPED_TRACE(testing::Message() << GpuName(gpu) << ", " << PrecisionName(precision));
          // The tensors follow the order of the AddInput calls in WarpModel: the image, then the
          // matrix.
          const Tensors outputs = RunOnGpu(model, gpu, {image.values, c.matrix}, precision);
          ASSERT_EQ(outputs.size(), 1u);
          EXPECT_LT(RelativeError(outputs[0], expected), Tolerance(precision));
        }
      }
    }
  }
}

// Bilinear sampling reproduces a linear ramp exactly, so the output is the ramp at the mapped
// point.
TEST(TransformTensorBilinearTest, WarpedRampIsTheRampAtTheMappedPoint) {
  // The values are filled in below, in storage order.
  Image ramp = {10, 14, 3, {}};
  const auto value = [](double x, double y, int channel) { return 0.5 * x - 0.25 * y + channel; };
  for (int y = 0; y < ramp.h; ++y) {
    for (int x = 0; x < ramp.w; ++x) {
      for (int channel = 0; channel < ramp.c; ++channel)
        ramp.values.push_back(value(x, y, channel));
    }
  }
  const std::vector<float> m = Matrix(0.8f, 0.3f, 1.5f, -0.2f, 0.6f, 4.25f);
  std::vector<double> expected;
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 13; ++x) {
      // Pixel (0, 0) maps to (1.5, 4.25), where channel 0 of the ramp is 0.75 - 1.0625 = -0.3125.
      // Pixel (12, 10) maps to x = 9.6 + 3 + 1.5 = 14.1, beyond the last column at 13, so zero is
      // expected there.
      const double sx = m[0] * x + m[1] * y + m[3], sy = m[4] * x + m[5] * y + m[7];
      const bool inside = sx >= 0 && sy >= 0 && sx <= ramp.w - 1 && sy <= ramp.h - 1;
      for (int channel = 0; channel < ramp.c; ++channel) {
        expected.push_back(inside ? value(sx, sy, channel) : 0);
      }
    }
  }
  const ModelBytes model = WarpModel(ramp, 1, 11, 13);
  Tensors results[2];
  for (const Gpu gpu : kGpus) {
    SCOPED_TRACE(GpuName(gpu));
    const Tensors outputs = RunOnGpu(model, gpu, {ramp.values, m});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_LT(RelativeError(outputs[0], expected), 1e-4);
    // The enumerator is used as an index, so the two backends must have the values 0 and 1.
    results[static_cast<int>(gpu)] = outputs;
  }
  // Tighter than the checks above imply, since two results could each be close to the reference
  // and lie on opposite sides of it.
  EXPECT_LT(MaxDifference(results[0][0], results[1][0]), 1e-4f) << "OpenGL and OpenCL differ";
}

// Landmarks of `dimensions` values at every position, mapped by a matrix whose translation is
// scaled.
std::vector<double> MappedLandmarks(const std::vector<float>& landmarks, int dimensions,
                                    const std::vector<float>& m, double scale) {
  // Starting from a copy carries the third value of three-value landmarks through unchanged.
  std::vector<double> mapped(landmarks.begin(), landmarks.end());
  for (size_t k = 0; k + 1 < landmarks.size(); k += dimensions) {
    const double x = landmarks[k], y = landmarks[k + 1];
    // With kTurn and a scale of 0.5, the landmark (10, 5) maps to x = 8 - 3 + 6.25 = 11.25 and y =
    // 6 + 4 - 2.375 = 7.625.
    mapped[k] = m[0] * x + m[1] * y + m[3] * scale;
    mapped[k + 1] = m[4] * x + m[5] * y + m[7] * scale;
  }
  return mapped;
}

// A rotation, as 0.8² + 0.6² = 1, followed by a translation. It mixes x and y, so a swapped or
// misplaced coordinate changes the result.
const std::vector<float> kTurn = Matrix(0.8f, -0.6f, 12.5f, 0.6f, 0.8f, -4.75f);

TEST(TransformLandmarksTest, Version1MapsEveryLandmark) {
  struct Case {
    int dimensions, landmarks;
    float scale;
  };
  // Seven landmarks of three values end in a slice whose last channel is free.
  const Case kCases[] = {{3, 7, 1}, {3, 8, 0.5f}, {2, 5, 2}, {2, 4, 1}};
  // Eight landmarks of three values fill six slices exactly, so each way a landmark can straddle
  // slices occurs twice. Five landmarks of two values end in a half-filled slice.
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.dimensions << " x " << c.landmarks << ", " << c.scale);
    // Several rows and columns, so the mapping is tested at positions other than the origin.
    const Shape shape = {1, 2, 3, c.dimensions * c.landmarks};
    ModelBuilder builder;
    const int landmarks = builder.AddInput(shape);
    const int matrix = builder.AddInput(kMatrixShape);
    builder.AddCustomOperator("TransformLandmarks", {landmarks, matrix}, {builder.AddOutput(shape)},
                              Options([&](auto& fbb) {
                                fbb.Int("dimensions", c.dimensions);
                                fbb.Float("scale", c.scale);
                              }));
    const ModelBytes model = builder.Build();
    const std::vector<float> input = RandomFloats(ElementCount(shape), c.landmarks, -50, 50);
    for (const Gpu gpu : kGpus) {
      for (const Precision precision : Precisions(gpu)) {
        SCOPED_TRACE(testing::Message() << GpuName(gpu) << ", " << PrecisionName(precision));
        const Tensors outputs = RunOnGpu(model, gpu, {input, kTurn}, precision);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_LT(RelativeError(outputs[0], MappedLandmarks(input, c.dimensions, kTurn, c.scale)),
                  LandmarkTolerance(precision));
      }
    }
  }
}

// Appends a reshape and returns its output tensor. The target shape is given twice, in the options
// and as a constant second input.
int AddReshape(ModelBuilder& builder, int input, const Shape& to, int output = -1) {
  tflite::ReshapeOptionsT options;
  options.new_shape = to;
  // A negative `output` asks for a new intermediate tensor; otherwise the reshape writes to the
  // tensor given, which lets it be a model output.
  if (output < 0) output = builder.AddTensor(to);
  builder.AddOperator(tflite::BuiltinOperator_RESHAPE,
                      {input, builder.AddInts({static_cast<int>(to.size())}, to)}, {output},
                      options);
  return output;
}

// Version 2 takes one landmark per position, between reshapes. The first reshape's output can be a
// model output too.
TEST(TransformLandmarksTest, Version2MapsEveryLandmark) {
  constexpr int kCount = 6;
  // The same 18 values in two layouts: one position with 18 channels, or six positions with 3
  // channels.
  const Shape flat = {1, 1, 1, 3 * kCount};
  const Shape each = {1, 1, kCount, 3};
  for (const bool reshape_is_output : {false, true}) {
    SCOPED_TRACE(reshape_is_output ? "reshape is an output" : "one output");
    ModelBuilder builder;
    const int landmarks = builder.AddInput(flat);
    const int matrix = builder.AddInput(kMatrixShape);
    // When this tensor is a model output, it is added before the final one. That makes it
    // outputs[0] below and leaves the mapped landmarks last.
    const int reshaped =
        AddReshape(builder, landmarks, each, reshape_is_output ? builder.AddOutput(each) : -1);
    const int mapped = builder.AddTensor(each);
    // The operator gets no options, so the reference uses a scale of 1.
    builder.AddCustomOperator("TransformLandmarks", {reshaped, matrix}, {mapped}, {}, 2);
    AddReshape(builder, mapped, flat, builder.AddOutput(flat));
    const ModelBytes model = builder.Build();
    const std::vector<float> input = RandomFloats(ElementCount(flat), 3, -50, 50);
    for (const Gpu gpu : kGpus) {
      for (const Precision precision : Precisions(gpu)) {
        SCOPED_TRACE(testing::Message() << GpuName(gpu) << ", " << PrecisionName(precision));
        const Tensors outputs = RunOnGpu(model, gpu, {input, kTurn}, precision);
        ASSERT_EQ(outputs.size(), reshape_is_output ? 2u : 1u);
        EXPECT_LT(RelativeError(outputs.back(), MappedLandmarks(input, 3, kTurn, 1)),
                  LandmarkTolerance(precision));
        if (reshape_is_output) {
          // OpenGL keeps float tensors whatever it computes in; OpenCL's half runs keep half.
          std::vector<float> reshaped = input;
          if (gpu == Gpu::kOpenCl && precision != Precision::kFull) {
            for (float& value : reshaped) value = RoundedToHalf(value);
          }
          // Compared exactly, because a reshape rearranges values without computing on them.
          EXPECT_EQ(outputs[0], reshaped);
        }
      }
    }
  }
}

// Each element that equals the maximum of its window keeps it; the others are replaced.
std::vector<double> KeptIfMax(const Image& image, int kernel_h, int kernel_w, double replace) {
  std::vector<double> kept;
  for (int y = 0; y < image.h; ++y) {
    for (int x = 0; x < image.w; ++x) {
      for (int c = 0; c < image.c; ++c) {
        // Below any finite value, so the first element seen replaces it. The window contains its
        // own centre, so an element does get seen.
        double window_max = -std::numeric_limits<double>::infinity();
        // An even window reaches further back than forward: a height of 4 covers y - 2 to y + 1,
        // like the pooling's padding.
        for (int wy = y - kernel_h / 2; wy < y - kernel_h / 2 + kernel_h; ++wy) {
          for (int wx = x - kernel_w / 2; wx < x - kernel_w / 2 + kernel_w; ++wx) {
            // Positions outside the image are skipped rather than counted as zero, which would
            // wrongly beat a window of negative values.
            if (wy >= 0 && wx >= 0 && wy < image.h && wx < image.w) {
              window_max = std::max<double>(window_max, image.at(wy, wx, c));
            }
          }
        }
        // Ties are kept: if several elements in a window share the maximum, none of them is
        // replaced on account of the others.
        kept.push_back(image.at(y, x, c) == window_max ? window_max : replace);
      }
    }
  }
  return kept;
}

TEST(KeepIfMax2dTest, EqualsBruteForce) {
  // Few distinct values, so that windows hold ties; none of them is exact in half precision.
  const float kLevels[] = {-0.7071f, -0.3183f, 0.1429f, 0.4142f, 0.5773f, 0.8660f};
  Image image = {6, 9, 5, {}};
  // The bound just under 6 makes the cast give an index from 0 to 5, within the six levels.
  for (const float r : RandomFloats(6 * 9 * 5, 11, 0, 5.999f)) {
    image.values.push_back(kLevels[static_cast<int>(r)]);
  }
  // The half-precision runs see rounded inputs, so their reference must pick its maxima from the
  // rounded values.
  Image half_image = image;
  for (float& value : half_image.values) value = RoundedToHalf(value);
  struct Case {
    int kernel_h, kernel_w;
    float replace;
  };
  // Covers an odd window, an even one with a side of 1, and a mixed one. The replacements lie
  // between, below and above the levels, so a replaced element cannot be mistaken for a kept one.
  const Case kCases[] = {{3, 3, 0}, {4, 1, -1}, {2, 5, 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.kernel_h << " x " << c.kernel_w);
    const Shape shape = {1, image.h, image.w, image.c};
    ModelBuilder builder;
    builder.AddCustomOperator("KeepIfMax2D", {builder.AddInput(shape)}, {builder.AddOutput(shape)},
                              Options([&](auto& fbb) {
                                fbb.Int("kernel_height", c.kernel_h);
                                fbb.Int("kernel_width", c.kernel_w);
                                fbb.Float("replace_value", c.replace);
                              }));
    const ModelBytes model = builder.Build();
    for (const Gpu gpu : kGpus) {
      for (const Precision precision : Precisions(gpu)) {
        SCOPED_TRACE(testing::Message() << GpuName(gpu) << ", " << PrecisionName(precision));
        // In half precision the kept values are the input's, rounded to half, as exactly.
        const std::vector<double> expected =
            precision == Precision::kFull
                ? KeptIfMax(image, c.kernel_h, c.kernel_w, c.replace)
                : KeptIfMax(half_image, c.kernel_h, c.kernel_w, RoundedToHalf(c.replace));
        const Tensors outputs = RunOnGpu(model, gpu, {image.values}, precision);
        ASSERT_EQ(outputs.size(), 1u);
        // No tolerance is needed: taking a maximum and comparing with it select values and do no
        // arithmetic on them.
        EXPECT_EQ(RelativeError(outputs[0], expected), 0);
      }
    }
  }
}

}  // namespace
}  // namespace test
