/*
 * Builds small models in memory, runs them through the interpreter and compares the three
 * operators with straightforward reference loops. A case struct describes one node: a model
 * function turns it into tensors and option bytes, a reference function computes the expected
 * values, and RunModel returns what the interpreter produced. Output tensors are declared with
 * shape {1}, so a matching shape shows that the kernel's Prepare resized them. Pooling and
 * unpooling are compared exactly, since they only move or clamp values, while the transposed
 * convolution reference gets a tolerance for its sums. The last test covers nodes that must fail
 * in AllocateTensors and the text they report.
 */
#include "tflite/operations/custom_operations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "gmock/gmock.h"
#include "tensorflow/lite/mutable_op_resolver.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"

namespace tflite::operations {
namespace {

using ::test::ModelBuilder;
using ::test::ModelBytes;
using ::test::Shape;
using ::testing::Pointwise;

// Padding codes, the first integer of each operator's options. The cases also pass other codes:
// pooling with 5 is expected to give height and width 0, and transposed convolution with 7 the
// same uncut output as kValid.
constexpr int kSame = 1;
constexpr int kValid = 2;
constexpr float kLargest = std::numeric_limits<float>::max();

// Packs the integers as consecutive 4-byte values in the host's byte order. Options carry no
// names, so the order of the list decides their meaning. An empty list gives a node without option
// bytes.
std::vector<uint8_t> Options(const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Built on the first call and not deleted, so the tests share one resolver. The names must equal
// those given to AddCustomOperator, because the interpreter finds a custom kernel by its name.
const MutableOpResolver& Resolver() {
  static const MutableOpResolver* const resolver = [] {
    auto* r = new MutableOpResolver;
    r->AddCustom("MaxPoolingWithArgmax2D", RegisterMaxPoolingWithArgmax2D());
    r->AddCustom("MaxUnpooling2D", RegisterMaxUnpooling2D());
    r->AddCustom("Convolution2DTransposeBias", RegisterConvolution2DTransposeBias());
    return r;
  }();
  return *resolver;
}

// Both vectors follow the order of the model's outputs: for pooling, entry 0 holds the maxima and
// entry 1 the indices.
struct Outcome {
  test::Tensors outputs;
  std::vector<Shape> shapes;
};

Outcome RunModel(const ModelBytes& model, const test::Tensors& inputs) {
  const auto interpreter = test::MakeInterpreter(model.data(), &Resolver());
  Outcome run{test::Invoke(*interpreter, inputs), {}};
  // The dimensions are read from the interpreter's tensors after the run, since the model itself
  // only declares {1} for them.
  for (const int index : interpreter->outputs()) {
    const TfLiteIntArray* dims = interpreter->tensor(index)->dims;
    run.shapes.emplace_back(dims->data, dims->data + dims->size);
  }
  return run;
}

// Plain references, written from the definitions rather than from the kernels' loops.

int At(const Shape& s, int b, int y, int x, int c) {
  // Row-major offset with the last dimension varying fastest. In shape {1, 6, 10, 2}, row 1,
  // column 2, channel 1 is (1 * 10 + 2) * 2 + 1 = 25. The transposed convolution reference also
  // uses it for weights, with the output channel in the place of the batch.
  return ((b * s[1] + y) * s[2] + x) * s[3] + c;
}

struct PoolCase {
  Shape input;
  // Width comes before height here, but Shape holds height before width. The initializers depend
  // on this order: {2, 7, 5, 3}, 3, 2, 2, 1 is an input 7 high and 5 wide, under a filter 3 wide
  // and 2 high that steps 2 across and 1 down.
  int filter_width, filter_height, stride_width, stride_height, padding, activation;
  // SCOPED_TRACE streams the case, so a failed expectation inside the loop names it. Batch and
  // activation are not printed.
  friend std::ostream& operator<<(std::ostream& out, const PoolCase& c) {
    return out << c.input[1] << "x" << c.input[2] << "x" << c.input[3] << " filter "
               << c.filter_width << "x" << c.filter_height << " stride " << c.stride_width << "x"
               << c.stride_height << " padding " << c.padding;
  }
};

// Number of windows along one side. With size 5, filter 3 and stride 2, SAME gives ceil(2.5) = 3
// and VALID gives (5 - 3) / 2 + 1 = 2. Unknown codes give 0, which leaves the reference with no
// values.
int PooledSize(int size, int filter, int stride, int padding) {
  if (padding == kSame) return static_cast<int>(std::ceil(size / double(stride)));
  if (padding == kValid) return std::max(0, (size - filter) / stride + 1);
  return 0;
}

struct Pooled {
  Shape shape;
  std::vector<float> maxima, indices;
};

Pooled ReferencePool(const PoolCase& c, const std::vector<float>& input) {
  const Shape& in = c.input;
  const int height = PooledSize(in[1], c.filter_height, c.stride_height, c.padding);
  const int width = PooledSize(in[2], c.filter_width, c.stride_width, c.padding);
  // Half of what the windows cover beyond the input goes before it, rounded down. Three windows of
  // 3 at stride 2 cover 7, so an input of 5 gets (7 - 5) / 2 = 1 row above.
  const int pad_y = std::max(0, ((height - 1) * c.stride_height + c.filter_height - in[1]) / 2);
  const int pad_x = std::max(0, ((width - 1) * c.stride_width + c.filter_width - in[2]) / 2);
  // Codes 1, 2 and 3 clamp to [0, max], [-1, 1] and [0, 6]; other codes leave finite values alone.
  // The clamp is applied after the search, so it changes the maximum but not its index.
  const float low = c.activation == 1 || c.activation == 3 ? 0 : c.activation == 2 ? -1 : -kLargest;
  const float high = c.activation == 3 ? 6 : c.activation == 2 ? 1 : kLargest;
  Pooled result{{in[0], height, width, in[3]}, {}, {}};
  for (int b = 0; b < in[0]; ++b) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int ch = 0; ch < in[3]; ++ch) {
          float best = -kLargest;
          int where = 0;
          // One counter runs over the whole window, including places outside the input, so i is
          // already the row-major position that the index output must show.
          for (int i = 0; i < c.filter_height * c.filter_width; ++i) {
            const int in_y = y * c.stride_height - pad_y + i / c.filter_width;
            const int in_x = x * c.stride_width - pad_x + i % c.filter_width;
            if (in_y < 0 || in_y >= in[1] || in_x < 0 || in_x >= in[2]) continue;
            // The strict comparison keeps the first of several equal values, and the kernel has to
            // break ties the same way for the indices to match.
            if (input[At(in, b, in_y, in_x, ch)] > best) {
              best = input[At(in, b, in_y, in_x, ch)];
              where = i;
            }
          }
          result.maxima.push_back(std::min(std::max(best, low), high));
          result.indices.push_back(where + 0.1f);
        }
      }
    }
  }
  return result;
}

