/*
 * Compares the convolution's results with plain double-precision loops and checks the parameters
 * it chooses. The first parameterized suite runs constant-weight convolutions over models,
 * precisions, storages and shapes; the second runs fully connected, run-time weight, batched
 * product and Winograd operations. Both build an operation, execute it in an AdrenoEnvironment and
 * bound the relative error. The remaining tests create operations from a hand-made GpuInfo without
 * executing them, and read their parameters, work groups or post-compile status.
 */
#include "gpu_delegate_extensions/cl/conv_update_const.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/cl/testing/adreno_environment.h"
#include "stand_ins/monitor/monitor.h"
#include "tensorflow/lite/delegates/gpu/common/task/weights_conversion.h"
#include "tensorflow/lite/delegates/gpu/common/winograd_util.h"

namespace tflite::gpu {
namespace {

using testing_adreno::AdrenoEnvironment;
using testing_adreno::HandMadeAdreno;
using testing_adreno::HandMadeDefinition;
using testing_adreno::RandomValues;

// A case overrides only what it is about. The defaults give a 3x3 kernel whose padding of 1 on
// each side keeps the 5 x 6 image size.
struct ConvCase {
  std::string name;
  int adreno = 650;
  int compiler = 37;
  CalculationsPrecision precision = CalculationsPrecision::F32;
  TensorStorageType storage = TensorStorageType::BUFFER;
  BHWC src{1, 5, 6, 8};
  int dst_channels = 8;
  HW kernel{3, 3};
  HW strides{1, 1};
  HW dilations{1, 1};
  HW prepended{1, 1};
  HW appended{1, 1};
  int groups = 1;
  // When false the operation is created with a null shape, so it keeps the linear mapping and does
  // not lower its slices per thread.
  bool give_dst_shape = true;
  // The dispatch runs as many subgroups as the kernel has slots, so that every wave loads.
  bool every_wave = false;
};

// Lets a failing parameterized test print the case name instead of the raw bytes of the struct.
void PrintTo(const ConvCase& c, std::ostream* os) { *os << c.name; }

BHWC DstShape(const ConvCase& c) {
  const auto out = [](int size, int kernel, int stride, int dilation, int padding) {
    // The dilated kernel spans (kernel - 1) * dilation + 1 pixels. In "strided_dilated" the height
    // is (9 + 3 - 5) / 2 + 1 = 4 and the width (11 + 3 - 4) / 1 + 1 = 11.
    return (size + padding - ((kernel - 1) * dilation + 1)) / stride + 1;
  };
  return BHWC(c.src.b,
              out(c.src.h, c.kernel.h, c.strides.h, c.dilations.h, c.prepended.h + c.appended.h),
              out(c.src.w, c.kernel.w, c.strides.w, c.dilations.w, c.prepended.w + c.appended.w),
              c.dst_channels);
}

// The convolution by its definition, in double precision.
std::vector<double> Reference(const ConvCase& c, const std::vector<float>& src,
                              const Convolution2DAttributes& attr) {
  const BHWC dst = DstShape(c);
  // Both channel counts must be multiples of the group count, as these divisions drop any
  // remainder.
  const int src_group = c.src.c / c.groups;
  const int dst_group = c.dst_channels / c.groups;
  std::vector<double> result(dst.DimensionsProduct());
  for (int b = 0; b < dst.b; ++b)
    for (int y = 0; y < dst.h; ++y)
      for (int x = 0; x < dst.w; ++x)
        for (int o = 0; o < dst.c; ++o) {
          double sum = attr.bias.data[o];
          // With 24 outputs in 2 groups, output 13 is in group 1 and reads source channels from 8
          // on when a group has 8 inputs.
          const int group = o / dst_group;
          for (int ky = 0; ky < c.kernel.h; ++ky)
            for (int kx = 0; kx < c.kernel.w; ++kx) {
              const int sy = y * c.strides.h - c.prepended.h + ky * c.dilations.h;
              const int sx = x * c.strides.w - c.prepended.w + kx * c.dilations.w;
              // Samples outside the image count as zero. The kernel gets the same effect from its
              // range tests or from storage that returns zero.
              if (sy < 0 || sy >= c.src.h || sx < 0 || sx >= c.src.w) continue;
              const float* pixel =
                  &src[((b * c.src.h + sy) * c.src.w + sx) * c.src.c + group * src_group];
              const float* weights =
                  &attr.weights.data[attr.weights.shape.LinearIndex({o, ky, kx, 0})];
              for (int i = 0; i < src_group; ++i) sum += double{pixel[i]} * weights[i];
            }
          result[((b * dst.h + y) * dst.w + x) * dst.c + o] = sum;
        }
  return result;
}

double Tolerance(CalculationsPrecision precision) {
  // F32_F16 shares the loose bound because its weights are halves too.
  return precision == CalculationsPrecision::F32 ? 5e-6 : 2e-2;
}

class ConvUpdateConstTest : public ::testing::TestWithParam<ConvCase> {};

// Builds the layer from the case, runs it once and compares the output with Reference. The call
// log also confirms that the program built last was recognized as one with constant loads.
TEST_P(ConvUpdateConstTest, EqualsTheDefinition) {
  const ConvCase& c = GetParam();
  AdrenoEnvironment env(c.adreno, c.compiler, c.precision != CalculationsPrecision::F32);
  ASSERT_TRUE(env.status().ok()) << env.status();
  ASSERT_TRUE(IsConvUpdateConstSupported(env.gpu_info()));

  Convolution2DAttributes attr;
  attr.strides = c.strides;
  attr.dilations = c.dilations;
  attr.padding.prepended = c.prepended;
  attr.padding.appended = c.appended;
  attr.groups = c.groups;
  // The last dimension is the input count of one group, which is what the constructor expects.
  attr.weights.shape = OHWI(c.dst_channels, c.kernel.h, c.kernel.w, c.src.c / c.groups);
  attr.weights.data = RandomValues(attr.weights.shape.DimensionsProduct(), 1);
  attr.bias.shape = Linear(c.dst_channels);
  attr.bias.data = RandomValues(c.dst_channels, 2);

  TensorFloat32 src;
  src.shape = c.src;
  src.data = RandomValues(c.src.DimensionsProduct(), 3);
  const BHWC dst_shape = DstShape(c);
  const OperationDef definition = env.Definition(c.precision, c.storage, c.src.b > 1);
  // Created ahead of the operation and the run, so that the program build falls within its
  // lifetime.
  stand_in::control::CallLog log;
  auto op = std::make_unique<ConvUpdateConst>(CreateConvUpdateConst(
      env.gpu_info(), definition, attr, c.give_dst_shape ? &dst_shape : nullptr));
  // Read now, because the operation is moved into Execute below.
  const int slots = op->params().subgroup_slots;
  TensorFloat32 dst;
  const absl::Status run = env.Execute(src, std::move(op), dst_shape, &dst);
  ASSERT_TRUE(run.ok()) << run;
  EXPECT_GE(log.Count("clCreateProgramWithSource"), 1);
  EXPECT_EQ(log.Details("clCreateProgramWithSource").back(), "constant loads");
  // Exactly one entry is expected, and its number must equal the slot count: fewer waves would
  // leave slots untested, more would share them.
  if (c.every_wave) {
    EXPECT_EQ(log.Details("constant load waves"), std::vector<std::string>{absl::StrCat(slots)});
  }
  EXPECT_LE(testing_adreno::RelativeError(dst.data, Reference(c, src.data, attr)),
            Tolerance(c.precision));
}

std::vector<ConvCase> Cases() {
  std::vector<ConvCase> cases;
  using P = CalculationsPrecision;
  using S = TensorStorageType;
  // The 30 output pixels fit one work group in either mapping, and the tie selects 2-D. With only
  // 2 output slices each work item handles one.
  cases.push_back({.name = "f32_3x3"});
  // Eight source channels are 2 slices, so halves read both in one step where F32 takes two steps.
  cases.push_back({.name = "f16_3x3", .precision = P::F16});
  cases.push_back({.name = "f32_f16_3x3", .precision = P::F32_F16});
  cases.push_back({.name = "image_buffer", .storage = S::IMAGE_BUFFER});
  // Buffers and image buffers are read by a running address, textures by coordinates, so this case
  // reaches the other read branch.
  cases.push_back({.name = "texture", .storage = S::TEXTURE_2D});
  cases.push_back({.name = "f16_image_buffer", .precision = P::F16, .storage = S::IMAGE_BUFFER});
  // Seven inputs and five outputs both leave the last slice partly filled, and batch 2 exercises
  // the split of the index into B and X.
  cases.push_back({.name = "batch2_odd_channels", .src = BHWC(2, 4, 5, 7), .dst_channels = 5});
  cases.push_back({.name = "adreno640", .adreno = 640, .dst_channels = 32});
  cases.push_back({.name = "adreno730_f16_five_slices",
                   .adreno = 730,
                   .precision = P::F16,
                   .dst_channels = 20});
  // This compiler keeps the two kernel loops and gets no concurrency attribute, so the wave check
  // applies. One F32 slice per thread needs 64 bytes; 48 such slots fit, which leaves the wave
  // count as the limit, and the check passes.
  cases.push_back({.name = "compiler36_1x1",
                   .compiler = 36,
                   .kernel = HW(1, 1),
                   .prepended = HW(0, 0),
                   .appended = HW(0, 0)});
  // Here both kernel loops are dropped. Four source slices read in pairs make the slice loop run
  // twice, so the weight offset must advance correctly between loads.
  cases.push_back({.name = "compiler37_1x1_f16",
                   .precision = P::F16,
                   .src = BHWC(1, 6, 7, 16),
                   .dst_channels = 24,
                   .kernel = HW(1, 1),
                   .prepended = HW(0, 0),
                   .appended = HW(0, 0)});
  cases.push_back({.name = "strided_dilated",
                   .src = BHWC(1, 9, 11, 8),
                   .kernel = HW(3, 2),
                   .strides = HW(2, 1),
                   .dilations = HW(2, 3),
                   .prepended = HW(2, 1),
                   .appended = HW(1, 2)});
  // Each group has 2 source and 3 output slices: outputs 0 to 2 read sources 0 and 1, outputs 3 to
  // 5 read sources 2 and 3.
  cases.push_back({.name = "grouped", .src = BHWC(1, 5, 5, 16), .dst_channels = 24, .groups = 2});
  cases.push_back({.name = "grouped_f16",
                   .precision = P::F16,
                   .src = BHWC(1, 5, 5, 16),
                   .dst_channels = 64,
                   .groups = 2});
  // A linear index needs 8 work groups for these 1000 pixels against 10 for the best 2-D shape.
  // The grid grows to 1024 items, of which 24 in each Z must return early.
  cases.push_back({.name = "large_linear",
                   .src = BHWC(1, 10, 100, 8),
                   .dst_channels = 64,
                   .prepended = HW(1, 1)});
  // Without a shape the 8 output slices keep 4 per work item, which the small shape would
  // otherwise reduce.
  cases.push_back({.name = "without_dst_shape", .dst_channels = 32, .give_dst_shape = false});
  // Four output slices a work item: twelve slots for sixteen waves (28 for 30 on the 640), at
  // negative offsets that only the waves under the concurrency limit fill. 64 x 60 pixels make 30
  // work groups of one wave each, so that every wave of every model runs.
  for (int model : testing_adreno::kModels) {
    for (CalculationsPrecision precision : testing_adreno::kAllPrecisions) {
      // Eight source channels let halves pair their slices, so a slot is 256 bytes in each
      // precision and the slot count depends on the model alone. Passing the shape could lower the
      // slices per thread and change that count.
      cases.push_back({.name = testing_adreno::ModelAndPrecision(model, precision),
                       .adreno = model,
                       .precision = precision,
                       .src = BHWC(1, 60, 64, 8),
                       .dst_channels = 16,
                       .give_dst_shape = false,
                       .every_wave = true});
    }
  }
  return cases;
}

// dst(b, y, x, o) = bias(o) + sum over i of src(b, y, x, i) * weights(o, y % weight_rows, 0, i):
// a matrix product per row when the weights have a row each, else one for all.
std::vector<double> RowProduct(const BHWC& src_shape, const std::vector<float>& src,
                               const Tensor<OHWI, DataType::FLOAT32>& weights,
                               const std::vector<float>& bias) {
  // Height and width are flattened into one row index, so the same code serves a 5 x 1 set of
  // matrices and the 6 x 6 Winograd weights. The count must be 1 or equal the source height.
  const int rows = weights.shape.h * weights.shape.w;
  const int o_count = weights.shape.o;
  std::vector<double> result;
  for (int b = 0; b < src_shape.b; ++b)
    for (int y = 0; y < src_shape.h; ++y)
      for (int x = 0; x < src_shape.w; ++x)
        for (int o = 0; o < o_count; ++o) {
          double sum = bias.empty() ? 0.0 : bias[o];
          const int row = rows == 1 ? 0 : y;
          for (int i = 0; i < src_shape.c; ++i) {
            // Weights are stored as O, row, I, so output o skips o * rows whole rows of inputs.
            sum += double{src[((b * src_shape.h + y) * src_shape.w + x) * src_shape.c + i]} *
                   weights.data[(o * rows + row) * src_shape.c + i];
          }
          result.push_back(sum);
        }
  return result;
}

// Weights as the layout the kernel reads, in a buffer tensor of one row.
TensorFloat32 ConvertedWeights(const ConvUpdateConst& op,
                               const Tensor<OHWI, DataType::FLOAT32>& weights) {
  // Takes the group size from the operation itself, so the blocks match the kernel it generated.
  // The type is forced to FLOAT32 because the host tensor holds floats at any precision.
  WeightsDescription desc = op.GetWeightsDescription();
  desc.type = DataType::FLOAT32;
  std::vector<uint8_t> bytes(GetTotalElementsCountForLayout(desc, weights.shape) * 4);
  RearrangeWeights(weights, desc, absl::MakeSpan(bytes));
  TensorFloat32 tensor;
  // Four floats make one 16-byte pixel: weights of 20 x 3 x 3 x 12 are 2160 floats, 8640 bytes and
  // a width of 540.
  tensor.shape = BHWC(1, 1, bytes.size() / 16, 4);
  tensor.data.resize(bytes.size() / 4);
  std::memcpy(tensor.data.data(), bytes.data(), bytes.size());
  return tensor;
}

Tensor<OHWI, DataType::FLOAT32> RandomWeights(const OHWI& shape, int seed) {
  Tensor<OHWI, DataType::FLOAT32> weights;
  weights.shape = shape;
  weights.data = RandomValues(shape.DimensionsProduct(), seed);
  return weights;
}

constexpr CalculationsPrecision kPrecisions[] = {
    CalculationsPrecision::F32, CalculationsPrecision::F32_F16, CalculationsPrecision::F16};

// Shares one environment setup among the kinds of operation that the first suite does not create,
// each run in the three precisions.
class ConvUpdateConstKindsTest : public ::testing::TestWithParam<CalculationsPrecision> {
 protected:
  // Takes the operation by value and gives it up to the environment, so callers must read what
  // they need from it beforehand. A failed run is recorded as a test failure, but the error is
  // still computed.
  double Run(const OperationDef& definition, ConvUpdateConst op,
             const std::vector<TensorFloat32>& srcs, const BHWC& dst_shape,
             const std::vector<double>& expected) {
    TensorFloat32 dst;
    const absl::Status run = env_.env().ExecuteGPUOperation(
        srcs, std::make_unique<ConvUpdateConst>(std::move(op)), std::vector<BHWC>{dst_shape},
        std::vector<TensorFloat32*>{&dst});
    EXPECT_TRUE(run.ok()) << run;
    (void)definition;
    return testing_adreno::RelativeError(dst.data, expected);
  }
  CalculationsPrecision precision() const { return GetParam(); }

