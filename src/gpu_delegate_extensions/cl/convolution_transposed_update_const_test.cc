/*
 * Runs the generated transposed convolution kernels in an Adreno test environment and compares
 * their output with a plain double-precision computation. Each parameter set describes one
 * operation; the test builds attributes and random data from it, creates the operation with
 * constant or run-time weights, executes it and checks both the result and the logged OpenCL
 * calls. A separate test needs no execution and pins the order in which the weight blocks are
 * stored.
 */
#include "gpu_delegate_extensions/cl/convolution_transposed_update_const.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/cl/testing/adreno_environment.h"
#include "stand_ins/monitor/monitor.h"
#include "tensorflow/lite/delegates/gpu/common/task/weights_conversion.h"

namespace tflite::gpu {
namespace {

using testing_adreno::RandomValues;

// One parameter set. The defaults describe a 2x2 kernel in F32 on a 4 x 5 source with 8 channels,
// so a case names only what differs. Padding is given as height, then width.
struct TransposedCase {
  // Becomes part of the test name, so it must be unique and consist of letters, digits and
  // underscores.
  std::string name;
  int kernel = 2;
  HW prepended = HW(0, 0);
  HW appended = HW(0, 0);
  CalculationsPrecision precision = CalculationsPrecision::F32;
  TensorStorageType storage = TensorStorageType::BUFFER;
  BHWC src = BHWC(1, 4, 5, 8);
  int dst_channels = 8;
  int adreno = 650;
  bool run_time_weights = false;
  // The dispatch runs as many subgroups as the model has waves, so that every wave loads.
  bool every_wave = false;
};

// GoogleTest finds this overload through the namespace of the type and prints the case name in
// failure messages.
void PrintTo(const TransposedCase& c, std::ostream* os) { *os << c.name; }

// Works in the opposite direction to the kernels: it starts from the bias and lets every source
// pixel add to the outputs it reaches, where the kernels gather the sources of each output. A
// mistake in the tap arithmetic therefore does not repeat itself here.
std::vector<double> Reference(const TransposedCase& c, const std::vector<float>& src,
                              const ConvolutionTransposedAttributes& attr, const BHWC& dst) {
  std::vector<double> result(dst.DimensionsProduct());
  for (int b = 0; b < dst.b; ++b)
    for (int y = 0; y < dst.h; ++y)
      for (int x = 0; x < dst.w; ++x)
        for (int o = 0; o < dst.c; ++o)
          result[((b * dst.h + y) * dst.w + x) * dst.c + o] = attr.bias.data[o];
  for (int b = 0; b < c.src.b; ++b)
    for (int iy = 0; iy < c.src.h; ++iy)
      for (int ix = 0; ix < c.src.w; ++ix)
        for (int ky = 0; ky < c.kernel; ++ky)
          for (int kx = 0; kx < c.kernel; ++kx) {
            // Source row iy lands at 2 * iy - padding + ky: with padding 1, row 0 and kernel row 0
            // give -1, which the test below drops as cropped.
            const int y = iy * 2 - c.prepended.h + ky;
            const int x = ix * 2 - c.prepended.w + kx;
            if (y < 0 || y >= dst.h || x < 0 || x >= dst.w) continue;
            const float* pixel = &src[((b * c.src.h + iy) * c.src.w + ix) * c.src.c];
            for (int o = 0; o < dst.c; ++o) {
              // The input channel is the last index of the weights, so those for all input
              // channels follow this address and can be indexed by i.
              const float* weights =
                  &attr.weights.data[attr.weights.shape.LinearIndex({o, ky, kx, 0})];
              double sum = 0;
              for (int i = 0; i < c.src.c; ++i) sum += double{pixel[i]} * weights[i];
              result[((b * dst.h + y) * dst.w + x) * dst.c + o] += sum;
            }
          }
  return result;
}

template <typename Operation>
std::unique_ptr<GPUOperation> Create(
    const GpuInfo& gpu, const OperationDef& definition, const ConvolutionTransposedAttributes& attr,
    bool run_time_weights, TensorFloat32* weights,
    Operation (*make)(const GpuInfo&, const OperationDef&, const ConvolutionTransposedAttributes&),
    Operation (*make_dynamic)(const GpuInfo&, const OperationDef&,
                              const ConvolutionTransposedAttributes&)) {
  if (!run_time_weights) return std::make_unique<Operation>(make(gpu, definition, attr));
  auto op = std::make_unique<Operation>(make_dynamic(gpu, definition, attr));
  WeightsDescription desc = op->GetWeightsDescription();
  // The test tensor holds 32-bit floats whatever the precision, so only the element type is
  // replaced; group size and spatial order stay those the kernel expects.
  desc.type = DataType::FLOAT32;
  std::vector<uint8_t> bytes(GetTotalElementsCountForLayout(desc, attr.weights.shape) * 4);
  RearrangeWeights(attr.weights, desc, absl::MakeSpan(bytes));
  // Lays the blocks out as one row with 4 floats, or 16 bytes, per pixel: 256 values are 1024
  // bytes and give a width of 64.
  weights->shape = BHWC(1, 1, bytes.size() / 16, 4);
  weights->data.resize(bytes.size() / 4);
  std::memcpy(weights->data.data(), bytes.data(), bytes.size());
  return op;
}

class TransposedUpdateConstTest : public ::testing::TestWithParam<TransposedCase> {};

TEST_P(TransposedUpdateConstTest, EqualsTheDefinition) {
  const TransposedCase& c = GetParam();
  const bool f32 = c.precision == CalculationsPrecision::F32;
  testing_adreno::AdrenoEnvironment env(c.adreno, 37, !f32);
  ASSERT_TRUE(env.status().ok()) << env.status();
  ConvolutionTransposedAttributes attr;
  attr.stride = HW(2, 2);
  attr.padding.prepended = c.prepended;
  attr.padding.appended = c.appended;
  attr.weights.shape = OHWI(c.dst_channels, c.kernel, c.kernel, c.src.c);
  attr.weights.data = RandomValues(attr.weights.shape.DimensionsProduct(), 1);
  attr.bias.shape = Linear(c.dst_channels);
  attr.bias.data = RandomValues(c.dst_channels, 2);
  TensorFloat32 src;
  src.shape = c.src;
  src.data = RandomValues(c.src.DimensionsProduct(), 3);
  const BHWC dst_shape = CalculateOutputShape(c.src, attr);
  // A batch above 1 asks for a definition with a batch axis, which brings in the kernel text that
  // splits the first global id into X and B.
  OperationDef definition = env.Definition(c.precision, c.storage, c.src.b > 1);

  const GpuInfo& gpu = env.gpu_info();
  TensorFloat32 weights;
  std::unique_ptr<GPUOperation> op;
  if (c.kernel == 2) {
    ASSERT_TRUE(IsConvolutionTransposedUpdateConst2x2Supported(gpu, definition, attr));
    op = Create(gpu, definition, attr, c.run_time_weights, &weights,
                &CreateConvolutionTransposedUpdateConst2x2,
                &CreateConvolutionTransposedUpdateConst2x2DynamicWeights);
  } else if (c.kernel == 3) {
    ASSERT_TRUE(IsConvolutionTransposedUpdateConst3x3Supported(gpu, definition, attr));
    op = Create(gpu, definition, attr, c.run_time_weights, &weights,
                &CreateConvolutionTransposedUpdateConst3x3,
                &CreateConvolutionTransposedUpdateConst3x3DynamicWeights);
  } else {
    ASSERT_TRUE(IsConvolutionTransposedUpdateConst4x4Supported(gpu, definition, attr));
    op = Create(gpu, definition, attr, c.run_time_weights, &weights,
                &CreateConvolutionTransposedUpdateConst4x4,
                &CreateConvolutionTransposedUpdateConst4x4DynamicWeights);
  }
  std::vector<TensorFloat32> srcs = {src};
  // The weights go second, in the order of the operation's source tensors.
  if (c.run_time_weights) srcs.push_back(weights);
  // Has to exist before the execution, since the expectations below read the calls recorded during
  // it.
  stand_in::control::CallLog log;
  TensorFloat32 dst;
  const absl::Status run = env.env().ExecuteGPUOperation(
      srcs, std::move(op), std::vector<BHWC>{dst_shape}, std::vector<TensorFloat32*>{&dst});
  ASSERT_TRUE(run.ok()) << run;
  // Comparing with a list of one entry also checks that a single program was built, not just that
  // it uses constant loads.
  EXPECT_EQ(log.Details("clCreateProgramWithSource"), std::vector<std::string>{"constant loads"});
  if (c.every_wave) {
    // Expects one entry with the full wave count of the model, which shows that no slot of the
    // scratch stayed unused.
    EXPECT_EQ(log.Details("constant load waves"),
              std::vector<std::string>{absl::StrCat(c.adreno == 640 ? 30 : 16)});
  }
  // F32_F16 shares the wide tolerance with F16 because its weights are stored as half floats too.
  EXPECT_LE(testing_adreno::RelativeError(dst.data, Reference(c, src.data, attr, dst_shape)),
            f32 ? 5e-6 : 2e-2);
}

std::vector<TransposedCase> Cases() {
  using P = CalculationsPrecision;
  using S = TensorStorageType;
  // The hand-picked cases cover storage types, odd sizes, batches, partly filled slices and
  // padding parity. For instance, k4_f16_width5 has a source width of 2, so its output is (2 - 1)
  // * 2 + 4 - 1 = 5 wide, and the last block is cut.
  std::vector<TransposedCase> cases = {
      {.name = "k2_f32"},
      {.name = "k2_f16", .precision = P::F16},
      {.name = "k2_f32_f16_image_buffer", .precision = P::F32_F16, .storage = S::IMAGE_BUFFER},
      {.name = "k2_odd_size_texture", .appended = HW(1, 1), .storage = S::TEXTURE_2D},
      {.name = "k2_batch2_odd_channels", .src = BHWC(2, 3, 4, 5), .dst_channels = 7},
      {.name = "k2_run_time_weights_f16", .precision = P::F16, .run_time_weights = true},
      // The four parities of the leading padding, and one below zero.
      {.name = "k3_pad11", .kernel = 3, .prepended = HW(1, 1), .appended = HW(1, 1)},
      {.name = "k3_pad00", .kernel = 3},
      {.name = "k3_pad10_f16", .kernel = 3, .prepended = HW(0, 1), .precision = P::F16},
      {.name = "k3_pad01_image_buffer",
       .kernel = 3,
       .prepended = HW(1, 0),
       .appended = HW(0, 1),
       .storage = S::IMAGE_BUFFER},
      {.name = "k3_pad22_f32_f16",
       .kernel = 3,
       .prepended = HW(2, 2),
       .appended = HW(1, 1),
       .precision = P::F32_F16},
      {.name = "k3_pad_minus1_texture",
       .kernel = 3,
       .prepended = HW(-1, -1),
       .storage = S::TEXTURE_2D},
      {.name = "k3_run_time_weights_640",
       .kernel = 3,
       .prepended = HW(1, 1),
       .appended = HW(1, 1),
       .adreno = 640,
       .run_time_weights = true},
      {.name = "k4_f32", .kernel = 4, .prepended = HW(1, 1), .appended = HW(1, 1)},
      {.name = "k4_f16_width5",
       .kernel = 4,
       .prepended = HW(1, 1),
       .appended = HW(0, 0),
       .precision = P::F16,
       .src = BHWC(1, 3, 2, 8)},
      {.name = "k4_image_buffer_batch2",
       .kernel = 4,
       .prepended = HW(1, 1),
       .appended = HW(1, 1),
       .storage = S::IMAGE_BUFFER,
       .src = BHWC(2, 3, 3, 6)},
      {.name = "k4_texture_f32_f16_730",
       .kernel = 4,
       .prepended = HW(1, 1),
       .appended = HW(1, 1),
       .precision = P::F32_F16,
       .storage = S::TEXTURE_2D,
       .adreno = 730},
      {.name = "k4_run_time_weights",
       .kernel = 4,
       .prepended = HW(1, 1),
       .appended = HW(1, 1),
       .run_time_weights = true},
  };
  // A source of 48 x 40 pixels and two output slices makes at least 30 work groups of one wave
  // each, so that every wave of every model runs.
  for (int kernel : {2, 3, 4}) {
    // Each kernel gets padding that its support check accepts. The 2x2 output of 96 x 80 pixels
    // then makes 48 x 40 blocks, or 3 * 5 groups of 16 x 8 in each of two slices, 30 in all. The
    // 4x4 grid of 49 x 41 blocks needs 4 * 6 * 2 = 48.
    const HW padding = kernel == 2 ? HW(0, 0) : HW(1, 1);
    for (int model : testing_adreno::kModels) {
      for (P precision : testing_adreno::kAllPrecisions) {
        cases.push_back({.name = absl::StrCat("k", kernel, "_",
                                              testing_adreno::ModelAndPrecision(model, precision)),
                         .kernel = kernel,
                         .prepended = padding,
                         .appended = padding,
                         .precision = precision,
                         .src = BHWC(1, 40, 48, 8),
                         .adreno = model,
                         .every_wave = true});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kernels, TransposedUpdateConstTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Checks the stored order directly. A wrong remap would also spoil the comparison with the
// reference, but here the failing parity is visible at once.
TEST(TransposedUpdateConstTest, ThreeByThreeOrdersItsTapsByPaddingParity) {
  OperationDef definition;
  definition.precision = CalculationsPrecision::F32;
  definition.src_tensors.push_back(
      TensorDescriptor(DataType::FLOAT32, TensorStorageType::BUFFER, Layout::HWC));
  definition.dst_tensors = definition.src_tensors;
  GpuInfo gpu;
  // A device description is enough, as constructing the operation only generates text and
  // arguments.
  GetGpuInfoFromDeviceDescription("qualcomm adreno 650", GpuApi::kOpenCl, &gpu);
  // The return type is deduced as a value, so the vector is copied before the temporary operation
  // that owns it is destroyed.
  const auto remap = [&](int x, int y) {
    return ConvolutionTransposedUpdateConst3x3(definition, int2(x, y), gpu)
        .GetSpatialWeightsRemap();
  };
  // Output pixel 0 meets only the kernel centre, 4. Pixel 1 takes 5 and 3 from two neighbouring
  // columns, pixel 2 takes 7 and 1 from two rows, and pixel 3 takes the four corners.
  EXPECT_EQ(remap(1, 1), (std::vector<int>{4, 5, 3, 7, 1, 8, 6, 2, 0}));
  EXPECT_EQ(remap(0, 1), (std::vector<int>{5, 3, 4, 8, 6, 2, 0, 7, 1}));
  EXPECT_EQ(remap(1, 0), (std::vector<int>{7, 1, 8, 6, 2, 0, 4, 5, 3}));
  EXPECT_EQ(remap(2, 2), (std::vector<int>{8, 6, 2, 0, 7, 1, 5, 3, 4}));
  // Negative odd padding has the same parity as 1, so the order is equal and only the source
  // offset differs.
  EXPECT_EQ(remap(-1, -1), remap(1, 1));
  // Grouped by source pixel instead: the first four entries are the positions at which source
  // pixel 0 reaches the four output pixels.
  EXPECT_EQ(ConvolutionTransposedUpdateConst4x4(definition, gpu).GetSpatialWeightsRemap(),
            (std::vector<int>{10, 11, 14, 15, 8, 9, 12, 13, 2, 3, 6, 7, 0, 1, 4, 5}));
}

}  // namespace
}  // namespace tflite::gpu