// The options go in the kernel's order, which starts with the padding and puts strides before
// filters, unlike PoolCase.
ModelBytes PoolModel(const PoolCase& c) {
  ModelBuilder builder;
  builder.AddCustomOperator("MaxPoolingWithArgmax2D", {builder.AddInput(c.input)},
                            {builder.AddOutput({1}), builder.AddOutput({1})},
                            Options({c.padding, c.stride_width, c.stride_height, c.filter_width,
                                     c.filter_height, c.activation}));
  return builder.Build();
}

TEST(MaxPoolingWithArgmax2DTest, MatchesTheReference) {
  const PoolCase cases[] = {
      {{1, 4, 4, 1}, 2, 2, 2, 2, kValid, 0}, {{1, 5, 5, 1}, 3, 3, 2, 2, kSame, 0},
      {{2, 7, 5, 3}, 3, 2, 2, 1, kSame, 3},  {{1, 6, 9, 2}, 2, 3, 3, 2, kValid, 1},
      {{1, 9, 7, 1}, 4, 4, 3, 3, kSame, 2},  {{1, 3, 3, 1}, 2, 2, 2, 2, 5, 0},
  };
  for (const PoolCase& c : cases) {
    SCOPED_TRACE(c);
    // Inputs from -8 to 8 reach beyond both ends of the clamps [-1, 1] and [0, 6], so the
    // activation cases do change values.
    const std::vector<float> input = test::RandomFloats(test::ElementCount(c.input), 3, -8, 8);
    const Pooled expected = ReferencePool(c, input);
    const Outcome run = RunModel(PoolModel(c), {input});
    EXPECT_EQ(run.shapes[0], expected.shape);
    EXPECT_EQ(run.shapes[1], expected.shape);
    EXPECT_EQ(run.outputs[0], expected.maxima);
    EXPECT_EQ(run.outputs[1], expected.indices);
  }
}

