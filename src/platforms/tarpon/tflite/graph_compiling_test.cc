#include <memory>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "gmock/gmock.h"
#include "platforms/tarpon/driver/package_registry.h"
#include "platforms/tarpon/tflite/graph_compiling_delegate.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/tarpon/compiler/control.h"
#include "tensorflow/lite/builtin_ops.h"
#include "tensorflow/lite/core/subgraph.h"
#include "tensorflow/lite/schema/schema_generated.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::tflite {
namespace {

using ::stand_in::control::LogCapture;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::FieldsAre;
using ::testing::HasSubstr;

TarponDelegateOptions OptionsFor(int chip, int power_state = 6) {
  TarponDelegateOptions options;
  options.compiler_service_options.set_chip(chip);
  options.power_state = power_state;
  return options;
}

// Besides the clock, each case checks that the data points at the caller's own options message
// rather than at a copy. Chips 4 and 11 both end with a clock of 0, but the log line about a
// missing mapping is expected for 11 alone.
TEST(DelegateDataTest, WritesTheSystemClockOfThePowerState) {
  const struct {
    int chip;
    int power_state;
    int64_t clock;  // 0: none written.
  } kCases[] = {
      {14, 6, 1'066'000'000}, {16, 3, 625'000'000}, {5, 7, 1'230'000'000}, {4, 2, 0}, {11, 6, 0}};
  for (const auto& c : kCases) {
    // Names the chip in the output of a failing expectation, since all cases share the same lines.
    SCOPED_TRACE(c.chip);
    TarponDelegateOptions options = OptionsFor(c.chip, c.power_state);
    const LogCapture log;
    ASSERT_OK_AND_ASSIGN(const auto data, CreateGraphCompilerDelegateData(&options));
    EXPECT_EQ(options.compiler_service_options.int64_option_9(), c.clock);
    EXPECT_EQ(data->compiler_service_options_, &options.compiler_service_options);
    EXPECT_EQ(data->converter_op_filter_->service_filter_version(), 1);
    EXPECT_EQ(
        log.Contains("System clock to power state mapping has not been implemented in unknown yet"),
        c.chip == 11);
  }
  // A chip that is not supported fails the call, and must leave the clock option unwritten.
  TarponDelegateOptions unknown = OptionsFor(8);
  EXPECT_THAT(CreateGraphCompilerDelegateData(&unknown),
              StatusIs(absl::StatusCode::kInvalidArgument, "Unsupported chip family 8"));
  EXPECT_EQ(unknown.compiler_service_options.int64_option_9(), 0);
}

// A service that cannot say its filter's version fails the delegate data, and the log says why.
TEST(DelegateDataTest, FailsWhenTheServiceCannotGiveTheFilterVersion) {
  TarponDelegateOptions options = OptionsFor(14);
  const LogCapture log;
  // 13 is the numeric value of absl's kInternal, the code that the returned status must carry.
  stand_in::control::FailNextFilterVersionQuery(13);
  EXPECT_THAT(CreateGraphCompilerDelegateData(&options),
              StatusIs(absl::StatusCode::kInternal, "The filter's version is not known."));
  EXPECT_THAT(
      log.Lines(),
      Contains(FieldsAre(6, "native",
                         AllOf(HasSubstr("Unable to get the converter filter op version from the "
                                         "compiler service: INTERNAL: The filter's version is not "
                                         "known."),
                               HasStatusTrace()))));
  // The failure was armed for one query, so the same options succeed at the second attempt:
  // nothing of the failed call may linger in them.
  EXPECT_OK(CreateGraphCompilerDelegateData(&options).status());
}

TEST(DelegateDataTest, ConfiguresTheFilterForTheChip) {
  TarponDelegateOptions options = OptionsFor(16);
  options.allow_multiple_subgraphs = true;
  ASSERT_OK_AND_ASSIGN(const ConverterOptions converter, CreateConverterOptions(options));
  EXPECT_EQ(converter.hardware_level(), HARDWARE_LEVEL_7);
  // 1 MiB for chip 16; the 393'216 bytes expected for chip 4 below are 384 KiB.
  EXPECT_EQ(converter.memory_size_bytes(), 1'048'576);
  EXPECT_TRUE(converter.allow_multiple_subgraphs());
  EXPECT_THAT(GetMemorySizeBytes(4), IsOkAndHolds(393'216));
}

// A convolution with constant weights, then a RELU: the partition has one input that travels.
test::ModelBytes Model(float bias) {
  // The bias is the value that callers vary, to get models of the same shape but different
  // content.
  test::ModelBuilder builder;
  const int image = builder.AddInput({1, 4, 4, 2}, "image");
  const int convolved = builder.AddTensor({1, 4, 4, 3});
  ::tflite::Conv2DOptionsT options;
  // With 1x1 filters a stride of 1 keeps the 4x4 extent, and the three filters turn 2 channels
  // into 3: {1, 4, 4, 2} becomes {1, 4, 4, 3}.
  options.stride_w = options.stride_h = 1;
  builder.AddOperator(
      ::tflite::BuiltinOperator_CONV_2D,
      {image, builder.AddRandomFloats({3, 1, 1, 2}), builder.AddFloats({3}, {bias, bias, bias})},
      {convolved}, options);
  builder.AddOperator(::tflite::BuiltinOperator_RELU, {convolved},
                      {builder.AddOutput({1, 4, 4, 3}, "map")});
  return builder.Build();
}

// What the kernel's init leaves behind. The package is a copy of the bytes, because the executable
// itself is destroyed when init returns.
struct Compiled {
  absl::Status status;
  std::vector<uint8_t> package;
  std::string model_token;
};

// Compiles the whole graph as a delegate's kernel does when it initialises.
Compiled CompileAll(const test::ModelBytes& model, TarponDelegateOptions& options) {
  // The callbacks below are plain function pointers and cannot capture, so all that they share
  // travels through the delegate's data_ pointer.
  struct State {
    TarponDelegateOptions* options;
    std::unique_ptr<GraphCompilerDelegateData> data;
    Compiled compiled;
  } state{&options, nullptr, {}};
  const auto interpreter = test::MakeInterpreter(model.data());
  TfLiteDelegate delegate = TfLiteDelegateCreate();
  delegate.data_ = &state;
  delegate.Prepare = [](TfLiteContext* context, TfLiteDelegate* delegate) {
    State& state = *static_cast<State*>(delegate->data_);
    absl::StatusOr<std::unique_ptr<GraphCompilerDelegateData>> data =
        CreateGraphCompilerDelegateData(state.options);
    if (!data.ok()) return kTfLiteError;
    state.data = *std::move(data);
    TfLiteIntArray* plan = nullptr;
    context->GetExecutionPlan(context, &plan);
    // Must come before the nodes are replaced: replacing them runs the kernel's init, where
    // CompileGraph drops every input that is not among the recorded tensors.
    CollectGraphTensors(plan, context, state.data.get());
    TfLiteRegistration kernel{};
    kernel.init = [](TfLiteContext* context, const char* buffer, size_t) -> void* {
      // For a delegate kernel, TensorFlow Lite passes the partition's TfLiteDelegateParams as the
      // init buffer, not serialised bytes.
      const auto& params = *reinterpret_cast<const TfLiteDelegateParams*>(buffer);
      State& state = *static_cast<State*>(params.delegate->data_);
      auto compiled = CompileGraph({static_cast<::tflite::Subgraph*>(context->impl_)}, params,
                                   state.data.get());
      // Recorded instead of failing init, so that a test can look at the status even though the
      // delegate is applied successfully.
      state.compiled.status = compiled.status();
      if (compiled.ok())
        state.compiled.package.assign((*compiled)->data(),
                                      (*compiled)->data() + (*compiled)->size());
      // Read after CompileGraph, since a token may become known only in the course of compiling.
      state.compiled.model_token = state.data->model_token_;
      return nullptr;
    };
    kernel.builtin_code = kTfLiteBuiltinDelegate;
    kernel.custom_name = "probe";
    return context->ReplaceNodeSubsetsWithDelegateKernels(context, kernel, plan, delegate);
  };
  EXPECT_EQ(interpreter->ModifyGraphWithDelegate(&delegate), kTfLiteOk);
  return state.compiled;
}

TEST(GraphCompilingTest, CompilesThePartitionAndNamesAModelWithoutAToken) {
  TarponDelegateOptions options = OptionsFor(14);
  CompileAll(Model(0.5f),
             options);  // Whatever binding the client keeps open stays out of the count below.
  // Fresh options, because the first run wrote a token into the old ones, and this test is about a
  // model without one.
  options = OptionsFor(14);
  const int descriptors = test::OpenDescriptorCount();
  const Compiled compiled = CompileAll(Model(0.5f), options);
  ASSERT_OK(compiled.status);
  // An equal count shows that whatever the compilation opened is closed again by the time
  // CompileAll returns.
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors);

  uint64_t fingerprint = 0;
  // The token written into the options must be a decimal number that fits 64 unsigned bits. The
  // data holds the same digits behind a prefix: 123 in the options goes with TOKEN_123 in the
  // data.
  EXPECT_TRUE(absl::SimpleAtoi(options.compiler_service_options.model_token(), &fingerprint));
  EXPECT_EQ(compiled.model_token, "TOKEN_" + options.compiler_service_options.model_token());
  EXPECT_EQ(options.compiler_service_options.plaintext_model_token(), compiled.model_token);

  ASSERT_OK_AND_ASSIGN(const auto layers, driver::PackageRegistry::GetMainExecutableLayersInfo(
                                              compiled.package.data(), compiled.package.size()));
  // The weights and the bias travel inside the model, so the image is the only input.
  ASSERT_EQ(layers->NumInputLayers(), 1);
  EXPECT_EQ(layers->InputLayer(0)->layer()->name()->str(), "image");
  ASSERT_EQ(layers->NumOutputLayers(), 1);
  EXPECT_EQ(layers->OutputLayer(0)->layer()->name()->str(), "map");
}

// Two models that differ in their bias, 0.5 and -3, share one token. Equal packages therefore show
// that the second was looked up, and unequal ones that the third was compiled.
TEST(GraphCompilingTest, ServesAKnownTokenByLookUp) {
  TarponDelegateOptions first = OptionsFor(14);
  first.compiler_service_options.set_model_token("look-up");
  const Compiled original = CompileAll(Model(0.5f), first);
  ASSERT_OK(original.status);
  // Another model under the same token gets the kept executable: the token alone names it.
  TarponDelegateOptions second = OptionsFor(14);
  second.compiler_service_options.set_model_token("look-up");
  EXPECT_EQ(CompileAll(Model(-3.0f), second).package, original.package);
  // Unless the options forbid looking up.
  TarponDelegateOptions fresh = OptionsFor(14);
  fresh.compiler_service_options.set_model_token("look-up");
  // The value that CompileGraph tests before looking up; with it set, the known token no longer
  // short-cuts the compilation.
  fresh.compiler_service_options.set_enum_option_6(
      static_cast<::tarpon::corvax_service::EnumOption6>(1));
  EXPECT_NE(CompileAll(Model(-3.0f), fresh).package, original.package);
}

// x + constant + variable, all delegated.
TEST(DelegateDataTest, RearrangesDelegateNodeInputs) {
  // Tensors are numbered in the order in which they are added, so the variable gets 0, the
  // constant 1 and x 2. The variable thus starts below x, the reverse of the order wanted, which
  // forces the records to move.
  test::ModelBuilder builder;
  const int variable = builder.AddTensor({4}, "variable");
  builder.tensor(variable).is_variable = true;
  const int constant = builder.AddFloats({4}, {1, 2, 3, 4});
  const int x = builder.AddInput({4}, "x");
  const int sum = builder.AddTensor({4}, "sum");
  builder.AddOperator(::tflite::BuiltinOperator_ADD, {x, constant}, {sum}, ::tflite::AddOptionsT());
  builder.AddOperator(::tflite::BuiltinOperator_ADD, {sum, variable},
                      {builder.AddOutput({4}, "out")}, ::tflite::AddOptionsT());
  builder.subgraph().inputs = {x};
  const test::ModelBytes model = builder.Build();
  const auto interpreter = test::MakeInterpreter(model.data());

  TfLiteDelegate delegate = TfLiteDelegateCreate();
  delegate.Prepare = [](TfLiteContext* context, TfLiteDelegate* delegate) {
    TfLiteIntArray* plan = nullptr;
    context->GetExecutionPlan(context, &plan);
    TfLiteRegistration kernel{};
    kernel.builtin_code = kTfLiteBuiltinDelegate;
    kernel.custom_name = "probe";
    if (context->ReplaceNodeSubsetsWithDelegateKernels(context, kernel, plan, delegate) !=
        kTfLiteOk) {
      return kTfLiteError;
    }
    // Only after the replacement does the plan hold a delegate node whose inputs can be
    // rearranged.
    return RearrangeDelegateNodeInputs(context);
  };
  ASSERT_EQ(interpreter->ModifyGraphWithDelegate(&delegate), kTfLiteOk);
  // Both additions went into one partition, so the plan has shrunk to a single node.
  ASSERT_EQ(interpreter->execution_plan().size(), 1u);
  const TfLiteNode& node =
      interpreter->node_and_registration(interpreter->execution_plan()[0])->first;
  // The partition read 0 (variable), 1 (constant) and 2 (x); now x comes first, at the lower index.
  ASSERT_EQ(node.inputs->size, 2);
  // From here on `variable` and `x` are just the indices 0 and 2: the tensor records behind them
  // have changed places, as the names below show.
  EXPECT_EQ(node.inputs->data[0], variable);
  EXPECT_EQ(node.inputs->data[1], x);
  EXPECT_STREQ(interpreter->tensor(variable)->name, "x");
  EXPECT_STREQ(interpreter->tensor(x)->name, "variable");
  EXPECT_TRUE(interpreter->tensor(x)->is_variable);
  // The subgraph's own lists must follow the move, or the caller would fill the variable's record
  // instead of that of x.
  EXPECT_EQ(interpreter->inputs(), std::vector<int>{variable});
  EXPECT_EQ(interpreter->variables(), std::vector<int>{x});
}

}  // namespace
}  // namespace platforms::tarpon::tflite
