// The model writer's header comes first: it and the schema share an include guard.
#include "tensorflow/lite/tools/serialization/writer_lib.h"
//
#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "platforms/tarpon/tflite/converter_op_filter.h"
#include "platforms/tarpon/tflite/scoped_plan_access.h"
#include "stand_ins/android/log_capture.h"
#include "tensorflow/lite/core/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"

namespace platforms::tarpon::tflite {
namespace {

namespace schema = ::tflite;
using ::stand_in::control::LogCapture;
using ::test::ModelBuilder;
using ::test::ModelBytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The default chip of Select: level 3 with 384 * 1024 = 393216 bytes of memory. The rows about the
// size of region inputs depend on this figure, so another value can turn OPERANDS_TOO_BIG into OK
// or the reverse.
ConverterOptions SmallChip() {
  ConverterOptions options;
  options.set_hardware_level(HARDWARE_LEVEL_3);
  options.set_memory_size_bytes(393216);
  return options;
}

// What a delegate's preparation learns from the filter.
struct Selection {
  // Starts as an error, so that a Prepare that never reached the main graph reads as a failed
  // selection and not as a successful one that chose nothing.
  TfLiteStatus status = kTfLiteError;
  // Kept in the order that GetOpsToConvert answers, which is plan order, so the tests can compare
  // it with ElementsAre.
  std::vector<int> chosen;
  std::vector<int> reasons;  // By node.
  // How many callee subgraphs CanConvertSubgraph accepted. It is counted apart from the next field
  // because a callee can be accepted while the IF or WHILE that calls it is still refused.
  int compatible_callees = 0;
  int callee_contexts = 0;
};

// The kernels that every test interpreter is built with. A model loads only if each of its
// operators has a registration for its name or code and its version, so operators that TensorFlow
// Lite's own resolver lacks, and HARD_SWISH at version 2, are added here. The resolver is created
// once and never destroyed, so it outlives every interpreter that looks into it.
const schema::MutableOpResolver& Resolver() {
  static const auto* const resolver = [] {
    auto* resolver = new schema::ops::builtin::BuiltinOpResolver;
    // Zero-initialised, so it carries no init, prepare or invoke function. That is enough to get a
    // node into the graph, which is all the filter needs to look at.
    static TfLiteRegistration custom{};
    for (const char* name :
         {"MaxPoolingWithArgmax2D", "MaxUnpooling2D", "Convolution2DTransposeBias", "Unknown"})
      resolver->AddCustom(name, &custom);
    // Only judged, never run.
    resolver->AddBuiltin(schema::BuiltinOperator_HARD_SWISH, &custom, 2);
    return resolver;
  }();
  return *resolver;
}

// Runs the filter where the delegate does: in the preparation of a delegate, after judging every
// callee subgraph.
Selection Select(const ModelBytes& model, const ConverterOptions& options = SmallChip()) {
  // Everything that Prepare needs, in one place. Prepare is a plain C function pointer, so its
  // lambda cannot capture and reaches these members through the delegate's data pointer instead.
  struct State {
    schema::Interpreter* interpreter;
    ConverterOpFilter filter;
    OpFilterStatistics stats;
    Selection selection;
  };
  // Declared ahead of the state and the delegate because both refer to it. The model's bytes must
  // stay alive as long as the interpreter does, which holds because the caller owns them for the
  // whole call.
  const std::unique_ptr<schema::Interpreter> interpreter =
      test::MakeInterpreter(model.data(), &Resolver());
  State state{interpreter.get(), ConverterOpFilter(options), {}, {}};
  // The filter keeps this pointer, so it is set only once the state has its final place on the
  // stack, and before any selection whose decisions are to be recorded.
  state.filter.set_stats(&state.stats);
  TfLiteDelegate delegate = TfLiteDelegateCreate();
  delegate.data_ = &state;
  delegate.flags =
      kTfLiteDelegateFlagsAllowDynamicTensors;  // Or TensorFlow Lite would not ask for some graphs.
  // Called once for each subgraph. It answers kTfLiteOk even when the selection failed: the
  // outcome travels in the selection's status. It also never asks the context to replace nodes, so
  // the graph stays as built and node indices keep matching the order in which the operators were
  // added.
  delegate.Prepare = [](TfLiteContext* context, TfLiteDelegate* delegate) {
    State& state = *static_cast<State*>(delegate->data_);
    // Every subgraph is prepared, the main one first; the callees are judged from there.
    if (context != state.interpreter->primary_subgraph().context()) return kTfLiteOk;
    // The callees must be judged before GetOpsToConvert runs, because whether an IF or WHILE of
    // the main graph is accepted depends on finding its callees in this set.
    ConverterOpFilter::Contexts compatible;
    // Starts at 1 because subgraph 0 is the main graph, which GetOpsToConvert judges below.
    for (size_t i = 1; i < state.interpreter->subgraphs_size(); ++i) {
      schema::Subgraph& callee = *state.interpreter->subgraph(i);
      // CanConvertSubgraph needs a context that answers GetExecutionPlan and
      // GetNodeAndRegistration. TensorFlow Lite gives that to the subgraph being prepared, and
      // this callee is not it, so the access object has to live until the judgement is done.
      const ScopedPlanAccess access(callee);
      if (state.filter.CanConvertSubgraph(callee.context())) compatible.insert(callee.context());
    }
    // GetOpsToConvert leaves this alone when it fails, so null means that there is no array to
    // copy and `chosen` stays empty.
    TfLiteIntArray* nodes = nullptr;
    state.selection.status = state.filter.GetOpsToConvert(context, &nodes, compatible);
    if (nodes != nullptr) state.selection.chosen.assign(nodes->data, nodes->data + nodes->size);
    // The array belongs to the caller, and its contents were copied above. Freeing null does
    // nothing, so the failed case needs no branch.
    TfLiteIntArrayFree(nodes);
    state.selection.compatible_callees = compatible.size();
    state.selection.callee_contexts = state.filter.callee_contexts().size();
    return kTfLiteOk;
  };
  // The kernels are prepared afterwards, and some of these models are only fit for judging.
  interpreter->ModifyGraphWithDelegate(&delegate);
  // Read only after the delegate has been applied, when every decision has been recorded. The copy
  // is needed because the statistics end with this function.
  state.selection.reasons.assign(state.stats.node_reasons().begin(),
                                 state.stats.node_reasons().end());
  return state.selection;
}

using Build = std::function<void(ModelBuilder&)>;

// A fresh builder for each model, so tensor and subgraph indices start over and no test depends on
// what another one added.
ModelBytes Model(const Build& build) {
  ModelBuilder builder;
  build(builder);
  return builder.Build();
}

// One operator from graph inputs to graph outputs, with constants where given.
struct Operator {
  schema::BuiltinOperator code;
  std::vector<int> inputs;
  std::vector<int> outputs;
};

// Values that the filter can read while it judges, such as axes, shapes and strides. An empty
// shape makes a scalar, so `{}` with `{3}` is the single number 3.
int Constant(ModelBuilder& b, const test::Shape& shape, const std::vector<int32_t>& values) {
  return b.AddInts(shape, values);
}

using MoreInputs = std::function<std::vector<int>(ModelBuilder&)>;

// Inputs of the given shapes, then `more`, to outputs of the given shapes.
Build Plain(schema::BuiltinOperator code, const std::vector<test::Shape>& inputs,
            const std::vector<test::Shape>& outputs, const MoreInputs& more = nullptr,
            int version = 1, const std::function<void(schema::OperatorT&)>& set_options = nullptr) {
  // Captures by value because the result is stored in tables that outlive the arguments of this
  // call.
  return [=](ModelBuilder& b) {
    std::vector<int> in;
    in.reserve(inputs.size());
    for (const test::Shape& shape : inputs) in.push_back(b.AddInput(shape));
    // Runs after the plain inputs exist, so what it adds comes later in the operand list. It may
    // add graph inputs as well as constants: an operator whose constant comes first, such as
    // SPLIT, passes no plain inputs and creates all its operands here, in order.
    if (more) {
      for (int constant : more(b)) in.push_back(constant);
    }
    std::vector<int> out;
    out.reserve(outputs.size());
    for (const test::Shape& shape : outputs) out.push_back(b.AddOutput(shape));
    schema::OperatorT& op = b.AddOperator(code, in, out, version);
    // The options go in last, into the operator that the builder has just added. Without this step
    // the operator has no options table at all, as in the PRELU, RELU and SQUEEZE rows.
    if (set_options) set_options(op);
  };
}

// Plain with an options table. Each run hands the operator its own copy of the options, since
// setting them moves from its argument and a stored Build may be run again.
template <typename Options>
Build Single(schema::BuiltinOperator code, std::vector<test::Shape> inputs,
             std::vector<test::Shape> outputs, Options options, MoreInputs more = nullptr,
             int version = 1) {
  return Plain(code, inputs, outputs, more, version,
               [options](schema::OperatorT& op) { op.builtin_options.Set(Options(options)); });
}

// Starts from the schema's defaults, so a row names only the fields that matter to it. T has to be
// written at the call, because it cannot be deduced from a lambda.
template <typename T>
T With(std::function<void(T&)> set) {
  T options;
  set(options);
  return options;
}

// The serialized options of each operator, to compare a model with its rewritten self.
std::vector<std::string> OperatorOptions(const void* model) {
  // Unpacking and packing again gives each options table the same layout whatever the source
  // file's was. Two models can thus be compared byte for byte even though different writers
  // produced them.
  std::unique_ptr<schema::ModelT> unpacked(schema::GetModel(model)->UnPack());
  std::vector<std::string> options;
  for (const auto& op : unpacked->subgraphs[0]->operators) {
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(op->builtin_options.Pack(builder));
    // The writer may number its operator codes differently, so the index is resolved to the code
    // itself before it goes into the string. An entry reads as code, options type and options
    // bytes, joined by colons.
    const auto code = unpacked->operator_codes[op->opcode_index]->builtin_code;
    options.push_back(
        std::to_string(code) + ":" + std::to_string(op->builtin_options.type) + ":" +
        std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize()));
  }
  return options;
}

struct Accepted {
  const char* name;
  Build build;
};

// Each row is a model of one operator that must be chosen as node 0 with reason OK. The shapes are
// consistent with the options, since the models also pass through the model writer. The table is
// built on first use and never destroyed.
const std::vector<Accepted>& AcceptedOperators() {
  static const auto* const rows = new std::vector<Accepted>{
      {"CONV_2D strided, valid, relu6",
       Single(
           schema::BuiltinOperator_CONV_2D, {{1, 8, 8, 4}}, {{1, 3, 3, 8}},
           With<schema::Conv2DOptionsT>([](auto& o) {
             // Valid padding with a 3x3 filter and stride 2 gives (8 - 3) / 2 + 1 = 3 rows and
             // columns, with the division rounded down. The filter's shape is output channels,
             // height, width, input channels.
             o.padding = schema::Padding_VALID;
             o.stride_w = o.stride_h = 2;
             o.fused_activation_function = schema::ActivationFunctionType_RELU6;
           }),
           [](ModelBuilder& b) {
             return std::vector{b.AddRandomFloats({8, 3, 3, 4}), b.AddRandomFloats({8})};
           },
           3)},
      {"DEPTHWISE_CONV_2D with a multiplier",
       Single(
           schema::BuiltinOperator_DEPTHWISE_CONV_2D, {{1, 8, 8, 4}}, {{1, 8, 8, 8}},
           With<schema::DepthwiseConv2DOptionsT>([](auto& o) {
             o.padding = schema::Padding_SAME;
             o.stride_w = o.stride_h = 1;
             // Each of the 4 input channels yields 2 output channels, so the output, the filter's
             // last dimension and the bias all have 4 * 2 = 8.
             o.depth_multiplier = 2;
             o.fused_activation_function = schema::ActivationFunctionType_RELU;
           }),
           [](ModelBuilder& b) {
             return std::vector{b.AddRandomFloats({1, 3, 3, 8}), b.AddRandomFloats({8})};
           },
           2)},
      {"ADD broadcast, relu",
       Single(schema::BuiltinOperator_ADD, {{1, 8, 8, 4}}, {{1, 8, 8, 4}},
              With<schema::AddOptionsT>([](auto& o) {
                o.fused_activation_function = schema::ActivationFunctionType_RELU;
              }),
              [](ModelBuilder& b) { return std::vector{b.AddRandomFloats({4})}; })},
      {"MUL at version 5", Single(
                               schema::BuiltinOperator_MUL, {{1, 8, 8, 4}}, {{1, 8, 8, 4}},
                               With<schema::MulOptionsT>([](auto& o) {
                                 // Version 5 is fine for MUL, while RefusedOperators has ADD
                                 // refused at that same version: the highest version is a matter
                                 // of each operator and not one limit for all.
                                 o.fused_activation_function =
                                     schema::ActivationFunctionType_RELU_N1_TO_1;
                               }),
                               [](ModelBuilder& b) {
                                 return std::vector{b.AddRandomFloats({1, 1, 1, 4})};
                               },
                               5)},
      {"CONCATENATION on channels",
       Single(schema::BuiltinOperator_CONCATENATION, {{1, 4, 4, 2}, {1, 4, 4, 3}}, {{1, 4, 4, 5}},
              With<schema::ConcatenationOptionsT>([](auto& o) { o.axis = 3; }))},
      {"AVERAGE_POOL_2D 3x3 same", Single(schema::BuiltinOperator_AVERAGE_POOL_2D, {{1, 4, 4, 1}},
                                          {{1, 4, 4, 1}}, With<schema::Pool2DOptionsT>([](auto& o) {
                                            // Same padding with stride 1 lets the windows hang
                                            // over the edge: a corner window covers 2 * 2 = 4
                                            // cells and an inner one 9. This much difference is
                                            // accepted; the 16x16 row of RefusedOperators shows
                                            // the other side.
                                            o.padding = schema::Padding_SAME;
                                            o.stride_w = o.stride_h = 1;
                                            o.filter_width = o.filter_height = 3;
                                          }))},
      {"MAX_POOL_2D 2x2 strided", Single(schema::BuiltinOperator_MAX_POOL_2D, {{1, 8, 8, 4}},
                                         {{1, 4, 4, 4}}, With<schema::Pool2DOptionsT>([](auto& o) {
                                           o.padding = schema::Padding_VALID;
                                           o.stride_w = o.stride_h = 2;
                                           o.filter_width = o.filter_height = 2;
                                         }),
                                         nullptr, 2)},
      {"FULLY_CONNECTED keeping dimensions",
       Single(
           schema::BuiltinOperator_FULLY_CONNECTED, {{1, 2, 8}}, {{1, 2, 6}},
           With<schema::FullyConnectedOptionsT>([](auto& o) { o.keep_num_dims = true; }),
           [](ModelBuilder& b) {
             // The weights are units by input depth. With the dimensions kept, only the last one
             // changes, from 8 to 6, and [1, 2, 8] becomes [1, 2, 6].
             return std::vector{b.AddRandomFloats({6, 8}), b.AddRandomFloats({6})};
           },
           5)},
      {"RESHAPE with a new shape", Single(schema::BuiltinOperator_RESHAPE, {{1, 8, 8, 1}},
                                          {{1, 16, 4}}, With<schema::ReshapeOptionsT>([](auto& o) {
                                            // The target stands both here and in the constant
                                            // operand below. Both say 1 * 16 * 4 = 64 elements, as
                                            // many as the input's 8 * 8.
                                            o.new_shape = {1, 16, 4};
                                          }),
                                          [](ModelBuilder& b) {
                                            return std::vector{Constant(b, {3}, {1, 16, 4})};
                                          })},
      {"SOFTMAX with beta", Single(schema::BuiltinOperator_SOFTMAX, {{1, 10}}, {{1, 10}},
                                   With<schema::SoftmaxOptionsT>([](auto& o) { o.beta = 0.5f; }))},
      {"STRIDED_SLICE with masks and a dividing stride",
       Single(
           schema::BuiltinOperator_STRIDED_SLICE, {{1, 6, 4}}, {{1, 3, 4}},
           With<schema::StridedSliceOptionsT>([](auto& o) {
             // Mask 5 is binary 101, so the begin, and below it the end, of dimensions 0 and 2 is
             // ignored and they are taken whole. Only dimension 1 is really sliced, from 0 to 6 by
             // 2, which gives 3. The stride divides the extent of 6 evenly, as the filter demands.
             o.begin_mask = 5;
             o.end_mask = 5;
           }),
           [](ModelBuilder& b) {
             return std::vector{Constant(b, {3}, {0, 0, 0}), Constant(b, {3}, {1, 6, 4}),
                                Constant(b, {3}, {1, 2, 1})};
           },
           4)},
      {"MEAN over the last axis, kept",
       Single(schema::BuiltinOperator_MEAN, {{1, 4, 4, 8}}, {{1, 4, 4, 1}},
              With<schema::ReducerOptionsT>([](auto& o) { o.keep_dims = true; }),
              [](ModelBuilder& b) { return std::vector{Constant(b, {1}, {-1})}; })},
      {"PAD of the image only",
       Single(schema::BuiltinOperator_PAD, {{1, 4, 4, 3}}, {{1, 6, 8, 3}}, schema::PadOptionsT(),
              [](ModelBuilder& b) {
                // One pair per dimension, before and after: the height grows to 4 + 1 + 1 = 6 and
                // the width to 4 + 2 + 2 = 8. Batch and channels have zeros, and padding the batch
                // would be refused.
                return std::vector{Constant(b, {4, 2}, {0, 0, 1, 1, 2, 2, 0, 0})};
              })},
      {"RESIZE_BILINEAR aligning corners",
       Single(
           schema::BuiltinOperator_RESIZE_BILINEAR, {{1, 4, 4, 3}}, {{1, 8, 8, 3}},
           With<schema::ResizeBilinearOptionsT>([](auto& o) { o.align_corners = true; }),
           [](ModelBuilder& b) {
             return std::vector{Constant(b, {2}, {8, 8})};
           },
           3)},
      {"LEAKY_RELU with alpha",
       Single(schema::BuiltinOperator_LEAKY_RELU, {{1, 4, 4, 3}}, {{1, 4, 4, 3}},
              With<schema::LeakyReluOptionsT>([](auto& o) { o.alpha = 0.2f; }))},
      {"GELU approximated",
       Single(schema::BuiltinOperator_GELU, {{1, 4, 4, 3}}, {{1, 4, 4, 3}},
              With<schema::GeluOptionsT>([](auto& o) { o.approximate = true; }))},
      {"SPLIT in two", Single(schema::BuiltinOperator_SPLIT, {}, {{1, 4, 4, 3}, {1, 4, 4, 3}},
                              With<schema::SplitOptionsT>([](auto& o) { o.num_splits = 2; }),
                              [](ModelBuilder& b) {
                                // SPLIT takes the axis first and the tensor second, which is why
                                // this row creates its graph input here. Along axis 3 the 6
                                // channels fall into two parts of 3.
                                return std::vector{Constant(b, {}, {3}), b.AddInput({1, 4, 4, 6})};
                              })},
      {"TRANSPOSE_CONV strided", Single(
                                     schema::BuiltinOperator_TRANSPOSE_CONV, {}, {{1, 8, 8, 2}},
                                     With<schema::TransposeConvOptionsT>([](auto& o) {
                                       o.padding = schema::Padding_SAME;
                                       o.stride_w = o.stride_h = 2;
                                     }),
                                     [](ModelBuilder& b) {
                                       // The operands are the output shape, the filter and then
                                       // the input. With same padding and stride 2 the 4x4 image
                                       // becomes 8x8, in line with the shape constant.
                                       return std::vector{Constant(b, {4}, {1, 8, 8, 2}),
                                                          b.AddRandomFloats({2, 3, 3, 4}),
                                                          b.AddInput({1, 4, 4, 4})};
                                     },
                                     3)},
      {"PRELU with a per-channel alpha",
       Plain(schema::BuiltinOperator_PRELU, {{1, 4, 4, 4}}, {{1, 4, 4, 4}},
             [](ModelBuilder& b) {
               // Only the last extent differs from 1, so this counts as one value per channel
               // although alpha has three dimensions.
               return std::vector{b.AddRandomFloats({1, 1, 4})};
             })},
      {"EXPAND_DIMS in the middle",
       Single(schema::BuiltinOperator_EXPAND_DIMS, {{1, 4}}, {{1, 1, 4}},
              schema::ExpandDimsOptionsT(),
              [](ModelBuilder& b) { return std::vector{Constant(b, {}, {1})}; })},
      {"a region input as large as its limit allows in a batch",
       Plain(schema::BuiltinOperator_RELU, {{1, 2, 1000, 374}}, {{1, 2, 1000, 374}})},
  };
  return *rows;
}

// Checks each row twice: as built, and after a trip through the model writer, which must keep what
// the filter reads. A failing ASSERT leaves the test, so later rows then go unchecked, while a
// failing EXPECT lets the loop go on.
TEST(ConverterOpFilterTest, AcceptsOperatorsWithTheirOptionsAlsoAfterTheModelWriter) {
  for (const Accepted& row : AcceptedOperators()) {
    SCOPED_TRACE(row.name);
    const ModelBytes model = Model(row.build);
    const Selection selection = Select(model);
    ASSERT_EQ(selection.status, kTfLiteOk);
    EXPECT_THAT(selection.chosen, ElementsAre(0));
    EXPECT_THAT(selection.reasons, ElementsAre(ConversionReason::OK));

    // The delegate hands its partitions to the compile service through the model writer.
    const auto interpreter = test::MakeInterpreter(model.data(), &Resolver());
    // The writer works on a newly made interpreter, not on the one inside Select, which is gone by
    // now. The buffer it allocates is owned here and copied into ModelBytes below.
    std::unique_ptr<uint8_t[]> written;
    size_t size = 0;
    ASSERT_EQ(schema::ModelWriter(interpreter.get()).GetBuffer(&written, &size), kTfLiteOk);
    const ModelBytes rewritten(written.get(), written.get() + size);
    // Compares the options on their own, so an option that the writer dropped shows up even where
    // the filter's verdict would not depend on it.
    EXPECT_EQ(OperatorOptions(rewritten.data()), OperatorOptions(model.data()));
    EXPECT_THAT(Select(rewritten).chosen, ElementsAre(0));
  }
}

// Builds a model that refuses its operator `node` for `reason`.
struct Refused {
  const char* name;
  Build build;
  // Also OK in JudgedOperators, where accepted rows stand next to the refused variations of the
  // same operator.
  ConversionReason reason;
  // The position of the judged operator in the order of building. It matters in models of several
  // operators, where the one in question is not the first.
  int node = 0;
};

// A slice that covers the whole input: it begins at 0 and ends at the input's extents, so strides
// and ellipsis mask alone decide the verdict. The output keeps the input's shape whatever the
// strides are, which is enough for judging.
Build Strided(const test::Shape& input, const std::vector<int32_t>& strides,
              int ellipsis_mask = 0) {
  return [=](ModelBuilder& b) {
    const int rank = input.size();
    const int in = b.AddInput(input);
    std::vector<int> inputs{in, Constant(b, {rank}, std::vector<int32_t>(rank, 0)),
                            Constant(b, {rank}, input)};
    // Left out when empty, so the operator has three operands. Otherwise the length of `strides`
    // is used as given and need not match the rank: one stride for a two-dimensional input is the
    // UNEXPECTED_INPUT_SIZE case.
    if (!strides.empty())
      inputs.push_back(Constant(b, {static_cast<int>(strides.size())}, strides));
    b.AddOperator(
        schema::BuiltinOperator_STRIDED_SLICE, inputs, {b.AddOutput(input)},
        With<schema::StridedSliceOptionsT>([&](auto& o) { o.ellipsis_mask = ellipsis_mask; }));
  };
}

// The input has rank 4, so axis -4 resolves to -4 + 4 = 0, the batch. The output's shape is the
// same for every choice of axes. When `constant` is false the axis tensor is a graph input and
// `axes` is ignored.
Build Mean(const test::Shape& axis_shape, const std::vector<int32_t>& axes, bool constant = true) {
  return [=](ModelBuilder& b) {
    const int in = b.AddInput({1, 4, 4, 8});
    const int axis = constant ? Constant(b, axis_shape, axes)
                              : b.AddInput(axis_shape, "", schema::TensorType_INT32);
    b.AddOperator(schema::BuiltinOperator_MEAN, {in, axis}, {b.AddOutput({1, 4, 4, 1})},
                  schema::ReducerOptionsT());
  };
}

// Five pairs of before and after, one per dimension. The row that uses this has 0, 0 for dimension
// 0 and 0, 1 for dimension 1, and still expects OPERATING_IN_BATCH: in five dimensions the second
// one counts as batch too.
Build Pad(const std::vector<int32_t>& paddings) {
  return Single(schema::BuiltinOperator_PAD, {{1, 1, 4, 4, 3}}, {{1, 1, 6, 6, 3}},
                schema::PadOptionsT(), [=](ModelBuilder& b) {
                  return std::vector{Constant(b, {5, 2}, paddings)};
                });
}

// A one-node callee subgraph that `code` runs in.
int Callee(ModelBuilder& b, schema::BuiltinOperator code) {
  // From here on the builder adds to the new subgraph, so tensors of the calling graph must not be
  // created until the main graph is selected again.
  const int index = b.AddSubgraph("callee");
  const int in = b.AddInput({1, 4});
  const int out = b.AddOutput({1, 4});
  if (code == schema::BuiltinOperator_GATHER) {
    // GATHER needs indices as well as the input. Taking columns 3, 2, 1, 0 along axis 1 reverses
    // the row and keeps the shape [1, 4] that all callees share.
    b.AddOperator(code, {in, Constant(b, {4}, {3, 2, 1, 0})}, {out},
                  With<schema::GatherOptionsT>([](auto& o) { o.axis = 1; }));
  } else {
    b.AddOperator(code, {in}, {out});
  }
  // Always goes back to the main graph. A caller that was building another subgraph must select
  // that one again itself, as the nested case further down does.
  b.SelectSubgraph(0);
  return index;
}

Build If(schema::BuiltinOperator then_code, schema::BuiltinOperator else_code) {
  // The main graph's tensors come first, then the callees, then the IF: the operator's options
  // need the callees' indices, and by then the main graph is selected again. Each branch gets its
  // own subgraph, even when both codes are equal.
  return [=](ModelBuilder& b) {
    const int condition = b.AddInput({1}, "condition", schema::TensorType_BOOL);
    const int in = b.AddInput({1, 4});
    const int out = b.AddOutput({1, 4});
    schema::IfOptionsT options;
    options.then_subgraph_index = Callee(b, then_code);
    options.else_subgraph_index = Callee(b, else_code);
    b.AddOperator(schema::BuiltinOperator_IF, {condition, in}, {out}, options);
  };
}

// One pooling as node 0 whose values and indices are read by `consumers` unpoolings. With one
// consumer both nodes are chosen; with two the pooling itself is refused.
Build Unpooling(int consumers) {
  return [=](ModelBuilder& b) {
    const int in = b.AddInput({1, 4, 4, 1});
    const int pooled = b.AddTensor({1, 2, 2, 1});
    const int indices = b.AddTensor({1, 2, 2, 1});
    b.AddCustomOperator("MaxPoolingWithArgmax2D", {in}, {pooled, indices});
    for (int i = 0; i < consumers; ++i) {
      b.AddCustomOperator("MaxUnpooling2D", {pooled, indices}, {b.AddOutput({1, 4, 4, 1})});
    }
  };
}

// One model for each reason, built so that nothing else about the operator should stand in the
// way. On region inputs, compare the row of 1 * 1 * 1000 * 374 = 374000 elements, refused here,
// with the one in AcceptedOperators that has twice as many and passes: the total size alone does
// not decide.
const std::vector<Refused>& RefusedOperators() {
  static const auto* const rows = new std::vector<Refused>{
      {"GATHER",
       Single(schema::BuiltinOperator_GATHER, {{4, 3}}, {{2, 3}}, schema::GatherOptionsT(),
              [](ModelBuilder& b) {
                return std::vector{Constant(b, {2}, {0, 1})};
              }),
       ConversionReason::UNSUPPORTED_OP},
      {"DYNAMIC_UPDATE_SLICE",
       Single(schema::BuiltinOperator_DYNAMIC_UPDATE_SLICE, {{4, 4}, {2, 2}}, {{4, 4}},
              schema::DynamicUpdateSliceOptionsT(),
              [](ModelBuilder& b) {
                return std::vector{Constant(b, {2}, {0, 0})};
              }),
       ConversionReason::UNSUPPORTED_OP},
      {"a custom operator of another name",
       [](ModelBuilder& b) {
         b.AddCustomOperator("Unknown", {b.AddInput({4})}, {b.AddOutput({4})});
       },
       ConversionReason::UNSUPPORTED_OP},
      {"a float64 input",
       [](ModelBuilder& b) {
         b.AddOperator(schema::BuiltinOperator_CAST,
                       {b.AddInput({4}, "", schema::TensorType_FLOAT64)}, {b.AddOutput({4})});
       },
       ConversionReason::UNSUPPORTED_DATA_TYPE},
      {"a dynamic input",
       [](ModelBuilder& b) {
         const int in = b.AddInput({1, 4});
         // The shape stays [1, 4], so the tensor still has a definite size; the -1 in the
         // signature is what marks the first dimension as open.
         b.tensor(in).shape_signature = {-1, 4};
         b.AddOperator(schema::BuiltinOperator_RELU, {in}, {b.AddOutput({1, 4})});
       },
       ConversionReason::UNSUPPORTED_DYNAMIC_SHAPE},
      {"a region input beyond the memory",
       Plain(schema::BuiltinOperator_RELU, {{1, 1, 1000, 374}}, {{1, 1, 1000, 374}}),
       ConversionReason::OPERANDS_TOO_BIG},
      {"ADD at version 5",
       Single(schema::BuiltinOperator_ADD, {{1, 4}, {1, 4}}, {{1, 4}}, schema::AddOptionsT(),
              nullptr, 5),
       ConversionReason::UNSUPPORTED_OP_VERSION},
      {"ADD of two constants",
       [](ModelBuilder& b) {
         b.AddOperator(schema::BuiltinOperator_ADD,
                       {b.AddRandomFloats({4}), b.AddRandomFloats({4})}, {b.AddOutput({4})},
                       schema::AddOptionsT());
       },
       ConversionReason::VECTOR_BOTH_INPUTS_ARE_CONSTANTS},
      {"MAX_POOL_2D with an activation",
       Single(schema::BuiltinOperator_MAX_POOL_2D, {{1, 4, 4, 1}}, {{1, 2, 2, 1}},
              With<schema::Pool2DOptionsT>([](auto& o) {
                o.stride_w = o.stride_h = o.filter_width = o.filter_height = 2;
                o.fused_activation_function = schema::ActivationFunctionType_RELU;
              })),
       ConversionReason::UNSUPPORTED_ACTIVATION_FUNCTION},
      {"CONCATENATION of one input",
       Single(schema::BuiltinOperator_CONCATENATION, {{1, 4}}, {{1, 4}},
              schema::ConcatenationOptionsT()),
       ConversionReason::UNEXPECTED_NUMBER_OF_INPUTS},
      {"CONV_2D with a bias given at run time",
       Single(schema::BuiltinOperator_CONV_2D, {{1, 4, 4, 2}}, {{1, 4, 4, 2}},
              With<schema::Conv2DOptionsT>([](auto& o) { o.stride_w = o.stride_h = 1; }),
              [](ModelBuilder& b) {
                // The filter is constant and the bias is a graph input, so the bias alone causes
                // the refusal.
                return std::vector{b.AddRandomFloats({2, 1, 1, 2}), b.AddInput({2})};
              }),
       ConversionReason::NON_CONSTANT_PARAMETERS},
      {"TRANSPOSE with an int32 output",
       [](ModelBuilder& b) {
         b.AddOperator(schema::BuiltinOperator_TRANSPOSE,
                       {b.AddInput({2, 3}, "", schema::TensorType_INT32), Constant(b, {2}, {1, 0})},
                       {b.AddOutput({3, 2}, "", schema::TensorType_INT32)},
                       schema::TransposeOptionsT());
       },
       ConversionReason::UNSUPPORTED_DATA_TYPE},
      {"FULLY_CONNECTED with shuffled weights",
       [](ModelBuilder& b) {
         // All bytes are 128, which is the zero point set below, so every weight stands for 0.
         const std::vector<uint8_t> weights(16 * 16, 128);
         const int in = b.AddInput({4, 16}, "", schema::TensorType_UINT8);
         const int filter =
             b.AddConstant({16, 16}, schema::TensorType_UINT8, weights.data(), weights.size());
         const int out = b.AddOutput({4, 16}, "", schema::TensorType_INT16);
         // The shuffled format has a second output, a uint8 workspace with the input's shape, next
         // to the int16 result.
         const int workspace = b.AddOutput({4, 16}, "", schema::TensorType_UINT8);
         for (const auto& [tensor, zero_point] :
              {std::pair{in, 128}, std::pair{filter, 128}, std::pair{out, 0}}) {
           b.tensor(tensor).quantization = std::make_unique<schema::QuantizationParametersT>();
           b.tensor(tensor).quantization->scale = {1.0f / 128};
           b.tensor(tensor).quantization->zero_point = {zero_point};
         }
         // The -1 marks the optional bias as absent.
         b.AddOperator(schema::BuiltinOperator_FULLY_CONNECTED, {in, filter, -1}, {out, workspace},
                       With<schema::FullyConnectedOptionsT>([](auto& o) {
                         o.weights_format =
                             schema::FullyConnectedOptionsWeightsFormat_SHUFFLED4x16INT8;
                       }),
                       2);
       },
       ConversionReason::FULLY_CONNECTED_WEIGHTS_FORMAT},
      {"RESHAPE that requantizes",
       [](ModelBuilder& b) {
         const int in = b.AddInput({1, 8}, "", schema::TensorType_INT8);
         const int out = b.AddOutput({2, 4}, "", schema::TensorType_INT8);
         // RESHAPE passes stored values on unchanged. With these scales a stored 4 would mean 2.0
         // in the input and 1.0 in the output, so the operator would have to rescale.
         for (const auto& [tensor, scale] : {std::pair{in, 0.5f}, std::pair{out, 0.25f}}) {
           b.tensor(tensor).quantization = std::make_unique<schema::QuantizationParametersT>();
           b.tensor(tensor).quantization->scale = {scale};
           b.tensor(tensor).quantization->zero_point = {0};
         }
         b.AddOperator(schema::BuiltinOperator_RESHAPE, {in, Constant(b, {2}, {2, 4})}, {out},
                       schema::ReshapeOptionsT());
       },
       ConversionReason::UNSUPPORTED_DATA_TYPE},
      {"MEAN over an axis that resolves to the batch", Mean({1}, {-4}),
       ConversionReason::REDUCTION_UNSUPPORTED_DIMENSION},
      {"MEAN over a matrix of axes", Mean({1, 1}, {1}),
       ConversionReason::REDUCTION_AXIS_CARDINALITY},
      {"MEAN over axes given at run time", Mean({1}, {}, false), ConversionReason::MALFORMED_OP},
      {"SPLIT along a negative axis",
       Single(schema::BuiltinOperator_SPLIT, {}, {{1, 4, 4, 3}},
              With<schema::SplitOptionsT>([](auto& o) { o.num_splits = 1; }),
              [](ModelBuilder& b) {
                // For rank 4 an axis of -5 resolves to -5 + 4 = -1, still negative. An axis from
                // -4 to -1 would resolve to a real dimension and not show this.
                return std::vector{Constant(b, {}, {-5}), b.AddInput({1, 4, 4, 3})};
              }),
       ConversionReason::SPLIT_NEGATIVE_AXIS},
      {"PRELU with a two-dimensional alpha",
       Plain(schema::BuiltinOperator_PRELU, {{1, 2, 4}}, {{1, 2, 4}},
             [](ModelBuilder& b) {
               // Both extents are larger than 1, so alpha varies over two dimensions and is not
               // one value per channel.
               return std::vector{b.AddRandomFloats({2, 4})};
             }),
       ConversionReason::PRELU_MULTIDIMENSIONAL_ALPHA},
      {"STRIDED_SLICE striding the batch", Strided({4, 6}, {2, 1}),
       ConversionReason::STRIDED_SLICE_NON_UNITARY_STRIDES},
      {"STRIDED_SLICE with a stride that does not divide", Strided({1, 7}, {1, 2}),
       ConversionReason::STRIDED_SLICE_NON_UNITARY_STRIDES},
      {"STRIDED_SLICE with a stride of 0", Strided({1, 6}, {1, 0}),
       ConversionReason::STRIDED_SLICE_NON_UNITARY_STRIDES},
      {"STRIDED_SLICE with an ellipsis", Strided({1, 6}, {1, 1}, 1),
       ConversionReason::STRIDED_SLICE_NON_ZERO_ELLIPSIS_OR_NEW_AXIS_MASK},
      {"STRIDED_SLICE with too few strides", Strided({1, 6}, {1}),
       ConversionReason::UNEXPECTED_INPUT_SIZE},
      {"STRIDED_SLICE without strides", Strided({1, 6}, {}), ConversionReason::MALFORMED_OP},
      {"EXPAND_DIMS at a negative axis",
       Single(schema::BuiltinOperator_EXPAND_DIMS, {{1, 4}}, {{1, 4, 1}},
              schema::ExpandDimsOptionsT(),
              [](ModelBuilder& b) { return std::vector{Constant(b, {}, {-1})}; }),
       ConversionReason::UNSUPPORTED_CARDINALITY},
      {"PAD of the batch", Pad({0, 0, 0, 1, 1, 1, 1, 1, 0, 0}),
       ConversionReason::OPERATING_IN_BATCH},
      {"PADV2 with a pad value given at run time",
       Single(schema::BuiltinOperator_PADV2, {{1, 4}}, {{1, 6}}, schema::PadV2OptionsT(),
              [](ModelBuilder& b) {
                return std::vector{Constant(b, {2, 2}, {0, 0, 1, 1}), b.AddInput({})};
              }),
       ConversionReason::MALFORMED_OP},
      {"AVERAGE_POOL_2D whose windows differ too much",
       Single(schema::BuiltinOperator_AVERAGE_POOL_2D, {{1, 16, 16, 1}}, {{1, 16, 16, 1}},
              With<schema::Pool2DOptionsT>([](auto& o) {
                // Same padding adds 15 rows, 7 before and 8 after. The last window covers 8 of its
                // 16 rows and the one at row 7 all 16, and columns behave alike, so the averages
                // are taken over anything from 64 to 256 cells.
                o.padding = schema::Padding_SAME;
                o.stride_w = o.stride_h = 1;
                o.filter_width = o.filter_height = 16;
              })),
       ConversionReason::AVERAGE_POOL_UNSUPPORTED_KERNEL_AND_STRIDE},
      {"UNPACK of five dimensions",
       Single(schema::BuiltinOperator_UNPACK, {{2, 1, 1, 1, 1}}, {{1, 1, 1, 1}, {1, 1, 1, 1}},
              With<schema::UnpackOptionsT>([](auto& o) { o.num = 2; })),
       ConversionReason::UNSUPPORTED_CARDINALITY},
      {"IF with a callee that cannot be converted",
       If(schema::BuiltinOperator_RELU, schema::BuiltinOperator_DYNAMIC_UPDATE_SLICE),
       ConversionReason::UNSUPPORTED_OP},
      {"max pooling whose indices feed two unpoolings", Unpooling(2),
       ConversionReason::UNSUPPORTED_OP},
  };
  return *rows;
}

// The filter answers the row's reason for its node, and chooses the node only when that is OK.
void ExpectJudged(const Refused& row) {
  // Names the row in every failure message below. An ASSERT in this helper returns only from the
  // helper, so one bad row does not keep the next from being checked.
  SCOPED_TRACE(row.name);
  const Selection selection = Select(Model(row.build));
  ASSERT_EQ(selection.status, kTfLiteOk);
  // Guards the index that the next check uses: a selection that stopped early may have recorded
  // fewer reasons than the row expects.
  ASSERT_GT(selection.reasons.size(), static_cast<size_t>(row.node));
  // Compares names and not numbers, so a failure prints the two reasons in words.
  EXPECT_EQ(ConversionReason_Name(selection.reasons[row.node]), ConversionReason_Name(row.reason));
  if (row.reason == ConversionReason::OK) {
    EXPECT_THAT(selection.chosen, Contains(row.node));
  } else {
    // Other nodes of the same model may well be chosen, so this looks for the judged node alone
    // and says nothing of the rest.
    EXPECT_THAT(selection.chosen, Not(Contains(row.node)));
  }
}

TEST(ConverterOpFilterTest, RefusesOperatorsWithTheirReasons) {
  // Refusals write to the log. The object is named so that it lives through the loop and takes in
  // what all rows write.
  const LogCapture quiet;
  for (const Refused& row : RefusedOperators()) ExpectJudged(row);
}

TEST(ConverterOpFilterTest, LogsWhyItRefuses) {
  const LogCapture log;
  Select(Model(Mean({1}, {-4})));
  // The axis was given as -4, and the message shows it after resolving against the rank: -4 + 4 =
  // 0.
  EXPECT_TRUE(log.Contains("Negative (0) reduction axis is not supported"));
  EXPECT_TRUE(
      log.Contains("Can't convert op. Builtin code: MEAN Reason: REDUCTION_UNSUPPORTED_DIMENSION"));
  // A custom operator's builtin code is CUSTOM whatever it is, so the line has to carry the custom
  // name to be of use.
  Select(Model([](ModelBuilder& b) {
    b.AddCustomOperator("Unknown", {b.AddInput({4})}, {b.AddOutput({4})});
  }));
  EXPECT_TRUE(log.Contains(
      "Can't convert op. Builtin code: CUSTOM (custom_name: Unknown) Reason: UNSUPPORTED_OP"));
}

// RELU, then `middle`, then RELU, in a chain.
Build Chain(schema::BuiltinOperator middle) {
  // The tensor `a` has one reader and `m` one writer, so the two RELUs are joined through the
  // middle operator alone. Whether that one goes to the accelerator decides if all three can stay
  // in one piece.
  return [=](ModelBuilder& b) {
    const int in = b.AddInput({4, 3});
    const int a = b.AddTensor({4, 3});
    const int m = b.AddTensor({2, 3});
    b.AddOperator(schema::BuiltinOperator_RELU, {in}, {a});
    if (middle == schema::BuiltinOperator_GATHER) {
      b.AddOperator(middle, {a, Constant(b, {2}, {0, 1})}, {m}, schema::GatherOptionsT());
    } else {
      b.AddOperator(middle, {a, Constant(b, {2}, {2, 6})}, {m}, schema::ReshapeOptionsT());
    }
    b.AddOperator(schema::BuiltinOperator_RELU, {m}, {b.AddOutput({2, 3})});
  };
}

TEST(ConverterOpFilterTest, KeepsTheChosenNodesConnected) {
  const LogCapture log;
  // The last RELU could be converted on its own, but its input comes from GATHER on the CPU, which
  // in turn reads the first RELU. Taking both would split the accelerator's share in two, so the
  // later one gets REJECTED_DUE_TO_PARTITIONING.
  const Selection connected = Select(Model(Chain(schema::BuiltinOperator_GATHER)));
  EXPECT_THAT(connected.chosen, ElementsAre(0));
  EXPECT_THAT(connected.reasons, ElementsAre(ConversionReason::OK, ConversionReason::UNSUPPORTED_OP,
                                             ConversionReason::REJECTED_DUE_TO_PARTITIONING));
  EXPECT_TRUE(
      log.Contains("Can convert op, but skipping to limit to one subgraph. Builtin code: RELU"));

  // With several subgraphs allowed, the same chain gives both RELUs, on either side of the GATHER.
  ConverterOptions several = SmallChip();
  several.set_allow_multiple_subgraphs(true);
  EXPECT_THAT(Select(Model(Chain(schema::BuiltinOperator_GATHER)), several).chosen,
              ElementsAre(0, 2));

  // Independent branches are connected still.
  const Selection branches = Select(Model([](ModelBuilder& b) {
    b.AddOperator(schema::BuiltinOperator_RELU, {b.AddInput({4})}, {b.AddOutput({4})});
    b.AddOperator(schema::BuiltinOperator_TANH, {b.AddInput({4})}, {b.AddOutput({4})});
  }));
  EXPECT_THAT(branches.chosen, ElementsAre(0, 1));
  // Here the middle operator is supported, so nothing on the CPU interrupts the chain and all
  // three nodes are taken.
  EXPECT_THAT(Select(Model(Chain(schema::BuiltinOperator_RESHAPE))).chosen, ElementsAre(0, 1, 2));
}

TEST(ConverterOpFilterTest, CanSkipTrivialPartitions) {
  ConverterOptions options = SmallChip();
  // Off by default: the lone RESHAPE below is dropped with this option and taken without it. A
  // lone convolution is taken even with the option on, so it is not the number of nodes that makes
  // a partition trivial.
  options.set_skip_trivial_partitions(true);
  const Build lone_reshape = Single(schema::BuiltinOperator_RESHAPE, {{1, 8}}, {{2, 4}},
                                    schema::ReshapeOptionsT(), [](ModelBuilder& b) {
                                      return std::vector{Constant(b, {2}, {2, 4})};
                                    });
  EXPECT_THAT(Select(Model(lone_reshape), options).chosen, IsEmpty());
  EXPECT_THAT(Select(Model(lone_reshape)).chosen, ElementsAre(0));
  const Build lone_convolution = [](ModelBuilder& b) {
    b.AddConvolution(b.AddInput({1, 4, 4, 2}), b.AddOutput({1, 4, 4, 2}));
  };
  EXPECT_THAT(Select(Model(lone_convolution), options).chosen, ElementsAre(0));

  // A MUL of 16 elements fed by the CPU is not worth the trip.
  const Selection tiny =
      Select(Model([](ModelBuilder& b) {
               // GATHER, node 0, is never handed over from the main graph, so its 3 elements reach
               // the MUL from the CPU. The convolution shares no tensor with either of them, so no
               // CPU node lies between it and the MUL, and keeping the subgraph connected does not
               // force the MUL out.
               const int in = b.AddInput({4, 3});
               const int gathered = b.AddTensor({1, 3});
               b.AddOperator(schema::BuiltinOperator_GATHER, {in, Constant(b, {1}, {0})},
                             {gathered}, schema::GatherOptionsT());
               b.AddConvolution(b.AddInput({1, 4, 4, 2}), b.AddOutput({1, 4, 4, 2}));
               b.AddOperator(schema::BuiltinOperator_MUL, {gathered, b.AddRandomFloats({1, 3})},
                             {b.AddOutput({1, 3})}, schema::MulOptionsT());
             }),
             options);
  // Indices follow the order of building: 0 is the GATHER, 1 the convolution and 2 the MUL.
  EXPECT_THAT(tiny.chosen, ElementsAre(1));
  EXPECT_EQ(tiny.reasons[2], ConversionReason::REJECTED_DUE_TO_PARTITIONING);
}

TEST(ConverterOpFilterTest, NeverTakesTheReadersOfIntermediateTensors) {
  const Build model = [](ModelBuilder& b) {
    const int in = b.AddInput({4});
    const int middle = b.AddTensor({4}, "middle");
    b.AddOperator(schema::BuiltinOperator_RELU, {in}, {middle});
    b.AddOperator(schema::BuiltinOperator_TANH, {middle}, {b.AddOutput({4})});
  };
  ConverterOptions options = SmallChip();
  // Tensors are given by name, which is why `middle` got one above. The RELU that writes it is
  // still chosen; the TANH that reads it is left out.
  options.add_intermediate_tensors("middle");
  EXPECT_THAT(Select(Model(model), options).chosen, ElementsAre(0));

  // Added on top of the intermediate name, which does exist, so the failure can come only from
  // this one.
  options.add_input_tensors("absent");
  const LogCapture log;
  // The status of a Selection starts as kTfLiteError too, so the log check below is what shows
  // that the filter ran and objected to the name.
  EXPECT_EQ(Select(Model(model), options).status, kTfLiteError);
  EXPECT_TRUE(log.Contains("The input tensor absent is not in the input model."));
}

TEST(ConverterOpFilterTest, TakesControlFlowWhoseCalleesConvert) {
  const Selection both =
      Select(Model(If(schema::BuiltinOperator_RELU, schema::BuiltinOperator_TANH)));
  EXPECT_THAT(both.chosen, ElementsAre(0));
  // Both counts are 2 because the branches are two separate subgraphs: two were judged
  // convertible, and the accepted IF listed two contexts.
  EXPECT_EQ(both.compatible_callees, 2);
  EXPECT_EQ(both.callee_contexts, 2);

  // GATHER, which the main graph never hands over, is taken inside a callee.
  const Selection gather =
      Select(Model(If(schema::BuiltinOperator_GATHER, schema::BuiltinOperator_TANH)));
  EXPECT_THAT(gather.chosen, ElementsAre(0));
  EXPECT_EQ(gather.compatible_callees, 2);
  EXPECT_THAT(gather.reasons, ElementsAre(ConversionReason::OK));

  // A callee that itself holds control flow is not.
  const Selection nested = Select(Model([](ModelBuilder& b) {
    const int condition = b.AddInput({1}, "condition", schema::TensorType_BOOL);
    // Created while the main graph is still selected. Everything added after the next AddSubgraph
    // lands in a callee, until SelectSubgraph(0) further down.
    const int in = b.AddInput({1, 4});
    schema::WhileOptionsT options;
    options.cond_subgraph_index = b.AddSubgraph("condition");
    b.AddOperator(schema::BuiltinOperator_LOGICAL_NOT,
                  {b.AddInput({1}, "", schema::TensorType_BOOL)},
                  {b.AddOutput({1}, "", schema::TensorType_BOOL)});
    options.body_subgraph_index = b.AddSubgraph("body");
    // Has to be added before Callee is called, because Callee leaves the main graph selected and
    // the tensor would end up there.
    const int body_in = b.AddInput({1, 4});
    schema::IfOptionsT inner;
    inner.then_subgraph_index = Callee(b, schema::BuiltinOperator_RELU);
    // One subgraph serves as both branches, which is enough here because the mere presence of the
    // IF is what rules the body out.
    inner.else_subgraph_index = inner.then_subgraph_index;
    // Callee went back to the main graph. Without this line the IF would become a node of the main
    // graph and the body would hold no control flow.
    b.SelectSubgraph(options.body_subgraph_index);
    b.AddOperator(schema::BuiltinOperator_IF,
                  {b.AddInput({1}, "", schema::TensorType_BOOL), body_in}, {b.AddOutput({1, 4})},
                  inner);
    b.SelectSubgraph(0);
    b.AddOperator(schema::BuiltinOperator_WHILE, {condition, in}, {b.AddOutput({1, 4})}, options);
  }));
  EXPECT_THAT(nested.chosen, IsEmpty());
  // The WHILE is the main graph's only node, hence index 0. Its body is not in the set of
  // compatible callees, and so the WHILE is refused as a whole.
  EXPECT_EQ(nested.reasons[0], ConversionReason::UNSUPPORTED_OP);
}

TEST(ConverterOpFilterTest, TakesMaxPoolingWithItsOneUnpooling) {
  EXPECT_THAT(Select(Model(Unpooling(1))).chosen, ElementsAre(0, 1));
}

// What breaks one test of the integer LSTM, the others holding.
enum class LstmFault {
  kNone,
  kTwentyThreeInputs,
  kPeephole,
  kFloatOutputState,
  kShortCellState,
  kFourIntermediates,
  kFloatLayerNorm,
  kFloatInput,
  kWeightsAtRunTime,
  kInt8Bias,
};

// A constant of zeros with the right number of bytes: the element's size times all extents. Shape
// [4, 3] takes 12 bytes as int8, and [4] takes 8 as int16 and 16 as int32. Every type not named
// here is taken as four bytes wide, which fits the int32 and float32 that are used.
int Zeros(ModelBuilder& b, const test::Shape& shape, schema::TensorType type) {
  size_t bytes = type == schema::TensorType_INT8 || type == schema::TensorType_UINT8 ? 1
                 : type == schema::TensorType_INT16                                  ? 2
                                                                                     : 4;
  for (const int extent : shape) bytes *= extent;
  const std::vector<uint8_t> zeros(bytes, 0);
  return b.AddConstant(shape, type, zeros.data(), zeros.size());
}

// TensorFlow Lite's integer LSTM of 2 batches, 3 inputs, 4 cells and 4 outputs, with
// layer-normalised cells: LSTM, or UNIDIRECTIONAL_SEQUENCE_LSTM over 5 steps, whose input is
// [batch, time, input], or [time, batch, input] when `time_major_input`.
Build IntegerLstm(schema::BuiltinOperator code, LstmFault fault, int version = 1,
                  bool time_major = false, bool time_major_input = false) {
  return [=](ModelBuilder& b) {
    const bool sequence = code == schema::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_LSTM;
    const test::Shape input_shape = !sequence          ? test::Shape{2, 3}
                                    : time_major_input ? test::Shape{5, 2, 3}
                                                       : test::Shape{2, 5, 3};
    // The full LSTM has 24 operand slots, and -1 leaves one out. Filled here are the input (0),
    // the input weights (1 to 4), the recurrent weights (5 to 8), the biases (12 to 15), the
    // output state (18), the cell state (19) and one layer norm (21). Peepholes (9 to 11) and
    // projection (16 and 17) stay empty.
    std::vector<int> in(24, -1);
    in[0] = b.AddInput(
        input_shape, "",
        fault == LstmFault::kFloatInput ? schema::TensorType_FLOAT32 : schema::TensorType_INT8);
    // Each matrix has one row per cell. These have one column for each of the 3 inputs, and the
    // recurrent ones below one for each of the 4 outputs.
    for (int i = 1; i <= 4; ++i) in[i] = Zeros(b, {4, 3}, schema::TensorType_INT8);
    if (fault == LstmFault::kWeightsAtRunTime)
      in[1] = b.AddInput({4, 3}, "", schema::TensorType_INT8);
    for (int i = 5; i <= 8; ++i) in[i] = Zeros(b, {4, 4}, schema::TensorType_INT8);
    // Any tensor in a peephole slot is enough to break the rule; its type and shape are those that
    // a proper one would have.
    if (fault == LstmFault::kPeephole) in[9] = Zeros(b, {4}, schema::TensorType_INT16);
    for (int i = 12; i <= 15; ++i) in[i] = Zeros(b, {4}, schema::TensorType_INT32);
    if (fault == LstmFault::kInt8Bias) in[12] = Zeros(b, {4}, schema::TensorType_INT8);
    in[18] = b.AddInput({2, 4}, "",
                        fault == LstmFault::kFloatOutputState ? schema::TensorType_FLOAT32
                                                              : schema::TensorType_INT8);
    // One batch where the input has two, so the state no longer agrees with the batch size while
    // its type and its 4 cells still do.
    in[19] =
        b.AddInput({fault == LstmFault::kShortCellState ? 1 : 2, 4}, "", schema::TensorType_INT16);
    in[21] = Zeros(b, {4},
                   fault == LstmFault::kFloatLayerNorm ? schema::TensorType_FLOAT32
                                                       : schema::TensorType_INT16);
    // Drops slot 23, which is empty anyway. Only the number of operands changes, from 24 to 23.
    if (fault == LstmFault::kTwentyThreeInputs) in.pop_back();
    const test::Shape output_shape =
        sequence ? test::Shape{input_shape[0], input_shape[1], 4} : test::Shape{2, 4};
    schema::OperatorT& op =
        b.AddOperator(code, in, {b.AddOutput(output_shape, "", schema::TensorType_INT8)}, version);
    // Intermediates belong to the operator but are neither inputs nor outputs. The accepted form
    // has five of them, and four make it malformed.
    for (int i = 0; i < (fault == LstmFault::kFourIntermediates ? 4 : 5); ++i)
      op.intermediates.push_back(b.AddTensor({}, "", schema::TensorType_INT16));
    if (sequence) {
      // Independent of the input's real layout. With `time_major` set over an input of [2, 5, 3],
      // the second extent is read as the batch, 5 against the states' 2, and the operator is
      // malformed. With [5, 2, 3] it agrees.
      op.builtin_options.Set(With<schema::UnidirectionalSequenceLSTMOptionsT>(
          [&](auto& o) { o.time_major = time_major; }));
    } else {
      op.builtin_options.Set(
          With<schema::LSTMOptionsT>([](auto& o) { o.kernel_type = schema::LSTMKernelType_FULL; }));
    }
  };
}

enum class BasicLstmFault { kNone, kFullKernel, kFourInputs, kInt8State, kWeightsAtRunTime };

// The basic LSTM cell, LSTM version 2, of one batch, 8 inputs and 4 cells.
Build BasicLstm(BasicLstmFault fault) {
  return [=](ModelBuilder& b) {
    // The order is input, previous output, weights, bias, previous state. The weights hold four
    // gates of 4 cells, 16 rows, over the 8 inputs joined with the 4 outputs, 12 columns. The bias
    // has one value per row.
    std::vector<int> in = {
        b.AddInput({1, 8}, "", schema::TensorType_UINT8),
        b.AddInput({1, 4}, "", schema::TensorType_UINT8),
        fault == BasicLstmFault::kWeightsAtRunTime
            ? b.AddInput({16, 12}, "", schema::TensorType_UINT8)
            : Zeros(b, {16, 12}, schema::TensorType_UINT8),
        Zeros(b, {16}, schema::TensorType_INT32),
        b.AddInput({1, 4}, "",
                   fault == BasicLstmFault::kInt8State ? schema::TensorType_INT8
                                                       : schema::TensorType_INT16)};
    // Takes away the previous state, the last of the five operands.
    if (fault == BasicLstmFault::kFourInputs) in.pop_back();
    b.AddOperator(schema::BuiltinOperator_LSTM, in,
                  {b.AddOutput({1, 4}, "", schema::TensorType_UINT8),
                   b.AddOutput({1, 4}, "", schema::TensorType_INT16),
                   b.AddOutput({1, 12}, "", schema::TensorType_UINT8),
                   b.AddOutput({1, 16}, "", schema::TensorType_INT16)},
                  With<schema::LSTMOptionsT>([&](auto& o) {
                    o.kernel_type = fault == BasicLstmFault::kFullKernel
                                        ? schema::LSTMKernelType_FULL
                                        : schema::LSTMKernelType_BASIC;
                  }),
                  2);
  };
}

Build TransposeConvolutionBias(int inputs, bool bias_at_run_time = false) {
  return [=](ModelBuilder& b) {
    std::vector<int> in = {b.AddInput({1, 4, 4, 2}), b.AddRandomFloats({2, 3, 3, 2}),
                           bias_at_run_time ? b.AddInput({2}) : b.AddRandomFloats({2})};
    // Two operands cut off the bias and three leave the list as it is. More than three would fill
    // up with 0, which is a real tensor's index, so callers should stay at three or below.
    in.resize(inputs);
    b.AddCustomOperator("Convolution2DTransposeBias", in, {b.AddOutput({1, 8, 8, 2})});
  };
}

// An unpooling whose indices come from a graph input, or from a RELU.
Build UnpoolingOf(bool relu) {
  return [=](ModelBuilder& b) {
    const int pooled = b.AddInput({1, 2, 2, 1});
    int indices = b.AddInput({1, 2, 2, 1});
    if (relu) {
      const int relued = b.AddTensor({1, 2, 2, 1});
      b.AddOperator(schema::BuiltinOperator_RELU, {indices}, {relued});
      indices = relued;
    }
    b.AddCustomOperator("MaxUnpooling2D", {pooled, indices}, {b.AddOutput({1, 4, 4, 1})});
  };
}

Build ConstantPad(schema::TensorType value_type) {
  return [=](ModelBuilder& b) {
    // Used for the float32 and the int32 case alike: both are four bytes wide and zero has the
    // same bits in both, so only the declared type differs between the two rows.
    const float value = 0;
    b.AddOperator(schema::BuiltinOperator_PADV2,
                  {b.AddInput({1, 4}), Constant(b, {2, 2}, {0, 0, 1, 1}),
                   b.AddConstant({}, value_type, &value, sizeof(value))},
                  {b.AddOutput({1, 6})}, schema::PadV2OptionsT());
  };
}

Build ExpandDims(schema::TensorType axis_type, bool third_input = false) {
  return [=](ModelBuilder& b) {
    // The bytes are those of the int32 value 1 whatever `axis_type` says. In the float row they do
    // not spell 1.0, which does not matter because that row expects a refusal for the type.
    const int32_t axis = 1;
    std::vector<int> in = {b.AddInput({1, 4}), b.AddConstant({}, axis_type, &axis, sizeof(axis))};
    if (third_input) in.push_back(Constant(b, {}, {1}));
    b.AddOperator(schema::BuiltinOperator_EXPAND_DIMS, in, {b.AddOutput({1, 1, 4})},
                  schema::ExpandDimsOptionsT());
  };
}

// `code` over int32 inputs of shape [1, 4], then `more`, to an int32 output.
Build Int32Output(schema::BuiltinOperator code, int inputs, const MoreInputs& more = nullptr) {
  // Every operator gets the same [1, 4] output, though some, such as ARG_MAX or PACK, would really
  // give another shape. These rows ask only whether the operator may produce int32, and no options
  // are set.
  return [=](ModelBuilder& b) {
    std::vector<int> in;
    in.reserve(inputs);
    for (int i = 0; i < inputs; ++i) in.push_back(b.AddInput({1, 4}, "", schema::TensorType_INT32));
    if (more) {
      for (const int constant : more(b)) in.push_back(constant);
    }
    b.AddOperator(code, in, {b.AddOutput({1, 4}, "", schema::TensorType_INT32)});
  };
}

// Each inner list becomes a one-dimensional constant of its own length, in the order given. `{{0,
// 0}, {1, 4}, {1, 1}}` thus supplies the begin, end and strides of a STRIDED_SLICE over [1, 4].
MoreInputs Ints(const std::vector<std::vector<int32_t>>& values) {
  return [=](ModelBuilder& b) {
    std::vector<int> constants;
    constants.reserve(values.size());
    for (const auto& v : values) constants.push_back(Constant(b, {static_cast<int>(v.size())}, v));
    return constants;
  };
}

// Rules that the delegate's network never meets: each row an operator, a variation and the reason.
const std::vector<Refused>& JudgedOperators() {
  using R = ConversionReason;
  using S = schema::BuiltinOperator;
  // An accepted form stands beside variations that change one thing each, so a refusal can be put
  // down to that change. A row whose judged operator is not node 0 gives its index last, as the
  // unpooling behind a RELU does. A new version of an operator also needs a registration in
  // Resolver, or its model will not load.
  static const auto* const rows = new std::vector<Refused>{
      {"LSTM, integer", IntegerLstm(S::BuiltinOperator_LSTM, LstmFault::kNone), R::OK},
      {"LSTM, integer, of 23 inputs",
       IntegerLstm(S::BuiltinOperator_LSTM, LstmFault::kTwentyThreeInputs),
       R::UNEXPECTED_NUMBER_OF_INPUTS},
      {"LSTM, integer, with a peephole", IntegerLstm(S::BuiltinOperator_LSTM, LstmFault::kPeephole),
       R::LSTM_UNSUPPORTED_KERNEL_TYPE},
      {"LSTM, integer, with a float output state",
       IntegerLstm(S::BuiltinOperator_LSTM, LstmFault::kFloatOutputState), R::MALFORMED_OP},
      {"LSTM, integer, with a cell state of one batch",
       IntegerLstm(S::BuiltinOperator_LSTM, LstmFault::kShortCellState), R::MALFORMED_OP},
      {"LSTM, integer, with four intermediates",
       IntegerLstm(S::BuiltinOperator_LSTM, LstmFault::kFourIntermediates), R::MALFORMED_OP},
      {"LSTM, integer, with float layer norms",
       IntegerLstm(S::BuiltinOperator_LSTM, LstmFault::kFloatLayerNorm), R::UNSUPPORTED_DATA_TYPE},
      {"LSTM, integer, of a float input",
       IntegerLstm(S::BuiltinOperator_LSTM, LstmFault::kFloatInput), R::UNSUPPORTED_DATA_TYPE},
      {"LSTM, integer, with weights given at run time",
       IntegerLstm(S::BuiltinOperator_LSTM, LstmFault::kWeightsAtRunTime),
       R::NON_CONSTANT_PARAMETERS},
      {"LSTM, integer, with an int8 bias",
       IntegerLstm(S::BuiltinOperator_LSTM, LstmFault::kInt8Bias), R::UNSUPPORTED_DATA_TYPE},
      {"LSTM at version 3", IntegerLstm(S::BuiltinOperator_LSTM, LstmFault::kNone, 3),
       R::UNSUPPORTED_OP_VERSION},
      {"LSTM, basic", BasicLstm(BasicLstmFault::kNone), R::OK},
      {"LSTM, basic, with a full kernel", BasicLstm(BasicLstmFault::kFullKernel),
       R::LSTM_UNSUPPORTED_KERNEL_TYPE},
      {"LSTM, basic, of four inputs", BasicLstm(BasicLstmFault::kFourInputs),
       R::UNEXPECTED_NUMBER_OF_INPUTS},
      {"LSTM, basic, with an int8 state", BasicLstm(BasicLstmFault::kInt8State),
       R::UNSUPPORTED_DATA_TYPE},
      {"LSTM, basic, with weights given at run time", BasicLstm(BasicLstmFault::kWeightsAtRunTime),
       R::NON_CONSTANT_PARAMETERS},
      {"UNIDIRECTIONAL_SEQUENCE_LSTM, batch-major",
       IntegerLstm(S::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_LSTM, LstmFault::kNone), R::OK},
      {"UNIDIRECTIONAL_SEQUENCE_LSTM, time-major",
       IntegerLstm(S::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_LSTM, LstmFault::kNone, 1, true,
                   true),
       R::OK},
      {"UNIDIRECTIONAL_SEQUENCE_LSTM, time-major over a batch-major input",
       IntegerLstm(S::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_LSTM, LstmFault::kNone, 1, true),
       R::MALFORMED_OP},
      {"UNIDIRECTIONAL_SEQUENCE_LSTM with a peephole",
       IntegerLstm(S::BuiltinOperator_UNIDIRECTIONAL_SEQUENCE_LSTM, LstmFault::kPeephole),
       R::LSTM_UNSUPPORTED_KERNEL_TYPE},
      {"Convolution2DTransposeBias", TransposeConvolutionBias(3), R::OK},
      {"Convolution2DTransposeBias of two inputs", TransposeConvolutionBias(2), R::MALFORMED_OP},
      {"Convolution2DTransposeBias with a bias given at run time",
       TransposeConvolutionBias(3, true), R::NON_CONSTANT_PARAMETERS},
      {"MaxUnpooling2D of indices from outside", UnpoolingOf(false), R::UNSUPPORTED_OP},
      {"MaxUnpooling2D of indices from a RELU", UnpoolingOf(true), R::UNSUPPORTED_OP, 1},
      {"SQUEEZE", Plain(S::BuiltinOperator_SQUEEZE, {{1, 4}}, {{4}}), R::OK},
      {"SQUEEZE of two inputs", Plain(S::BuiltinOperator_SQUEEZE, {{1, 4}, {1, 4}}, {{4}}),
       R::UNEXPECTED_NUMBER_OF_INPUTS},
      {"PADV2 with a float pad value", ConstantPad(schema::TensorType_FLOAT32), R::OK},
      {"PADV2 with an int32 pad value", ConstantPad(schema::TensorType_INT32),
       R::UNSUPPORTED_DATA_TYPE},
      {"EXPAND_DIMS along an int32 axis", ExpandDims(schema::TensorType_INT32), R::OK},
      {"EXPAND_DIMS along a float axis", ExpandDims(schema::TensorType_FLOAT32),
       R::UNSUPPORTED_DATA_TYPE},
      {"EXPAND_DIMS of three inputs", ExpandDims(schema::TensorType_INT32, true),
       R::UNEXPECTED_NUMBER_OF_INPUTS},
      {"ABS at version 1", Plain(S::BuiltinOperator_ABS, {{4}}, {{4}}), R::OK},
      {"ABS at version 2", Plain(S::BuiltinOperator_ABS, {{4}}, {{4}}, nullptr, 2),
       R::UNSUPPORTED_OP_VERSION},
      {"HARD_SWISH at version 1", Plain(S::BuiltinOperator_HARD_SWISH, {{4}}, {{4}}), R::OK},
      {"HARD_SWISH at version 2", Plain(S::BuiltinOperator_HARD_SWISH, {{4}}, {{4}}, nullptr, 2),
       R::UNSUPPORTED_OP_VERSION},
      // An int32 output, allowed only to some.
      {"ADD to int32", Int32Output(S::BuiltinOperator_ADD, 2), R::OK},
      {"MUL to int32", Int32Output(S::BuiltinOperator_MUL, 2), R::OK},
      {"SUB to int32", Int32Output(S::BuiltinOperator_SUB, 2), R::OK},
      {"MAXIMUM to int32", Int32Output(S::BuiltinOperator_MAXIMUM, 2), R::OK},
      {"MINIMUM to int32", Int32Output(S::BuiltinOperator_MINIMUM, 2), R::OK},
      {"CONCATENATION to int32", Int32Output(S::BuiltinOperator_CONCATENATION, 2), R::OK},
      {"RESHAPE to int32", Int32Output(S::BuiltinOperator_RESHAPE, 1, Ints({{1, 4}})), R::OK},
      {"STRIDED_SLICE to int32",
       Int32Output(S::BuiltinOperator_STRIDED_SLICE, 1, Ints({{0, 0}, {1, 4}, {1, 1}})), R::OK},
      {"CAST to int32", Int32Output(S::BuiltinOperator_CAST, 1), R::OK},
      {"ARG_MAX to int32", Int32Output(S::BuiltinOperator_ARG_MAX, 1, Ints({{1}})), R::OK},
      {"SELECT to int32", Int32Output(S::BuiltinOperator_SELECT, 3), R::OK},
      {"SELECT_V2 to int32", Int32Output(S::BuiltinOperator_SELECT_V2, 3), R::OK},
      {"TILE to int32", Int32Output(S::BuiltinOperator_TILE, 1, Ints({{1, 1}})), R::OK},
      {"EXPAND_DIMS to int32", Int32Output(S::BuiltinOperator_EXPAND_DIMS, 1, Ints({{0}})), R::OK},
      {"REDUCE_MAX to int32", Int32Output(S::BuiltinOperator_REDUCE_MAX, 1, Ints({{1}})), R::OK},
      {"REDUCE_MIN to int32", Int32Output(S::BuiltinOperator_REDUCE_MIN, 1, Ints({{1}})), R::OK},
      {"PACK to int32", Int32Output(S::BuiltinOperator_PACK, 2), R::OK},
      {"ONE_HOT to int32", Int32Output(S::BuiltinOperator_ONE_HOT, 4), R::OK},
      {"FLOOR_DIV to int32", Int32Output(S::BuiltinOperator_FLOOR_DIV, 2), R::OK},
      {"FLOOR_MOD to int32", Int32Output(S::BuiltinOperator_FLOOR_MOD, 2), R::OK},
      {"ZEROS_LIKE to int32", Int32Output(S::BuiltinOperator_ZEROS_LIKE, 1), R::OK},
      {"ABS to int32", Int32Output(S::BuiltinOperator_ABS, 1), R::UNSUPPORTED_DATA_TYPE},
      {"SQUARED_DIFFERENCE to int32", Int32Output(S::BuiltinOperator_SQUARED_DIFFERENCE, 2),
       R::UNSUPPORTED_DATA_TYPE},
      {"DIV to int32", Int32Output(S::BuiltinOperator_DIV, 2), R::UNSUPPORTED_DATA_TYPE},
  };
  return *rows;
}

TEST(ConverterOpFilterTest, JudgesEachRuleOfTheRarerOperators) {
  const LogCapture quiet;
  for (const Refused& row : JudgedOperators()) ExpectJudged(row);
}

}  // namespace
}  // namespace platforms::tarpon::tflite