TEST(MaxPoolingWithArgmax2DTest, KnownShapesAndTies) {
  const Outcome same =
      RunModel(PoolModel({{1, 5, 5, 1}, 3, 3, 2, 2, kSame, 0}), {std::vector<float>(25, 1.0f)});
  EXPECT_EQ(same.shapes[0], (Shape{1, 3, 3, 1}));
  // Every window holds equals, so the first place inside the input wins: the corner window has
  // padding 1 above and to the left.
  EXPECT_EQ(same.outputs[1][0], 4.1f);
  // The centre window starts at 1 * 2 - 1 = 1 in both directions and lies wholly inside the input,
  // so its position 0 wins.
  EXPECT_EQ(same.outputs[1][4], 0.1f);
}

// Unpooling

struct UnpoolCase {
  // Shape of the values and of the indices alike.
  Shape input;
  int filter_width, filter_height, stride_width, stride_height;
};

std::vector<float> ReferenceUnpool(const UnpoolCase& c, const std::vector<float>& input,
                                   const std::vector<float>& indices) {
  const Shape& in = c.input;
  const Shape out = {in[0], in[1] * c.filter_height, in[2] * c.filter_width, in[3]};
  // The padding is measured against the enlarged output, not the input. It is positive only if the
  // strides spread the windows beyond the output, and in the cases below it comes to 0.
  const int pad_y = std::max(0, ((in[1] - 1) * c.stride_height + c.filter_height - out[1]) / 2);
  const int pad_x = std::max(0, ((in[2] - 1) * c.stride_width + c.filter_width - out[2]) / 2);
  std::vector<float> result(test::ElementCount(out));
  for (int b = 0; b < in[0]; ++b) {
    for (int y = 0; y < in[1]; ++y) {
      for (int x = 0; x < in[2]; ++x) {
        for (int ch = 0; ch < in[3]; ++ch) {
          const float index = indices[At(in, b, y, x, ch)];
          // The negated comparison also skips NaN, for which every ordered comparison is false. It
          // must come before the cast, because converting NaN or a value too large for int is
          // undefined.
          if (!(std::abs(index) < 1e6f)) continue;
          const int i = static_cast<int>(index);
          const int to_y = y * c.stride_height - pad_y + i / c.filter_width;
          const int to_x = x * c.stride_width - pad_x + i % c.filter_width;
          if (to_y < 0 || to_y >= out[1] || to_x < 0 || to_x >= out[2]) continue;
          // Where strides are smaller than the filter, windows overlap and two values can hit one
          // place. The later one stays, so this loop order has to agree with the kernel's.
          result[At(out, b, to_y, to_x, ch)] = input[At(in, b, y, x, ch)];
        }
      }
    }
  }
  return result;
}

ModelBytes UnpoolModel(const UnpoolCase& c) {
  ModelBuilder builder;
  builder.AddCustomOperator(
      "MaxUnpooling2D", {builder.AddInput(c.input), builder.AddInput(c.input)},
      {builder.AddOutput({1})},
      Options({kValid, c.stride_width, c.stride_height, c.filter_width, c.filter_height}));
  return builder.Build();
}

