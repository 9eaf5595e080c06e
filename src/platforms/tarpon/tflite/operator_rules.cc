/*
 * Decides whether the accelerator can take a node, and gives the reason when it cannot.
 * JudgeOperator finds the operator's row in a table that is built once, refuses versions above the
 * row's limit and then runs the row's rule, if it has one. A rule returns at its first failing
 * test, so the order of its tests decides which reason is reported for a node with several faults.
 * Rules read the node through NodeJudgement, whose accessors turn missing inputs and outputs into
 * null; the rule for control flow also hands the callees back to the caller.
 */
#include "platforms/tarpon/tflite/operator_rules.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

#include "absl/container/flat_hash_map.h"
#include "absl/log/log.h"
#include "platforms/tarpon/model/padding.h"
#include "platforms/tarpon/tflite/converter_op_filter_util.h"
#include "tensorflow/lite/builtin_ops.h"
#include "tensorflow/lite/core/c/builtin_op_data.h"
#include "tensorflow/lite/core/subgraph.h"

namespace platforms::tarpon::tflite {
namespace {

using Reason = ConversionReason;
using Rule = Reason (*)(const NodeJudgement&);

// No version compares greater than this, so a row that carries it leaves any limit on the version
// to its rule.
constexpr int kAnyVersion = INT_MAX;

// Every read of a rule goes through these, so that a node whose lists, shapes or data are shorter
// than its operator's definition is answered MALFORMED_OP rather than read past.
#define VORA_TARPON_REQUIRE(condition) \
  if (!(condition)) return ConversionReason::MALFORMED_OP

// An input that is missing or left out is answered like one that is computed at run time, because
// IsConstantParameterInput is false for both.
Reason ConstantParameter(const NodeJudgement& j, int position) {
  return j.IsConstantParameterInput(position) ? ConversionReason::OK
                                              : ConversionReason::NON_CONSTANT_PARAMETERS;
}

Reason NoActivation(TfLiteFusedActivation activation) {
  return activation == kTfLiteActNone ? ConversionReason::OK
                                      : ConversionReason::UNSUPPORTED_ACTIVATION_FUNCTION;
}

Reason Squeeze(const NodeJudgement& j) {
  return j.InputCount() == 1 ? ConversionReason::OK : ConversionReason::UNEXPECTED_NUMBER_OF_INPUTS;
}

// Just the fused activation is judged; window, stride and padding are not looked at here.
Reason MaxPool(const NodeJudgement& j) {
  const auto* params = j.params<TfLitePoolParams>();
  VORA_TARPON_REQUIRE(params != nullptr);
  return NoActivation(params->activation);
}

Reason Vector(const NodeJudgement& j) {
  // The limit depends on the operator, so it is tested here and the table's rows for these
  // operators set none: version 5 passes for a multiplication and is refused for the others.
  const int max_version =
      GetVectorLayerType(j.registration.builtin_code) == VectorLayerType::kMul ? 5 : 4;
  if (j.registration.version > max_version) return ConversionReason::UNSUPPORTED_OP_VERSION;
  if (j.InputCount() != 2) return ConversionReason::UNEXPECTED_NUMBER_OF_INPUTS;
  const TfLiteTensor* a = j.Input(0);
  const TfLiteTensor* b = j.Input(1);
  VORA_TARPON_REQUIRE(a != nullptr && b != nullptr);
  if (IsConstant(*a) && IsConstant(*b)) return ConversionReason::VECTOR_BOTH_INPUTS_ARE_CONSTANTS;
  // Shapes are aligned at their last dimension, and the surplus leading dimensions of the longer
  // one fit anything. {1, 4, 4, 3} with {3} compares just 3 with 3 and passes; {4, 3} with {2, 3}
  // fails at the second step, 4 against 2. A scalar has nothing to compare.
  for (int i = 1; i <= std::min(Rank(*a), Rank(*b)); ++i) {
    const int da = a->dims->data[Rank(*a) - i];
    const int db = b->dims->data[Rank(*b) - i];
    if (da != 1 && db != 1 && da != db)
      return ConversionReason::VECTOR_INPUTS_NOT_BROADCAST_COMPATIBLE;
  }
  return ConversionReason::OK;
}

Reason Reduction(const NodeJudgement& j) {
  GetReductionLayerType(j.registration.builtin_code);
  const TfLiteTensor* input = j.Input(0);
  const TfLiteTensor* axes = j.Input(1);
  VORA_TARPON_REQUIRE(input != nullptr && axes != nullptr);
  int count;
  // The axes may come as a scalar, which names one axis, or as a list, whose length is the number
  // of axes. Higher ranks are refused.
  if (Rank(*axes) == 0) {
    count = 1;
  } else if (Rank(*axes) == 1) {
    count = axes->dims->data[0];
  } else {
    return ConversionReason::REDUCTION_AXIS_CARDINALITY;
  }
  for (int i = 0; i < count; ++i) {
    const std::optional<int64_t> axis = ReadInteger(*axes, i);
    // Also the answer for axes that are not known yet: a tensor without data cannot be read.
    VORA_TARPON_REQUIRE(axis.has_value());
    if (*axis >= 0) continue;
    // For an input of rank 4, axis -1 resolves to 3 and passes, while -4 resolves to 0 and is
    // refused.
    const int64_t resolved = Rank(*input) + *axis;
    if (resolved <= 0) {
      LOG(ERROR) << "Negative (" << resolved << ") reduction axis is not supported";
      return ConversionReason::REDUCTION_UNSUPPORTED_DIMENSION;
    }
  }
  return ConversionReason::OK;
}

// The extents that the windows along one axis cover inside the input.
std::vector<int64_t> WindowExtents(int outputs, int input_size, int filter, int stride,
                                   int before) {
  // Keeps each extent once, in the order of first appearance. With 3 outputs, input 5, filter 3,
  // stride 2 and 1 of padding before, the windows start at -1, 1 and 3 and cover 2, 3 and 2
  // elements, which gives {2, 3}.
  std::vector<int64_t> extents;
  for (int o = 0; o < outputs; ++o) {
    // Widened before multiplying, so that a large output position times the stride does not
    // overflow an int.
    const int64_t start = int64_t{o} * stride - before;
    const int64_t extent =
        std::min<int64_t>(input_size, start + filter) - std::max<int64_t>(start, 0);
    if (std::find(extents.begin(), extents.end(), extent) == extents.end())
      extents.push_back(extent);
  }
  return extents;
}

Reason AveragePool(const NodeJudgement& j) {
  const auto* params = j.params<TfLitePoolParams>();
  const TfLiteTensor* input = j.Input(0);
  const TfLiteTensor* output = j.Output(0);
  VORA_TARPON_REQUIRE(params != nullptr && input != nullptr && output != nullptr);
  // Axes are counted from the end, with channels last, then width, then height. A shape too short
  // to have one of them gets an extent of 1.
  const int input_width = Dim(*input, Rank(*input) - 2).value_or(1);
  const int input_height = Dim(*input, Rank(*input) - 3).value_or(1);
  const int output_width = Dim(*output, Rank(*output) - 2).value_or(1);
  const int output_height = Dim(*output, Rank(*output) - 3).value_or(1);
  const absl::StatusOr<model::PaddingType> type = GetPaddingType(params->padding);
  VORA_TARPON_REQUIRE(type.ok());
  const absl::StatusOr<model::Padding> padding =
      model::ComputePadding(*type, input_width, input_height, params->filter_width,
                            params->filter_height, params->stride_width, params->stride_height);
  // Without output rows there is no window to count, so a padding that could not be computed
  // matters only inside this branch.
  if (output_height >= 1) {
    VORA_TARPON_REQUIRE(padding.ok());
    // Every count of a window is the product of one extent along x and one along y, and every such
    // product occurs, so the distinct extents of each axis stand for all the output positions.
    const std::vector<int64_t> xs = WindowExtents(output_width, input_width, params->filter_width,
                                                  params->stride_width, padding->width_before);
    const std::vector<int64_t> ys =
        WindowExtents(output_height, input_height, params->filter_height, params->stride_height,
                      padding->height_before);
    // The smallest window count and the least common multiple of all of them. For extents {2, 3}
    // on both axes the counts are 4, 6, 6 and 9, and the multiple grows from 4 to 12 and then to
    // 36.
    uint64_t smallest = UINT64_MAX;
    uint64_t multiple = 1;
    for (int64_t x : xs) {
      for (int64_t y : ys) {
        // Narrowed to 32 bits, sign-extended and then read as unsigned, so that a negative product
        // ranks as a huge count, not as a small one.
        const auto count = static_cast<uint64_t>(int64_t{static_cast<int32_t>(x * y)});
        smallest = std::min(smallest, count);
        // Divides before multiplying to keep the intermediate value small. A count of 0 turns the
        // multiple into 0, where it stays, and the first test keeps it out of gcd.
        multiple = multiple == 0 || count == 0 ? 0 : multiple / std::gcd(multiple, count) * count;
      }
    }
    // The quotient is the largest whole factor needed to bring any count up to the common
    // multiple, and it belongs to the smallest count. In the example above it is 36 / 4 = 9, far
    // below the limit. A smallest count of 0 is caught before the division.
    if (!xs.empty() && (smallest == 0 ? 0 : multiple / smallest) >= 65536) {
      return ConversionReason::AVERAGE_POOL_UNSUPPORTED_KERNEL_AND_STRIDE;
    }
  }
  // Tested last, so a node that fails on both grounds is reported for its window.
  return NoActivation(params->activation);
}

// The count comes before the parameters: a single input is refused for that, even if the
// parameters are missing too.
Reason Concatenation(const NodeJudgement& j) {
  if (j.InputCount() < 2) return ConversionReason::UNEXPECTED_NUMBER_OF_INPUTS;
  const auto* params = j.params<TfLiteConcatenationParams>();
  VORA_TARPON_REQUIRE(params != nullptr);
  return NoActivation(params->activation);
}

Reason Convolution(const NodeJudgement& j) {
  // Input 2 is the bias. A node without one passes, and one with a bias passes when that is
  // constant; weights are not tested here. The rule serves both plain and depthwise convolutions.
  if (j.InputCount() >= 3 && j.HasInput(2)) return ConstantParameter(j, 2);
  return ConversionReason::OK;
}

Reason FullyConnected(const NodeJudgement& j) {
  const auto* params = j.params<TfLiteFullyConnectedParams>();
  VORA_TARPON_REQUIRE(params != nullptr);
  // Tested before the bias, so another weights format is the reason reported whatever the bias is.
  if (params->weights_format != kTfLiteFullyConnectedWeightsFormatDefault) {
    return ConversionReason::FULLY_CONNECTED_WEIGHTS_FORMAT;
  }
  if (j.InputCount() == 3 && j.HasInput(2)) return ConstantParameter(j, 2);
  return ConversionReason::OK;
}

// A scalar, whose product is empty, counts as one element, and so does a tensor without dims. The
// product is taken in 64 bits, because it would overflow an int sooner.
int64_t ElementCount(const TfLiteTensor& tensor) {
  int64_t count = 1;
  for (int i = 0; i < Rank(tensor); ++i) count *= tensor.dims->data[i];
  return count;
}

// The integer LSTM of TensorFlow Lite, whose inputs are: 0 input, 1 to 4 input weights, 5 to 8
// recurrent weights, 9 to 11 peephole weights, 12 to 15 gate biases, 16 projection weights, 17
// projection bias, 18 output state, 19 cell state and 20 to 23 layer-normalisation coefficients.
Reason IntegerLstm(const NodeJudgement& j, int batch_axis) {
  // `batch_axis` tells where the input keeps its batches, 0 or 1; its last axis is the depth in
  // either case. Peephole weights are refused as soon as one of the three is present.
  if (j.InputCount() != 24) return ConversionReason::UNEXPECTED_NUMBER_OF_INPUTS;
  if (j.HasInput(9) || j.HasInput(10) || j.HasInput(11))
    return ConversionReason::LSTM_UNSUPPORTED_KERNEL_TYPE;
  const TfLiteTensor* input = j.Input(0);
  VORA_TARPON_REQUIRE(input != nullptr);
  // Both the batch axis and the depth must exist, which the shape tests below rely on.
  if (Rank(*input) < 2) return ConversionReason::UNEXPECTED_NUMBER_OF_INPUTS;
  const TfLiteTensor* output_state = j.Input(18);
  const TfLiteTensor* cell_state = j.Input(19);
  const TfLiteTensor* input_to_output = j.Input(4);
  const TfLiteTensor* recurrent_to_output = j.Input(8);
  // All four are needed before any shape can be compared: the two states are sized from the
  // dimensions of the two weight matrices.
  VORA_TARPON_REQUIRE(output_state != nullptr && cell_state != nullptr &&
                      input_to_output != nullptr && recurrent_to_output != nullptr);
  if (output_state->type != kTfLiteInt8 || cell_state->type != kTfLiteInt16)
    return ConversionReason::MALFORMED_OP;

  const std::optional<int> batches = Dim(*input, batch_axis);
  // The output gate's weights give the sizes: rows are cells, and the columns of the recurrent
  // matrix are outputs. With 2 batches, 8 cells and 4 outputs, the output state must hold 8
  // elements and the cell state 16.
  const std::optional<int> outputs = Dim(*recurrent_to_output, 1);
  const std::optional<int> cells = Dim(*input_to_output, 0);
  VORA_TARPON_REQUIRE(batches && outputs && cells);
  const int64_t n_batch = *batches;
  const bool shapes_fit = ElementCount(*output_state) == int64_t{*outputs} * n_batch &&
                          ElementCount(*cell_state) == int64_t{*cells} * n_batch &&
                          Dim(*input_to_output, 1) == Dim(*input, Rank(*input) - 1) &&
                          Rank(*recurrent_to_output) == 2 &&
                          Dim(*recurrent_to_output, 0) == cells && Rank(*input_to_output) == 2 &&
                          j.OutputCount() == 1 && j.node.intermediates != nullptr &&
                          j.node.intermediates->size == 5;
  if (!shapes_fit) return ConversionReason::MALFORMED_OP;

  // Optional, but when present it must be a list with one int16 coefficient for each cell.
  if (j.HasInput(21)) {
    const TfLiteTensor* coefficients = j.Input(21);
    VORA_TARPON_REQUIRE(coefficients != nullptr);
    if (Rank(*coefficients) != 1 || Dim(*coefficients, 0) != cells)
      return ConversionReason::MALFORMED_OP;
    if (coefficients->type != kTfLiteInt16) return ConversionReason::UNSUPPORTED_DATA_TYPE;
  }
  if (input->type != kTfLiteInt8) return ConversionReason::UNSUPPORTED_DATA_TYPE;
  // Weights and biases that are left out are skipped. Peephole weights were refused above, so none
  // is present when the loop passes their positions.
  for (int position = 1; position <= 17; ++position) {
    if (!j.HasInput(position)) continue;
    if (!j.IsConstantParameterInput(position)) return ConversionReason::NON_CONSTANT_PARAMETERS;
    const bool is_bias = (position >= 12 && position <= 15) || position == 17;
    // Reading the type through the pointer is sound because the constant test has just passed,
    // which requires a valid tensor. Biases are int32 and weights int8.
    if (j.Input(position)->type != (is_bias ? kTfLiteInt32 : kTfLiteInt8)) {
      return ConversionReason::UNSUPPORTED_DATA_TYPE;
    }
  }
  return ConversionReason::OK;
}

// The basic LSTM cell: inputs 0 input, 1 previous activation, 2 weights, 3 biases, 4 previous
// state; outputs 0 activation, 1 state.
Reason BasicLstm(const NodeJudgement& j, const TfLiteLSTMParams& params) {
  if (params.kernel_type != kTfLiteLSTMBasicKernel)
    return ConversionReason::LSTM_UNSUPPORTED_KERNEL_TYPE;
  if (j.InputCount() != 5) return ConversionReason::UNEXPECTED_NUMBER_OF_INPUTS;
  // Tested in the order listed, so the first missing or wrongly typed tensor decides between
  // MALFORMED_OP and UNSUPPORTED_DATA_TYPE.
  const struct {
    const TfLiteTensor* tensor;
    TfLiteType type;
  } kTypes[] = {{j.Input(0), kTfLiteUInt8}, {j.Input(1), kTfLiteUInt8}, {j.Input(2), kTfLiteUInt8},
                {j.Input(3), kTfLiteInt32}, {j.Input(4), kTfLiteInt16}, {j.Output(1), kTfLiteInt16},
                {j.Output(0), kTfLiteUInt8}};
  for (const auto& expected : kTypes) {
    VORA_TARPON_REQUIRE(expected.tensor != nullptr);
    if (expected.tensor->type != expected.type) return ConversionReason::UNSUPPORTED_DATA_TYPE;
  }
  if (!j.IsConstantParameterInput(2) || !j.IsConstantParameterInput(3)) {
    return ConversionReason::NON_CONSTANT_PARAMETERS;
  }
  return ConversionReason::OK;
}

// The version selects the cell: 1 must be the full kernel and is judged as the integer LSTM, 2
// must be the basic one. No other version is accepted, which is why the table sets no limit.
Reason Lstm(const NodeJudgement& j) {
  const auto* params = j.params<TfLiteLSTMParams>();
  VORA_TARPON_REQUIRE(params != nullptr);
  if (j.registration.version == 1) {
    if (params->kernel_type != kTfLiteLSTMFullKernel)
      return ConversionReason::LSTM_UNSUPPORTED_KERNEL_TYPE;
    const TfLiteTensor* input = j.Input(0);
    VORA_TARPON_REQUIRE(input != nullptr);
    // An input of rank 2 is {batch, depth}, so {2, 16} has 2 batches at axis 0. Otherwise time
    // comes first, and {10, 2, 16} has its 2 batches at axis 1.
    return IntegerLstm(j, Rank(*input) == 2 ? 0 : 1);
  }
  if (j.registration.version == 2) return BasicLstm(j, *params);
  return ConversionReason::UNSUPPORTED_OP_VERSION;
}

Reason UnidirectionalSequenceLstm(const NodeJudgement& j) {
  const auto* params = j.params<TfLiteUnidirectionalSequenceLSTMParams>();
  VORA_TARPON_REQUIRE(params != nullptr);
  // Time-major input is {time, batch, depth}; otherwise the batches come first.
  return IntegerLstm(j, params->time_major ? 1 : 0);
}

Reason Reshape(const NodeJudgement& j) {
  const TfLiteTensor* input = j.Input(0);
  VORA_TARPON_REQUIRE(input != nullptr);
  // A reshape only moves bytes, so 8-bit values keep their meaning only if input and output share
  // zero point and scale, compared exactly. Other types pass without a look at the output.
  if (input->type != kTfLiteInt8 && input->type != kTfLiteUInt8) return ConversionReason::OK;
  const TfLiteTensor* output = j.Output(0);
  VORA_TARPON_REQUIRE(output != nullptr);
  const bool same_quantization = input->params.zero_point == output->params.zero_point &&
                                 input->params.scale == output->params.scale;
  return same_quantization ? ConversionReason::OK : ConversionReason::UNSUPPORTED_DATA_TYPE;
}

// False for the empty pair that a fruitless search returns, so a caller can pass the result of
// FindProducer directly.
bool IsCustom(const GraphView::NodeAndRegistration& node, const char* name) {
  return node.registration != nullptr && node.registration->builtin_code == kTfLiteBuiltinCustom &&
         node.registration->custom_name != nullptr &&
         std::strcmp(node.registration->custom_name, name) == 0;
}

Reason Custom(const NodeJudgement& j) {
  // strcmp must not get a null pointer; an empty name matches none of the operators and ends as
  // UNSUPPORTED_OP.
  const char* name = j.registration.custom_name != nullptr ? j.registration.custom_name : "";
  if (std::strcmp(name, "MaxPoolingWithArgmax2D") == 0) {
    if (j.OutputCount() != 2) return ConversionReason::MALFORMED_OP;
    if (j.graph.plan() == nullptr || j.graph.plan()->size == 0)
      return ConversionReason::UNSUPPORTED_OP;
    const std::optional<int> indices = TensorIndexAt(*j.graph.context(), j.node.outputs, 1);
    VORA_TARPON_REQUIRE(indices.has_value());
    GraphView::NodeAndRegistration consumer;
    // The indices may be read exactly once, by an unpooling node. With a count of 1, the last
    // consumer is the only one, so testing its name is enough.
    const bool unpooled_once =
        j.graph.CountConsumers(*indices, &consumer) == 1 && IsCustom(consumer, "MaxUnpooling2D");
    return unpooled_once ? ConversionReason::OK : ConversionReason::UNSUPPORTED_OP;
  }
  if (std::strcmp(name, "MaxUnpooling2D") == 0) {
    if (j.InputCount() != 2) return ConversionReason::MALFORMED_OP;
    const std::optional<int> indices = j.InputIndex(1);
    VORA_TARPON_REQUIRE(indices.has_value());
    // The same pair seen from the other end: the indices must be written by a node of the plan
    // that pools with argmax.
    return IsCustom(j.graph.FindProducer(*indices), "MaxPoolingWithArgmax2D")
               ? ConversionReason::OK
               : ConversionReason::UNSUPPORTED_OP;
  }
  if (std::strcmp(name, "Convolution2DTransposeBias") == 0) {
    if (j.InputCount() != 3) return ConversionReason::MALFORMED_OP;
    // Inputs 1 and 2 must both be known at compile time; input 0 is left free.
    if (!j.IsConstantParameterInput(1) || !j.IsConstantParameterInput(2)) {
      return ConversionReason::NON_CONSTANT_PARAMETERS;
    }
    return ConversionReason::OK;
  }
  return ConversionReason::UNSUPPORTED_OP;
}

// After the version test, which PADV2 makes only after its own.
Reason PadBody(const NodeJudgement& j) {
  const TfLiteTensor* input = j.Input(0);
  const TfLiteTensor* paddings = j.Input(1);
  VORA_TARPON_REQUIRE(input != nullptr && paddings != nullptr);
  // One row for each axis of the input, with the padding before and after it: an input of rank 4
  // needs paddings of shape {4, 2}.
  if (Rank(*paddings) != 2 || Dim(*paddings, 0) != Rank(*input) || Dim(*paddings, 1) != 2) {
    return ConversionReason::UNEXPECTED_INPUT_SIZE;
  }
  if (paddings->type != kTfLiteInt32 && paddings->type != kTfLiteUInt8)
    return ConversionReason::UNSUPPORTED_DATA_TYPE;
  // The last three axes may be padded, those ahead of them not. For rank 4 this reads entries 0
  // and 1, the pair of the first axis; for rank 3 or less it reads nothing.
  for (int i = 0; i < 2 * (Rank(*input) - 3); ++i) {
    const std::optional<int64_t> padding = ReadInteger(*paddings, i);
    VORA_TARPON_REQUIRE(padding.has_value());
    if (*padding != 0) return ConversionReason::OPERATING_IN_BATCH;
  }
  return ConversionReason::OK;
}

Reason PadV2(const NodeJudgement& j) {
  const TfLiteTensor* value = j.Input(2);
  // The padding value must be a constant scalar. A missing one is malformed as well, which also
  // guards the type test that follows.
  if (value == nullptr || !IsConstant(*value) || Rank(*value) != 0)
    return ConversionReason::MALFORMED_OP;
  if (value->type != kTfLiteFloat32) return ConversionReason::UNSUPPORTED_DATA_TYPE;
  // The table sets no limit for this operator, so that the tests of the value come first. A node
  // of version 3 with a value of the wrong type is reported for its type.
  if (j.registration.version > 2) return ConversionReason::UNSUPPORTED_OP_VERSION;
  return PadBody(j);
}

Reason Split(const NodeJudgement& j) {
  // This operator takes its axis first and the tensor to split second.
  const TfLiteTensor* axis = j.Input(0);
  const TfLiteTensor* input = j.Input(1);
  VORA_TARPON_REQUIRE(axis != nullptr && input != nullptr);
  std::optional<int64_t> value = ReadInteger(*axis, 0);
  VORA_TARPON_REQUIRE(value.has_value());
  // Counts a negative axis from the end: for rank 4, -1 becomes 3 and -4 becomes 0, which both
  // pass, while -5 becomes -1 and is refused.
  if (*value < 0) *value += Rank(*input);
  if (*value < 0) {
    LOG(ERROR) << "Negative split axis is not supported";
    return ConversionReason::SPLIT_NEGATIVE_AXIS;
  }
  return ConversionReason::OK;
}

Reason Prelu(const NodeJudgement& j) {
  // Must come first: it also proves that the input exists, so `alpha` is not null below.
  if (!j.IsConstantParameterInput(1)) return ConversionReason::NON_CONSTANT_PARAMETERS;
  const TfLiteTensor* alpha = j.Input(1);
  // Only the last dimension of alpha may exceed 1, which is one slope for each channel: {1, 1, 8}
  // passes and {4, 4, 8} is refused. Alphas of rank 0 or 1 have no other dimension to test.
  for (int i = 0; Rank(*alpha) >= 2 && i < Rank(*alpha) - 1; ++i) {
    if (alpha->dims->data[i] >= 2) return ConversionReason::PRELU_MULTIDIMENSIONAL_ALPHA;
  }
  return ConversionReason::OK;
}

Reason StridedSlice(const NodeJudgement& j) {
  const TfLiteTensor* input = j.Input(0);
  const TfLiteTensor* strides = j.Input(3);
  const auto* params = j.params<TfLiteStridedSliceParams>();
  VORA_TARPON_REQUIRE(input != nullptr && strides != nullptr && params != nullptr);
  // One stride for each axis is required, so the loop below can use the same index for both.
  if (Rank(*strides) != 1 || Dim(*strides, 0) != Rank(*input))
    return ConversionReason::UNEXPECTED_INPUT_SIZE;
  for (int i = 0; i < Rank(*input); ++i) {
    const int64_t size = input->dims->data[i];
    const std::optional<int64_t> stride = ReadInteger(*strides, i);
    VORA_TARPON_REQUIRE(stride.has_value());
    // A stride of 0 slices nothing the accelerator could step through, and would divide by zero
    // below.
    if (*stride == 0) return ConversionReason::STRIDED_SLICE_NON_UNITARY_STRIDES;
    // A stride of 1 passes, and so does one that is no smaller than the axis. On the first axis
    // any other is refused; elsewhere it must divide the size: on axis 1, stride 2 passes for size
    // 8 and is refused for size 9.
    if (size > *stride && *stride != 1 && (i == 0 || size % *stride != 0)) {
      return ConversionReason::STRIDED_SLICE_NON_UNITARY_STRIDES;
    }
  }
  if (params->ellipsis_mask != 0 || params->new_axis_mask != 0) {
    return ConversionReason::STRIDED_SLICE_NON_ZERO_ELLIPSIS_OR_NEW_AXIS_MASK;
  }
  // Tested last, so a slice of rank 5 with a bad stride or mask is reported for that instead.
  return Rank(*input) >= 5 ? ConversionReason::UNSUPPORTED_CARDINALITY : ConversionReason::OK;
}

// Input 1 holds the filter weights; input 0 of this operator is the output shape.
Reason TransposeConvolution(const NodeJudgement& j) { return ConstantParameter(j, 1); }

Reason ExpandDims(const NodeJudgement& j) {
  if (j.InputCount() != 2) return ConversionReason::UNEXPECTED_NUMBER_OF_INPUTS;
  const TfLiteTensor* axis = j.Input(1);
  VORA_TARPON_REQUIRE(axis != nullptr);
  // Narrower than ReadInteger, which would also read 8-bit and 16-bit axes.
  if (axis->type != kTfLiteInt32 && axis->type != kTfLiteInt64)
    return ConversionReason::UNSUPPORTED_DATA_TYPE;
  const std::optional<int64_t> value = ReadInteger(*axis, 0);
  VORA_TARPON_REQUIRE(value.has_value());
  // Negative axes are not resolved against the rank, so even -1 is refused.
  return *value < 0 ? ConversionReason::UNSUPPORTED_CARDINALITY : ConversionReason::OK;
}

Reason Unpack(const NodeJudgement& j) {
  const TfLiteTensor* input = j.Input(0);
  VORA_TARPON_REQUIRE(input != nullptr);
  // Rank 4 is the highest that passes.
  return Rank(*input) >= 5 ? ConversionReason::UNSUPPORTED_CARDINALITY : ConversionReason::OK;
}

// IF and WHILE run on the accelerator only with callees that it can run too.
Reason ControlFlow(const NodeJudgement& j) {
  // Nothing can be accepted without callees already found compatible, so the answer is given
  // before the parameters are read.
  if (j.compatible_callees.empty()) return ConversionReason::UNSUPPORTED_OP;
  int first;
  int second;
  if (j.registration.builtin_code == kTfLiteBuiltinIf) {
    const auto* params = j.params<TfLiteIfParams>();
    VORA_TARPON_REQUIRE(params != nullptr);
    first = params->then_subgraph_index;
    second = params->else_subgraph_index;
  } else {
    const auto* params = j.params<TfLiteWhileParams>();
    VORA_TARPON_REQUIRE(params != nullptr);
    first = params->cond_subgraph_index;
    second = params->body_subgraph_index;
  }
  const auto* subgraphs =
      static_cast<::tflite::Subgraph*>(j.graph.context()->impl_)->GetSubgraphs();
  // Null both for an index outside the subgraphs and for a callee that was not found compatible;
  // the caller answers UNSUPPORTED_OP to either.
  const auto callee = [&](int index) -> TfLiteContext* {
    if (index < 0 || static_cast<size_t>(index) >= subgraphs->size()) return nullptr;
    TfLiteContext* context = (*subgraphs)[index]->context();
    return j.compatible_callees.contains(context) ? context : nullptr;
  };
  TfLiteContext* const first_context = callee(first);
  if (first_context == nullptr) return ConversionReason::UNSUPPORTED_OP;
  TfLiteContext* const second_context = callee(second);
  if (second_context == nullptr) return ConversionReason::UNSUPPORTED_OP;
  // Appended only once both callees are accepted, so a refused node adds nothing to the caller's
  // list.
  if (j.registration.builtin_code == kTfLiteBuiltinIf) {
    j.callee_contexts->push_back(first_context);
    j.callee_contexts->push_back(second_context);
  } else {  // The body, then the condition.
    j.callee_contexts->push_back(second_context);
    j.callee_contexts->push_back(first_context);
  }
  return ConversionReason::OK;
}

// `max_version` is inclusive: a row with 2 accepts versions 1 and 2.
struct OperatorRule {
  int max_version;
  Rule rule;  // Null when nothing but the version is tested.
};

// Built on the first call and deliberately not deleted, so that it stays usable while static
// objects are destroyed. Neither emplace nor insert replaces a row, so a code listed twice keeps
// its first one: when giving an operator a rule, take its code out of the plain lists above.
const absl::flat_hash_map<int, OperatorRule>& Rules() {
  static const auto* const rules = [] {
    auto* rules = new absl::flat_hash_map<int, OperatorRule>;
    for (int code : {5,  6,  23, 37, 38, 39, 42,  47,  48,  50,  53,  56,  58,  59,  61,  62,
                     63, 64, 66, 69, 71, 72, 73,  75,  76,  78,  84,  85,  86,  87,  90,  92,
                     93, 94, 95, 97, 98, 99, 102, 106, 108, 111, 114, 123, 126, 128, 130, 150}) {
      rules->emplace(code, OperatorRule{kAnyVersion, nullptr});
    }
    for (int code : {11, 14, 19, 20, 21, 25, 26, 28, 65, 83})
      rules->emplace(code, OperatorRule{2, nullptr});
    for (int code : {kTfLiteBuiltinAbs, kTfLiteBuiltinHardSwish})
      rules->emplace(code, OperatorRule{1, nullptr});
    for (int code : {kTfLiteBuiltinAdd, kTfLiteBuiltinMul, kTfLiteBuiltinSub, kTfLiteBuiltinMaximum,
                     kTfLiteBuiltinMinimum}) {
      rules->emplace(code, OperatorRule{kAnyVersion, Vector});
    }
    for (int code : {kTfLiteBuiltinMean, kTfLiteBuiltinSum, kTfLiteBuiltinReduceMax,
                     kTfLiteBuiltinReduceMin, kTfLiteBuiltinReduceAny, kTfLiteBuiltinReduceAll}) {
      rules->emplace(code, OperatorRule{2, Reduction});
    }
    // Operators with both a limit and a rule of their own. Two may share a rule under different
    // limits: version 6 passes for a depthwise convolution and is refused for a plain one.
    rules->insert({
        {kTfLiteBuiltinSqueeze, {1, Squeeze}},
        {kTfLiteBuiltinMaxPool2d, {2, MaxPool}},
        {kTfLiteBuiltinAveragePool2d, {2, AveragePool}},
        {kTfLiteBuiltinConcatenation, {2, Concatenation}},
        {kTfLiteBuiltinConv2d, {5, Convolution}},
        {kTfLiteBuiltinDepthwiseConv2d, {6, Convolution}},
        {kTfLiteBuiltinFullyConnected, {9, FullyConnected}},
        {kTfLiteBuiltinLstm, {kAnyVersion, Lstm}},
        {kTfLiteBuiltinUnidirectionalSequenceLstm, {kAnyVersion, UnidirectionalSequenceLstm}},
        {kTfLiteBuiltinReshape, {1, Reshape}},
        {kTfLiteBuiltinCustom, {kAnyVersion, Custom}},
        {kTfLiteBuiltinPad, {2, PadBody}},
        {kTfLiteBuiltinPadv2, {kAnyVersion, PadV2}},
        {kTfLiteBuiltinSplit, {3, Split}},
        {kTfLiteBuiltinPrelu, {1, Prelu}},
        {kTfLiteBuiltinStridedSlice, {5, StridedSlice}},
        {kTfLiteBuiltinTransposeConv, {3, TransposeConvolution}},
        {kTfLiteBuiltinExpandDims, {kAnyVersion, ExpandDims}},
        {kTfLiteBuiltinUnpack, {1, Unpack}},
        {kTfLiteBuiltinIf, {kAnyVersion, ControlFlow}},
        {kTfLiteBuiltinWhile, {kAnyVersion, ControlFlow}},
    });
    return rules;
  }();
  return *rules;
}

}  // namespace

// An optional input that was left out has index -1 and gives null, just like a position beyond the
// list. A rule that must tell the two apart has to ask for the index instead.
const TfLiteTensor* NodeJudgement::Input(int position) const {
  const std::optional<int> index = InputIndex(position);
  return index && *index >= 0 ? TensorAt(*graph.context(), *index) : nullptr;
}

const TfLiteTensor* NodeJudgement::Output(int position) const {
  const std::optional<int> index = TensorIndexAt(*graph.context(), node.outputs, position);
  return index && *index >= 0 ? TensorAt(*graph.context(), *index) : nullptr;
}

// The sign test drops an optional input that was left out before the graph is searched for its
// producer.
bool NodeJudgement::IsConstantParameterInput(int position) const {
  const std::optional<int> index = InputIndex(position);
  return index && *index >= 0 && graph.IsConstantParameter(*index);
}

bool IsKnownBuiltinOperator(int builtin_code) { return Rules().contains(builtin_code); }

// Call it only for codes that IsKnownBuiltinOperator accepts: `at` does not return for a code
// without a row. The version is tested before the rule runs, so a rule can assume a version within
// its row's limit.
ConversionReason JudgeOperator(const NodeJudgement& judgement) {
  const OperatorRule& rule = Rules().at(judgement.registration.builtin_code);
  if (judgement.registration.version > rule.max_version)
    return ConversionReason::UNSUPPORTED_OP_VERSION;
  return rule.rule != nullptr ? rule.rule(judgement) : ConversionReason::OK;
}

}  // namespace platforms::tarpon::tflite