  AdrenoEnvironment env_{650, 37, true};
};

TEST_P(ConvUpdateConstKindsTest, FullyConnectedWithBatch) {
  ASSERT_TRUE(env_.status().ok());
  FullyConnectedAttributes attr;
  // Twenty inputs are 5 slices, an odd number, so halves must read one slice per step too; 13
  // outputs leave three unused channels in the last of 4 slices.
  attr.weights = RandomWeights(OHWI(13, 1, 1, 20), 4);
  attr.bias.shape = Linear(13);
  attr.bias.data = RandomValues(13, 5);
  TensorFloat32 src;
  // Two batches at a single pixel: the items X = 0 and X = 1 must become B = 0 and B = 1, both at
  // X = 0.
  src.shape = BHWC(2, 1, 1, 20);
  src.data = RandomValues(src.shape.DimensionsProduct(), 6);
  const BHWC dst_shape(2, 1, 1, 13);
  const OperationDef definition = env_.Definition(precision(), TensorStorageType::BUFFER, true);
  ConvUpdateConst op = CreateConvUpdateConst(env_.gpu_info(), definition, attr, &dst_shape);
  EXPECT_LE(Run(definition, std::move(op), {src}, dst_shape,
                RowProduct(src.shape, src.data, attr.weights, attr.bias.data)),
            Tolerance(precision()));
}

TEST_P(ConvUpdateConstKindsTest, RunTimeWeights) {
  ASSERT_TRUE(env_.status().ok());
  // Supplies only the geometry for DstShape and Reference; the weights and padding that the
  // operation sees are in attr.
  ConvCase c{.name = "", .src = BHWC(1, 6, 5, 12), .dst_channels = 20};
  Convolution2DAttributes attr;
  attr.padding.prepended = c.prepended;
  attr.padding.appended = c.appended;
  attr.weights = RandomWeights(OHWI(20, 3, 3, 12), 7);
  attr.bias.shape = Linear(20);
  attr.bias.data = RandomValues(20, 8);
  TensorFloat32 src;
  src.shape = c.src;
  src.data = RandomValues(c.src.DimensionsProduct(), 9);
  OperationDef definition = env_.Definition(precision(), TensorStorageType::BUFFER, false);
  // The second source makes GenerateCode declare "weights" as a bound buffer rather than expect an
  // upload.
  definition.src_tensors.push_back(TensorDescriptor(DeduceDataTypeFromPrecision(precision()),
                                                    TensorStorageType::BUFFER, Layout::HWC));
  const BHWC dst_shape = DstShape(c);
  const OHWI& w = attr.weights.shape;
  ConvUpdateConst op = CreateConvUpdateConstDynamicWeights(env_.gpu_info(), definition, attr,
                                                           BHWC(w.o, w.h, w.w, w.i), &dst_shape);
  // Must precede the call to Run, which moves the operation away.
  const TensorFloat32 weights = ConvertedWeights(op, attr.weights);
  EXPECT_LE(Run(definition, std::move(op), {src, weights}, dst_shape, Reference(c, src.data, attr)),
            Tolerance(precision()));
}

TEST_P(ConvUpdateConstKindsTest, BatchedProductHasWeightsPerRow) {
  ASSERT_TRUE(env_.status().ok());
  const BHWC src_shape(1, 5, 9, 8);
  // One 12 x 8 matrix for each of the five rows.
  const Tensor<OHWI, DataType::FLOAT32> weights = RandomWeights(OHWI(12, 5, 1, 8), 10);
  TensorFloat32 src;
  src.shape = src_shape;
  src.data = RandomValues(src_shape.DimensionsProduct(), 11);
  OperationDef definition = env_.Definition(precision(), TensorStorageType::BUFFER, false);
  definition.src_tensors.push_back(TensorDescriptor(DeduceDataTypeFromPrecision(precision()),
                                                    TensorStorageType::BUFFER, Layout::HWC));
  const BHWC dst_shape(1, 5, 9, 12);
  // The shape describes one matrix, while the converted buffer holds five. BindArguments derives
  // the step between rows from the source height, which therefore has to equal the number of
  // matrices.
  ConvUpdateConst op = CreateConvUpdateConstBatchedMatMul(env_.gpu_info(), definition,
                                                          OHWI(12, 1, 1, 8), &dst_shape);
  EXPECT_TRUE(op.params().weights_per_row);
  const TensorFloat32 converted = ConvertedWeights(op, weights);
  EXPECT_LE(Run(definition, std::move(op), {src, converted}, dst_shape,
                RowProduct(src_shape, src.data, weights, {})),
            Tolerance(precision()));
}

TEST_P(ConvUpdateConstKindsTest, WinogradStageMultipliesEachOfTheTileRows) {
  ASSERT_TRUE(env_.status().ok());
  Convolution2DAttributes attr;
  attr.weights = RandomWeights(OHWI(8, 3, 3, 8), 12);
  Tensor<OHWI, DataType::FLOAT32> winograd;
  // The operation receives the untransformed 3x3 weights and transforms them itself; this copy
  // only feeds the expected result.
  RearrangeWeightsToWinograd4x4To6x6Weights(attr.weights, &winograd);
  // 36 rows of transformed tiles, four tiles each.
  TensorFloat32 src;
  src.shape = BHWC(1, 36, 4, 8);
  src.data = RandomValues(src.shape.DimensionsProduct(), 13);
  const OperationDef definition = env_.Definition(precision(), TensorStorageType::BUFFER, false);
  const BHWC dst_shape(1, 36, 4, 8);
  ConvUpdateConst op =
      CreateConvUpdateConstWino4x4To6x6(env_.gpu_info(), definition, attr, &dst_shape);
  EXPECT_LE(Run(definition, std::move(op), {src}, dst_shape,
                RowProduct(src.shape, src.data, winograd, {})),
            Tolerance(precision()));
}

// Creation also uploads weights and bias, so both need their full size although their values do
// not matter here.
ConvUpdateConstParams ParamsOf(const GpuInfo& gpu, CalculationsPrecision precision,
                               int src_channels, int dst_channels, const BHWC* dst_shape,
                               int groups = 1) {
  Convolution2DAttributes attr;
  attr.groups = groups;
  attr.weights.shape = OHWI(dst_channels, 3, 3, src_channels / groups);
  attr.weights.data.resize(attr.weights.shape.DimensionsProduct());
  attr.bias.shape = Linear(dst_channels);
  attr.bias.data.resize(dst_channels);
  return CreateConvUpdateConst(gpu, HandMadeDefinition(precision), attr, dst_shape).params();
}

TEST(ConvUpdateConstParamsTest, OutputSlicesPerThreadFollowTheSliceCount) {
  const GpuInfo gpu = HandMadeAdreno(650);
  // The null shape rules out the reduction for small outputs, so the table shows the first guess
  // alone. Odd counts below 7 give 1, while 7 already gives 4 and leaves one slice of the last
  // work item empty.
  const int expected[] = {1, 2, 1, 4, 1, 2, 4, 4};
  for (int slices = 1; slices <= 8; ++slices) {
    EXPECT_EQ(
        ParamsOf(gpu, CalculationsPrecision::F32, 8, slices * 4, nullptr).dst_slices_per_thread,
        expected[slices - 1])
        << slices;
  }
}

TEST(ConvUpdateConstParamsTest, HalvesReadTwoSourceSlicesWhenTheyPair) {
  const GpuInfo gpu = HandMadeAdreno(650);
  EXPECT_EQ(ParamsOf(gpu, CalculationsPrecision::F32, 8, 16, nullptr).src_slices_per_iteration, 1);
  EXPECT_EQ(ParamsOf(gpu, CalculationsPrecision::F16, 8, 16, nullptr).src_slices_per_iteration, 2);
  // Twelve channels are 3 slices, which cannot be paired without reading past the end.
  EXPECT_EQ(ParamsOf(gpu, CalculationsPrecision::F32_F16, 12, 16, nullptr).src_slices_per_iteration,
            1);
}

TEST(ConvUpdateConstParamsTest, SpatialMappingAndOccupancy) {
  const GpuInfo gpu = HandMadeAdreno(650);
  // Both mappings need 384 work groups for this frame, and linear must be strictly better to be
  // chosen. The strip below needs 8 against 10.
  const BHWC frame(1, 192, 256, 64);
  EXPECT_FALSE(ParamsOf(gpu, CalculationsPrecision::F32, 8, 64, &frame).linear_spatial);
  const BHWC strip(1, 10, 100, 64);
  EXPECT_TRUE(ParamsOf(gpu, CalculationsPrecision::F32, 8, 64, &strip).linear_spatial);
  // One work group times 8 slices stays below both thresholds for any number of compute units, so
  // 4 slices per thread fall to 2 and then to 1.
  const BHWC pixel(1, 1, 1, 32);
  const ConvUpdateConstParams tiny =
      ParamsOf(HandMadeAdreno(650, 37, 8), CalculationsPrecision::F32, 8, 32, &pixel);
  EXPECT_EQ(tiny.dst_slices_per_thread, 1);
  EXPECT_FALSE(tiny.linear_spatial);
}

TEST(ConvUpdateConstParamsTest, SlotsShareTheScratchBudget) {
  // Sixteen outputs make 256-byte slots: 3072 / 256 = 12 and 7168 / 256 = 28. Four outputs make
  // 64-byte slots, of which 48 and 112 would fit, so the wave limits of 16 and 30 decide.
  EXPECT_EQ(
      ParamsOf(HandMadeAdreno(650), CalculationsPrecision::F32, 8, 16, nullptr).subgroup_slots, 12);
  EXPECT_EQ(
      ParamsOf(HandMadeAdreno(640), CalculationsPrecision::F32, 8, 16, nullptr).subgroup_slots, 28);
  EXPECT_EQ(ParamsOf(HandMadeAdreno(650), CalculationsPrecision::F32, 8, 4, nullptr).subgroup_slots,
            16);
  EXPECT_EQ(ParamsOf(HandMadeAdreno(640), CalculationsPrecision::F32, 8, 4, nullptr).subgroup_slots,
            30);
}

TEST(ConvUpdateConstParamsTest, GroupsKeepWholeGroupsPerThread) {
  const GpuInfo gpu = HandMadeAdreno(650);
  // Six output slices first suggest 2 per thread, but a group has 3, so the number drops to 1. In
  // the next check each group has 8 slices and 4 per thread divides them.
  EXPECT_EQ(ParamsOf(gpu, CalculationsPrecision::F32, 16, 24, nullptr, 2).dst_slices_per_thread, 1);
  EXPECT_EQ(ParamsOf(gpu, CalculationsPrecision::F32, 16, 64, nullptr, 2).dst_slices_per_thread, 4);
}

TEST(ConvUpdateConstParamsTest, WorkGroupsHold128Items) {
  const GpuInfo gpu = HandMadeAdreno(650);
  const OperationDef definition = HandMadeDefinition(CalculationsPrecision::F32);
  const BHWC strip(1, 10, 100, 64);
  Convolution2DAttributes attr;
  attr.weights.shape = OHWI(64, 3, 3, 8);
  attr.weights.data.resize(attr.weights.shape.DimensionsProduct());
  attr.bias.shape = Linear(64);
  attr.bias.data.resize(64);
  const ConvUpdateConst linear = CreateConvUpdateConst(gpu, definition, attr, &strip);
  ASSERT_TRUE(linear.params().linear_spatial);
  EXPECT_EQ(linear.work_group_size_, int3(128, 1, 1));
  const BHWC frame(1, 192, 256, 64);
  EXPECT_EQ(CreateConvUpdateConst(gpu, definition, attr, &frame).work_group_size_, int3(16, 8, 1));

  // The frame alone would select 16 x 8, but weights per row require that a wave stays in one row.
  const ConvUpdateConst batched =
      CreateConvUpdateConstBatchedMatMul(gpu, definition, OHWI(16, 1, 1, 8), &frame);
  EXPECT_EQ(batched.work_group_size_, int3(128, 1, 1));
  std::vector<int3> groups;
  // Only exhaustive tuning consults the kernel info, so an empty one is enough here.
  batched.GetPossibleKernelWorkGroups(TuningType::kFast, gpu, KernelInfo{}, &groups);
  EXPECT_EQ(groups, std::vector<int3>{int3(128, 1, 8)});
}

TEST(ConvUpdateConstParamsTest, OlderCompilersRefuseMoreWavesThanSlots) {
  Convolution2DAttributes attr;
  attr.weights.shape = OHWI(16, 1, 1, 8);
  attr.padding.prepended = HW(0, 0);
  attr.padding.appended = HW(0, 0);
  attr.weights.data.resize(attr.weights.shape.DimensionsProduct());
  attr.bias.shape = Linear(16);
  attr.bias.data.resize(16);
  // Sixteen F32 outputs give 12 slots against 16 waves. Compiler 37 limits the waves itself and
  // passes; compiler 36 must refuse.
  for (int compiler : {36, 37}) {
    const GpuInfo gpu = HandMadeAdreno(650, compiler);
    ConvUpdateConst op =
        CreateConvUpdateConst(gpu, HandMadeDefinition(CalculationsPrecision::F32), attr, nullptr);
    EXPECT_EQ(op.params().x_kernel_is_1, compiler == 37);
    KernelInfo info;
    // No private memory means that the full wave count of the GPU is assumed.
    info.private_memory_size = 0;
    const absl::Status status = op.PostCompileCheck(gpu, info);
    if (compiler == 37) {
      EXPECT_TRUE(status.ok());
    } else {
      EXPECT_EQ(status.code(), absl::StatusCode::kResourceExhausted);
      EXPECT_EQ(status.message(), "We cannot create so many subgroups for ConvUpdateConst - 16");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Precisions, ConvUpdateConstKindsTest, ::testing::ValuesIn(kPrecisions));

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Kernels, ConvUpdateConstTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tflite::gpu