// Chains both operators with equal options. Pooling turns 6x10 into 3x5 and unpooling multiplies
// that by the 2x2 filter, which restores the image's shape.
TEST(MaxUnpooling2DTest, PutsPooledValuesBackWhereTheyCameFrom) {
  const Shape image = {1, 6, 10, 2};
  ModelBuilder builder;
  // These tensors link the two nodes and are not model outputs. Pooling's Prepare resizes them to
  // {1, 3, 5, 2} before unpooling's Prepare checks that their shapes agree.
  const int pooled = builder.AddTensor({1});
  const int indices = builder.AddTensor({1});
  builder.AddCustomOperator("MaxPoolingWithArgmax2D", {builder.AddInput(image)}, {pooled, indices},
                            Options({kValid, 2, 2, 2, 2, 0}));
  builder.AddCustomOperator("MaxUnpooling2D", {pooled, indices}, {builder.AddOutput({1})},
                            Options({kValid, 2, 2, 2, 2}));
  const std::vector<float> input = test::RandomFloats(test::ElementCount(image), 5);
  const Outcome run = RunModel(builder.Build(), {input});

  ASSERT_EQ(run.shapes[0], image);
  for (int y = 0; y < 6; y += 2) {
    for (int x = 0; x < 10; x += 2) {
      for (int c = 0; c < 2; ++c) {
        // Stride equals filter, so the 2x2 blocks do not overlap and each must hold exactly one
        // value, at the place it had in the image. This relies on no block having a maximum of 0.
        int nonzero = 0;
        float largest = -kLargest;
        for (int i = 0; i < 4; ++i) {
          const int at = At(image, 0, y + i / 2, x + i % 2, c);
          largest = std::max(largest, input[at]);
          if (run.outputs[0][at] != 0) {
            ++nonzero;
            EXPECT_EQ(run.outputs[0][at], input[at]);
          }
        }
        EXPECT_EQ(nonzero, 1);
        EXPECT_THAT(run.outputs[0], testing::Contains(largest));
      }
    }
  }
}

TEST(MaxUnpooling2DTest, MatchesTheReferenceAndSkipsBadIndices) {
  const UnpoolCase cases[] = {
      {{1, 3, 5, 1}, 2, 2, 1, 1}, {{2, 5, 3, 3}, 3, 2, 3, 2}, {{1, 4, 4, 2}, 2, 3, 2, 1}};
  for (const UnpoolCase& c : cases) {
    const size_t count = test::ElementCount(c.input);
    const std::vector<float> input = test::RandomFloats(count, 7);
    // Mostly places inside the window, some far outside it or no number at all.
    std::vector<float> indices = test::RandomFloats(count, 8, -2, c.filter_width * c.filter_height);
    // These three must be skipped without disturbing other places. 1e9 is below the kernel's
    // position limit of 2^30, so there it is dropped by the check against the output's bounds,
    // while the reference already drops it by size.
    indices[0] = NAN;
    indices[count / 2] = 1e9f;
    indices[count - 1] = -1e9f;
    const Outcome run = RunModel(UnpoolModel(c), {input, indices});
    EXPECT_EQ(run.shapes[0], (Shape{c.input[0], c.input[1] * c.filter_height,
                                    c.input[2] * c.filter_width, c.input[3]}));
    EXPECT_EQ(run.outputs[0], ReferenceUnpool(c, input, indices));
  }
}

// Transposed convolution

struct TransposeCase {
  Shape input;
  // Height comes before width here, the reverse of the pooling cases and of the strides in the
  // operator's options.
  int out_channels, filter_height, filter_width, stride_height, stride_width, padding;
  friend std::ostream& operator<<(std::ostream& out, const TransposeCase& c) {
    return out << c.input[1] << "x" << c.input[2] << "x" << c.input[3] << " filter "
               << c.filter_height << "x" << c.filter_width << " stride " << c.stride_height << "x"
               << c.stride_width << " padding " << c.padding;
  }
};

struct Transposed {
  Shape shape;
  std::vector<float> values;
};

