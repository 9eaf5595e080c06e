/*
 * Runs the depthwise convolution on parameterized cases and compares its output with a sum
 * computed directly from the definition on the CPU. A case fixes shapes, padding, precision,
 * storage and GPU model, along with the chunk size that the operation should pick. The test body
 * passes the support check, computes the reference, then creates and executes the operation and
 * checks its call log before the numbers. A separate test covers the support check for channel
 * multipliers.
 */
#include "gpu_delegate_extensions/cl/depthwise_conv_update_const.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/cl/testing/adreno_environment.h"
#include "stand_ins/monitor/monitor.h"

namespace tflite::gpu {
namespace {

using testing_adreno::RandomValues;

struct DepthwiseCase {
  std::string name;
  CalculationsPrecision precision = CalculationsPrecision::F32;
  TensorStorageType storage = TensorStorageType::BUFFER;
  BHWC src = BHWC(1, 7, 6, 8);
  HW kernel = HW(3, 3);
  HW strides = HW(1, 1);
  HW dilations = HW(1, 1);
  HW prepended = HW(1, 1);
  HW appended = HW(1, 1);
  int adreno = 650;
  // Weights plus bias, capped by the slot: 3 x 3 gives 9 + 1 = 10. A tap is four channels, so 224
  // bytes hold 14 taps of 16 bytes in F32 and 28 taps of 8 bytes in F16.
  int taps_per_chunk = 10;
  // The dispatch runs as many subgroups as the model has waves, so that every wave loads.
  bool every_wave = false;
};

void PrintTo(const DepthwiseCase& c, std::ostream* os) { *os << c.name; }

class DepthwiseConvUpdateConstTest : public ::testing::TestWithParam<DepthwiseCase> {};

TEST_P(DepthwiseConvUpdateConstTest, EqualsTheDefinition) {
  const DepthwiseCase& c = GetParam();
  const bool f32 = c.precision == CalculationsPrecision::F32;
  testing_adreno::AdrenoEnvironment env(c.adreno, 37, !f32);
  ASSERT_TRUE(env.status().ok()) << env.status();

  DepthwiseConvolution2DAttributes attr;
  attr.strides = c.strides;
  attr.dilations = c.dilations;
  attr.padding.prepended = c.prepended;
  attr.padding.appended = c.appended;
  attr.weights.shape = OHWI(1, c.kernel.h, c.kernel.w, c.src.c);
  attr.weights.data = RandomValues(attr.weights.shape.DimensionsProduct(), 1);
  attr.bias.shape = Linear(c.src.c);
  attr.bias.data = RandomValues(c.src.c, 2);
  ASSERT_TRUE(IsDepthwiseConvUpdateConstSupported(env.gpu_info(), attr));
  TensorFloat32 src;
  src.shape = c.src;
  src.data = RandomValues(c.src.DimensionsProduct(), 3);
  const BHWC dst_shape = CalculateOutputShape(c.src, attr);

  std::vector<double> expected;
  for (int b = 0; b < dst_shape.b; ++b)
    for (int y = 0; y < dst_shape.h; ++y)
      for (int x = 0; x < dst_shape.w; ++x)
        for (int ch = 0; ch < dst_shape.c; ++ch) {
          // Summed in double so that rounding in the reference stays far below the tolerance.
          double sum = attr.bias.data[ch];
          for (int ky = 0; ky < c.kernel.h; ++ky)
            for (int kx = 0; kx < c.kernel.w; ++kx) {
              // In strided_dilated_640, x = 0 and kx = 0 give sx = 0 - 2 + 0 = -2, which is
              // padding, while kx = 2 gives 0 - 2 + 2 * 2 = 2.
              const int sy = y * c.strides.h - c.prepended.h + ky * c.dilations.h;
              const int sx = x * c.strides.w - c.prepended.w + kx * c.dilations.w;
              // Padding counts as zero, so a tap outside the source adds nothing; without the skip
              // the index below would read another row or leave the array.
              if (sy < 0 || sy >= c.src.h || sx < 0 || sx >= c.src.w) continue;
              sum += double{src.data[((b * c.src.h + sy) * c.src.w + sx) * c.src.c + ch]} *
                     attr.weights.data[attr.weights.shape.LinearIndex({0, ky, kx, ch})];
            }
          expected.push_back(sum);
        }

  auto op = std::make_unique<DepthwiseConvUpdateConst>(CreateDepthwiseConvUpdateConst(
      env.gpu_info(), env.Definition(c.precision, c.storage, c.src.b > 1), attr));
  EXPECT_EQ(op->taps_per_chunk(), c.taps_per_chunk);
  stand_in::control::CallLog log;
  TensorFloat32 dst;
  const absl::Status run = env.Execute(src, std::move(op), dst_shape, &dst);
  ASSERT_TRUE(run.ok()) << run;
  // Comparing whole vectors also demands exactly one entry, so a second logged program build would
  // fail here.
  EXPECT_EQ(log.Details("clCreateProgramWithSource"), std::vector<std::string>{"constant loads"});
  if (c.every_wave) {
    // Adreno 640 is expected to report 30 waves and the other models 16; the 30 work groups of
    // these cases suffice for both.
    EXPECT_EQ(log.Details("constant load waves"),
              std::vector<std::string>{absl::StrCat(c.adreno == 640 ? 30 : 16)});
  }
  EXPECT_LE(testing_adreno::RelativeError(dst.data, expected), f32 ? 5e-6 : 1e-2);
}

std::vector<DepthwiseCase> Cases() {
  using P = CalculationsPrecision;
  using S = TensorStorageType;
  // Unset fields keep the defaults above. Six channels in batch2_odd_channels fill one slice and
  // half of the next, and f16_7x7 stores 49 + 1 = 50 taps, which take two chunks of 28.
  std::vector<DepthwiseCase> cases = {
      {.name = "f32_3x3"},
      {.name = "f16_3x3", .precision = P::F16},
      {.name = "f32_f16_3x3", .precision = P::F32_F16},
      {.name = "image_buffer", .storage = S::IMAGE_BUFFER},
      {.name = "texture_f16", .precision = P::F16, .storage = S::TEXTURE_2D},
      {.name = "batch2_odd_channels", .src = BHWC(2, 5, 4, 6)},
      // Reloads of the slot in mid-group, and the bias in the second chunk.
      {.name = "f32_5x5",
       .kernel = HW(5, 5),
       .prepended = HW(2, 2),
       .appended = HW(2, 2),
       .taps_per_chunk = 14},
      {.name = "f16_5x5",
       .precision = P::F16,
       .kernel = HW(5, 5),
       .prepended = HW(2, 2),
       .appended = HW(2, 2),
       .taps_per_chunk = 26},
      {.name = "f16_7x7",
       .precision = P::F16,
       .src = BHWC(1, 9, 9, 8),
       .kernel = HW(7, 7),
       .prepended = HW(3, 3),
       .appended = HW(3, 3),
       .taps_per_chunk = 28},
      // Fourteen taps fill the chunk: the slot is reloaded right before the bias.
      {.name = "f32_2x7",
       .kernel = HW(2, 7),
       .prepended = HW(0, 3),
       .appended = HW(1, 3),
       .taps_per_chunk = 14},
      {.name = "f32_1x1",
       .kernel = HW(1, 1),
       .prepended = HW(0, 0),
       .appended = HW(0, 0),
       .taps_per_chunk = 2},
      {.name = "strided_dilated_640",
       .src = BHWC(1, 11, 10, 12),
       .strides = HW(2, 1),
       .dilations = HW(1, 2),
       .prepended = HW(1, 2),
       .appended = HW(1, 2),
       .adreno = 640},
  };
  // 48 x 40 pixels of two slices make 30 work groups of one wave each, so that every wave of
  // every model runs.
  for (int model : testing_adreno::kModels) {
    for (P precision : testing_adreno::kAllPrecisions) {
      // The kernel stays 3 x 3, so the default of 10 taps holds in each precision: even at 16
      // bytes a tap they take 160 of 224 bytes.
      cases.push_back({.name = testing_adreno::ModelAndPrecision(model, precision),
                       .precision = precision,
                       .src = BHWC(1, 40, 48, 8),
                       .adreno = model,
                       .every_wave = true});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kernels, DepthwiseConvUpdateConstTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(DepthwiseConvUpdateConstGateTest, RefusesChannelMultipliers) {
  GpuInfo gpu;
  GetGpuInfoFromDeviceDescription("qualcomm adreno 650", GpuApi::kOpenCl, &gpu);
  DepthwiseConvolution2DAttributes attr;
  attr.weights.shape = OHWI(1, 3, 3, 8);
  EXPECT_TRUE(IsDepthwiseConvUpdateConstSupported(gpu, attr));
  // Two output channels per input channel; the shape is otherwise the one accepted above, so the
  // multiplier alone causes the refusal.
  attr.weights.shape = OHWI(2, 3, 3, 8);
  EXPECT_FALSE(IsDepthwiseConvUpdateConstSupported(gpu, attr));
}

}  // namespace
}  // namespace tflite::gpu