// Scatters every input sample over the whole, uncut output, then cuts the SAME window out of it.
// That cut leaves stride times the input only where the filter covers at most one stride beyond.
Transposed ReferenceTranspose(const TransposeCase& c, const std::vector<float>& input,
                              const std::vector<float>& weights, const std::vector<float>& bias) {
  const Shape& in = c.input;
  const Shape filter = {c.out_channels, c.filter_height, c.filter_width, in[3]};
  // Each input sample touches a filter-sized patch, and patches start one stride apart. Four
  // samples with stride 2 and filter 3 reach 3 * 2 + 3 = 9.
  const Shape full = {in[0], (in[1] - 1) * c.stride_height + c.filter_height,
                      (in[2] - 1) * c.stride_width + c.filter_width, c.out_channels};
  // Summing in double keeps the reference's own rounding far below the tolerance used in the
  // comparison.
  std::vector<double> sums(test::ElementCount(full));
  for (int b = 0; b < in[0]; ++b) {
    for (int y = 0; y < in[1]; ++y) {
      for (int x = 0; x < in[2]; ++x) {
        for (int fy = 0; fy < c.filter_height; ++fy) {
          for (int fx = 0; fx < c.filter_width; ++fx) {
            for (int oc = 0; oc < c.out_channels; ++oc) {
              for (int ic = 0; ic < in[3]; ++ic) {
                sums[At(full, b, y * c.stride_height + fy, x * c.stride_width + fx, oc)] +=
                    double{input[At(in, b, y, x, ic)]} * weights[At(filter, oc, fy, fx, ic)];
              }
            }
          }
        }
      }
    }
  }
  int cut_y = 0;
  int cut_x = 0;
  if (c.padding == kSame) {
    // With 4 samples, stride 2 and filter 3, the cut is 3 - 1 - 3 % 2 = 1, which brings 9 down to
    // 8, twice the input.
    cut_y = std::max(0, c.filter_height - 1 - (in[1] - 1) % c.stride_height);
    cut_x = std::max(0, c.filter_width - 1 - (in[2] - 1) % c.stride_width);
  }
  Transposed result{{in[0], full[1] - cut_y, full[2] - cut_x, c.out_channels}, {}};
  for (int b = 0; b < in[0]; ++b) {
    for (int y = 0; y < result.shape[1]; ++y) {
      for (int x = 0; x < result.shape[2]; ++x) {
        for (int oc = 0; oc < c.out_channels; ++oc) {
          // Half of the cut, rounded down, is taken from the start and the rest from the end: a
          // cut of 1 removes only the last row or column, a cut of 2 one on either side. The bias
          // is added once per output value, not once per sample.
          result.values.push_back(bias[oc] + sums[At(full, b, y + cut_y / 2, x + cut_x / 2, oc)]);
        }
      }
    }
  }
  return result;
}

// Weights and bias are constants inside the model, so the input is the only tensor to fill at run
// time. The filter size is not among the options; the kernel can take it only from the shape of
// the weights.
ModelBytes TransposeModel(const TransposeCase& c, const std::vector<float>& weights,
                          const std::vector<float>& bias) {
  ModelBuilder builder;
  builder.AddCustomOperator(
      "Convolution2DTransposeBias",
      {builder.AddInput(c.input),
       builder.AddFloats({c.out_channels, c.filter_height, c.filter_width, c.input[3]}, weights),
       builder.AddFloats({c.out_channels}, bias)},
      {builder.AddOutput({1})}, Options({c.padding, c.stride_width, c.stride_height}));
  return builder.Build();
}

// The cases mix odd and even filters, unequal strides for height and width, several batches and
// channel counts, and a padding code that is neither SAME nor VALID.
TEST(Convolution2DTransposeBiasTest, MatchesTheReference) {
  const TransposeCase cases[] = {
      {{1, 4, 4, 2}, 3, 3, 3, 2, 2, kSame}, {{2, 5, 3, 3}, 2, 3, 2, 2, 3, kValid},
      {{1, 3, 4, 1}, 1, 4, 4, 3, 2, kSame}, {{1, 2, 2, 1}, 2, 3, 3, 1, 1, 7},
      {{1, 7, 5, 4}, 5, 2, 5, 1, 3, kSame},
  };
  for (const TransposeCase& c : cases) {
    SCOPED_TRACE(c);
    const std::vector<float> input = test::RandomFloats(test::ElementCount(c.input), 11);
    const std::vector<float> weights =
        test::RandomFloats(c.out_channels * c.filter_height * c.filter_width * c.input[3], 12);
    const std::vector<float> bias = test::RandomFloats(c.out_channels, 13);
    const Transposed expected = ReferenceTranspose(c, input, weights, bias);
    const Outcome run = RunModel(TransposeModel(c, weights, bias), {input});
    EXPECT_EQ(run.shapes[0], expected.shape);
    // The kernel may add the products in another order and in single precision, so the values are
    // compared within 1e-5 instead of exactly.
    EXPECT_THAT(run.outputs[0], Pointwise(testing::FloatNear(1e-5f), expected.values));
  }
}

// With zero weights each product is 0, so the result is exactly the bias and needs no tolerance.
// The 4x4 input grows to 8x8, which makes 64 copies of the three bias values.
TEST(Convolution2DTransposeBiasTest, SameStrideTwoDoublesTheSizeAndZeroWeightsGiveTheBias) {
  const TransposeCase c = {{1, 4, 4, 2}, 3, 3, 3, 2, 2, kSame};
  const std::vector<float> bias = {0.5f, -1, 2};
  const Outcome run = RunModel(TransposeModel(c, std::vector<float>(3 * 3 * 3 * 2), bias),
                               {std::vector<float>(32, 1)});
  EXPECT_EQ(run.shapes[0], (Shape{1, 8, 8, 3}));
  std::vector<float> expected;
  for (int i = 0; i < 64; ++i) expected.insert(expected.end(), bias.begin(), bias.end());
  EXPECT_EQ(run.outputs[0], expected);
}

// Refused nodes

struct Refusal {
  const char* what;
  ModelBytes model;
  // Text that must occur in a recorded report. Most entries quote the checked expression as the
  // TF_LITE_ENSURE macros print it, so renaming a variable or helper in a kernel's check changes
  // what is expected here.
  const char* report;
};

TEST(CustomOperationsTest, RefusesBadNodesWhenPreparing) {
  // The bias length follows the first dimension of the weights, so a refusal comes from the
  // options or the weights under test and not from a bias that does not fit.
  const auto transpose_with = [](const std::vector<int32_t>& options, Shape weights) {
    ModelBuilder builder;
    builder.AddCustomOperator("Convolution2DTransposeBias",
                              {builder.AddInput({1, 3, 3, 2}), builder.AddRandomFloats(weights),
                               builder.AddRandomFloats({weights[0]})},
                              {builder.AddOutput({1})}, Options(options));
    return builder.Build();
  };
  const auto pool_with = [](const std::vector<int32_t>& options, tflite::TensorType type) {
    ModelBuilder builder;
    builder.AddCustomOperator("MaxPoolingWithArgmax2D", {builder.AddInput({1, 4, 4, 1}, "", type)},
                              {builder.AddOutput({1}), builder.AddOutput({1})}, Options(options));
    return builder.Build();
  };
  const auto unpool_with = [](const std::vector<int32_t>& options, const Shape& indices) {
    ModelBuilder builder;
    builder.AddCustomOperator("MaxUnpooling2D",
                              {builder.AddInput({1, 2, 3, 1}), builder.AddInput(indices)},
                              {builder.AddOutput({1})}, Options(options));
    return builder.Build();
  };
  // Every entry breaks one condition and keeps the rest valid, because Prepare stops at its first
  // failed check. In the type mismatch, 2 and 1 are the TfLiteType numbers of int32 and float32.
  const Refusal refusals[] = {
      {"zero stride", transpose_with({kSame, 0, 2}, {2, 3, 3, 2}),
       "stride_width >= 1 && stride_height >= 1 was not true."},
      {"channels differ", transpose_with({kSame, 1, 1}, {2, 3, 3, 1}),
       "::tflite::SizeOfDimension(input, 3) != ::tflite::SizeOfDimension(weights, 3) (2 != 1)"},
      {"short options", transpose_with({kSame, 1}, {2, 3, 3, 2}),
       "The custom options hold 8 bytes, 12 needed."},
      {"integer input", pool_with({kSame, 2, 2, 2, 2, 0}, tflite::TensorType_INT32),
       "input->type != kTfLiteFloat32 (2 != 1)"},
      {"no options", pool_with({}, tflite::TensorType_FLOAT32),
       "The custom options hold 0 bytes, 24 needed."},
      {"indices of another shape", unpool_with({kValid, 2, 2, 2, 2}, {1, 2, 2, 1}),
       "SameDims(indices, input) was not true."},
      {"zero filter", unpool_with({kValid, 2, 2, 0, 2}, {1, 2, 3, 1}),
       "filter_width > 0 && filter_height > 0 was not true."},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    // Declared before the interpreter so that it is destroyed after it, as the interpreter keeps a
    // pointer to its reporter.
    test::RecordingErrorReporter reporter;
    const auto interpreter = test::MakeInterpreter(refusal.model.data(), &Resolver(), &reporter);
    EXPECT_EQ(interpreter->AllocateTensors(), kTfLiteError);
    EXPECT_TRUE(reporter.Contains(refusal.report)) << testing::PrintToString(reporter.reports());
  }
}

}  // namespace
}  // namespace tflite::operations
