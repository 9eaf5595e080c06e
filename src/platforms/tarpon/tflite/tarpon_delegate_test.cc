/*
 * Drives the whole delegate from creation to inference on small models built in memory. The models
 * cover full and partial delegation, precompiled executables in two forms, dynamic batches,
 * variables and control flow. Results are mostly compared with a plain interpreter on the same
 * input, within kRounding. The control namespace records runtime calls and injects failures, and
 * the last large test uses both to walk the calls of a complete run. In these tests the delegate
 * is declared before the interpreter, so that it outlives the nodes that use it.
 */
#include "platforms/tarpon/tflite/tarpon_delegate.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "flatbuffers/flexbuffers.h"
#include "gmock/gmock.h"
#include "platforms/tarpon/tflite/custom_op_2_generated.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/tarpon/package_writer.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "tensorflow/lite/core/interpreter.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/schema/schema_generated.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::tflite {
namespace {

namespace control = ::stand_in::control;
namespace schema = ::tflite;

// The runtime's XNNPACK kernels round differently from the plain ones.
constexpr float kRounding = 1e-5f;

// Compares whole names, so entry points that merely share a prefix are not mixed up.
int Count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// Convolutions and an activation, as the saliency network is built of; with a batch of any size
// when `dynamic`.
test::ModelBytes Network(bool dynamic = false) {
  test::ModelBuilder builder;
  const int image = builder.AddInput({1, 16, 12, 3}, "image");
  // The signature's -1 marks the batch as resizable, while the shape keeps a batch of 1 to start
  // with.
  if (dynamic) builder.tensor(image).shape_signature = {-1, 16, 12, 3};
  const int features = builder.AddTensor({1, 16, 12, 8});
  builder.AddConvolution(image, features);
  const int active = builder.AddTensor({1, 16, 12, 8});
  builder.AddOperator(schema::BuiltinOperator_RELU, {features}, {active});
  // The output has one channel, so a frame of 16 * 12 * 3 = 576 floats yields 16 * 12 = 192.
  builder.AddConvolution(active, builder.AddOutput({1, 16, 12, 1}, "saliency"));
  return builder.Build();
}

TEST(TarponDelegateTest, RunsTheWholeNetworkOnTheAcceleratorWithTheDefaults) {
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponDelegate> delegate,
                       CreateDefaultTarponDelegate());
  const test::ModelBytes model = Network();
  const auto interpreter = test::MakeInterpreter(model.data());
  ASSERT_EQ(interpreter->ModifyGraphWithDelegate(delegate.get()), kTfLiteOk);
  // The defaults do not allow partial delegation, so the whole network has to run on the
  // accelerator.
  EXPECT_TRUE(test::IsFullyDelegated(*interpreter));
  EXPECT_EQ(delegate->model_ops_num(), 1);

  const auto plain = test::MakeInterpreter(model.data());
  // The calls made while compiling are dropped here, so the counts below are those of the three
  // frames.
  control::ResetRuntimeCalls();
  for (uint32_t frame = 0; frame < 3; ++frame) {
    // A new seed for each frame gives a new input, so a stale output cannot pass for a fresh one.
    const test::Tensors input = {test::RandomFloats(16 * 12 * 3, frame)};
    EXPECT_LE(test::MaxDifference(test::Invoke(*interpreter, input), test::Invoke(*plain, input)),
              kRounding);
  }
  const auto calls = control::RuntimeCalls();
  EXPECT_EQ(Count(calls, "TarponApi2_VirtualDevice_Submit"), 3);
  EXPECT_EQ(Count(calls, "TarponApi2_InferenceRequest_SetPowerState"), 3);
  // The default options carry one wakelock configuration, so each submission is announced to the
  // manager.
  EXPECT_EQ(Count(calls, "TarponApi2_TimedWakeLockManager_NotifySubmission"), 3);
}

// Two inputs meet in the accelerator's part; a GATHER it cannot run follows, and enough CPU nodes
// after it that the interpreter moves its tensors.
test::ModelBytes Partial() {
  test::ModelBuilder builder;
  const int a = builder.AddInput({1, 8, 8, 3}, "a");
  // A second input checks that the accelerator's part is given both tensors.
  const int b = builder.AddInput({1, 8, 8, 3}, "b");
  const int sum = builder.AddTensor({1, 8, 8, 3});
  builder.AddOperator(schema::BuiltinOperator_ADD, {a, b}, {sum}, schema::AddOptionsT());
  const int convolved = builder.AddTensor({1, 8, 8, 4});
  builder.AddConvolution(sum, convolved);
  int tensor = builder.AddTensor({1, 8, 8, 2});
  schema::GatherOptionsT gather;
  gather.axis = 3;
  // Picks channels 3 and 0, in that order, along axis 3, which turns 8x8x4 into 8x8x2. A result
  // with the channels in their old order would not match the plain interpreter.
  builder.AddOperator(schema::BuiltinOperator_GATHER, {convolved, builder.AddInts({2}, {3, 0})},
                      {tensor}, gather);
  // TANH runs on even steps and LOGISTIC on odd ones, each reading what the step before wrote. The
  // twelfth, at i = 11, writes the graph's output in place of an intermediate tensor.
  for (int i = 0; i < 12; ++i) {
    const int next =
        i == 11 ? builder.AddOutput({1, 8, 8, 2}, "out") : builder.AddTensor({1, 8, 8, 2});
    builder.AddOperator(
        i % 2 == 0 ? schema::BuiltinOperator_TANH : schema::BuiltinOperator_LOGISTIC, {tensor},
        {next});
    tensor = next;
  }
  return builder.Build();
}

TEST(TarponDelegateTest, RunsAPartAndLeavesTheRestToTheCpu) {
  ASSERT_OK_AND_ASSIGN(TarponDelegateOptions options, DefaultTarponDelegateOptions());
  // Without this the graph is refused, as the next test shows.
  options.allow_partial_delegation = true;
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponDelegate> delegate,
                       CreateTarponDelegate(options));
  const test::ModelBytes model = Partial();
  const auto interpreter = test::MakeInterpreter(model.data());
  const control::LogCapture quiet;
  ASSERT_EQ(interpreter->ModifyGraphWithDelegate(delegate.get()), kTfLiteOk);
  EXPECT_EQ(interpreter->execution_plan().size(),
            14u);  // One delegate node, the GATHER and twelve more.
  const auto plain = test::MakeInterpreter(model.data());
  for (uint32_t frame = 0; frame < 2; ++frame) {
    // The seeds are 0 and 9 for the first frame, then 1 and 10, so the two inputs differ from each
    // other and from frame to frame.
    const test::Tensors inputs = {test::RandomFloats(8 * 8 * 3, frame),
                                  test::RandomFloats(8 * 8 * 3, frame + 9)};
    const test::Tensors expected = test::Invoke(*plain, inputs);
    const test::Tensors actual = test::Invoke(*interpreter, inputs);
    ASSERT_EQ(actual.size(), 1u);
    EXPECT_LE(test::MaxDifference(actual[0], expected[0]), kRounding);
  }
}

TEST(TarponDelegateTest, RefusesPartialGraphsUnlessAllowed) {
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponDelegate> delegate,
                       CreateDefaultTarponDelegate());
  const test::ModelBytes model = Partial();
  const auto interpreter = test::MakeInterpreter(model.data());
  const control::LogCapture quiet;
  // TensorFlow Lite's error reporter writes to standard error.
  testing::internal::CaptureStderr();
  EXPECT_NE(interpreter->ModifyGraphWithDelegate(delegate.get()), kTfLiteOk);
  // The text is checked as well as the status, so that a refusal for some other reason does not
  // pass.
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr(
                  "Unsupported ops encountered. Unable to proceed to on-device compilation."));
}

// A node that carries an executable of `inner` for chip 7, between tensors of the given shapes.
test::ModelBytes Precompiled(const test::ModelBytes& inner, const char* name = "corvax-custom-op-2",
                             bool dynamic = false) {
  // The layers nest from the inside out: the inner model's bytes become the executable's code, a
  // package wraps the executable, the custom data lists the package under its chip, and the packed
  // data becomes the options of one custom operator.
  platforms::tarpon::api::ExecutableT executable;
  executable.batch_size = 1;
  executable.code = inner;
  tflite::CustomOp2DataT data;
  data.executables.push_back(std::make_unique<tflite::CustomOp2ExecutableT>());
  data.executables.back()->chip = 7;
  data.executables.back()->executable = stand_in::tarpon::WritePackage({executable});
  test::ModelBuilder builder;
  const int frame = builder.AddInput({1, 16, 12, 3}, "frame");
  // The outer input needs the same open batch as the inner model, since it is the outer one that
  // the interpreter resizes.
  if (dynamic) builder.tensor(frame).shape_signature = {-1, 16, 12, 3};
  // The shapes match the input and output of Network, which the callers pass as the inner model.
  builder.AddCustomOperator(name, {frame}, {builder.AddOutput({1, 16, 12, 1}, "map")},
                            stand_in::tarpon::Pack(data));
  return builder.Build();
}

const schema::OpResolver& WithCustomOps() {
  // Built on the first call and never deleted, so interpreters may keep using the reference for as
  // long as the process runs.
  static const auto* const resolver = [] {
    auto* resolver = new schema::ops::builtin::BuiltinOpResolver;
    // An empty registration has no invoke function. It lets the interpreter load a model with
    // these operators, but their nodes can run only once the delegate has taken them over.
    static TfLiteRegistration unrun{};
    resolver->AddCustom("corvax-custom-op-2", &unrun);
    resolver->AddCustom("corvax-custom-op", &unrun);
    return resolver;
  }();
  return *resolver;
}

TEST(TarponDelegateTest, RunsPrecompiledExecutablesWithoutTheCompileService) {
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponDelegate> delegate,
                       CreateDefaultTarponDelegate());
  const test::ModelBytes inner = Network();
  const test::ModelBytes model = Precompiled(inner);
  // The resolver with the custom names is needed just to load the model.
  const auto interpreter = test::MakeInterpreter(model.data(), &WithCustomOps());
  ASSERT_EQ(interpreter->ModifyGraphWithDelegate(delegate.get()), kTfLiteOk);
  EXPECT_TRUE(test::IsFullyDelegated(*interpreter));
  const test::Tensors input = {test::RandomFloats(16 * 12 * 3, 5)};
  // The plain interpreter runs the inner network, since the custom operator around it has no CPU
  // implementation to compare with.
  EXPECT_LE(test::MaxDifference(test::Invoke(*interpreter, input),
                                test::Invoke(*test::MakeInterpreter(inner.data()), input)),
            kRounding);
}

TEST(TarponDelegateTest, ResizesPrecompiledExecutablesOfDynamicShape) {
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponDelegate> delegate,
                       CreateDefaultTarponDelegate());
  const test::ModelBytes inner = Network(/*dynamic=*/true);
  const test::ModelBytes model = Precompiled(inner, "corvax-custom-op-2", /*dynamic=*/true);
  const auto interpreter = test::MakeInterpreter(model.data(), &WithCustomOps());
  ASSERT_EQ(interpreter->ModifyGraphWithDelegate(delegate.get()), kTfLiteOk);
  const auto plain = test::MakeInterpreter(inner.data());
  // Both batches differ from the 1 that the models are built with, and the second resize starts
  // from an already resized graph.
  for (const int batch : {2, 3}) {
    SCOPED_TRACE(batch);
    // The two interpreters must be resized alike, or their outputs would differ in length.
    for (schema::Interpreter* each : {interpreter.get(), plain.get()}) {
      ASSERT_EQ(each->ResizeInputTensor(each->inputs()[0], {batch, 16, 12, 3}), kTfLiteOk);
    }
    const test::Tensors input = {test::RandomFloats(batch * 16 * 12 * 3, batch)};
    const test::Tensors actual = test::Invoke(*interpreter, input);
    // One float for each pixel of each image: 2 * 16 * 12 = 384 for the first batch and 3 * 16 *
    // 12 = 576 for the second.
    ASSERT_EQ(actual[0].size(), static_cast<size_t>(batch * 16 * 12));
    EXPECT_LE(test::MaxDifference(actual, test::Invoke(*plain, input)), kRounding);
  }
}

// The executable writes the new value of a variable through an output named after it.
TEST(TarponDelegateTest, KeepsAVariableOnTheAccelerator) {
  // The inner model is what the accelerator runs. It computes x + state twice, once as the visible
  // result and once as the new value of the variable.
  test::ModelBuilder inner;
  const int x = inner.AddInput({4}, "x");
  const int state = inner.AddInput({4}, "state");
  inner.AddOperator(schema::BuiltinOperator_ADD, {x, state}, {inner.AddOutput({4}, "out")},
                    schema::AddOptionsT());
  // The name is that of the variable, "state", followed by "_variable_output". This is what ties
  // the output to the outer tensor, so the two names have to change together.
  inner.AddOperator(schema::BuiltinOperator_ADD, {x, state},
                    {inner.AddOutput({4}, "state_variable_output")}, schema::AddOptionsT());
  platforms::tarpon::api::ExecutableT executable;
  executable.batch_size = 1;
  executable.code = inner.Build();
  tflite::CustomOp2DataT data;
  data.executables.push_back(std::make_unique<tflite::CustomOp2ExecutableT>());
  data.executables.back()->executable = stand_in::tarpon::WritePackage({executable});

  test::ModelBuilder outer;
  const int frame = outer.AddInput({4}, "x");
  const int variable = outer.AddTensor({4}, "state");
  // A variable tensor keeps its content from one invocation to the next and starts at zero.
  outer.tensor(variable).is_variable = true;
  // The node lists the variable as an input and has a single output, so the executable's second
  // output has no tensor of its own in the outer graph.
  outer.AddCustomOperator("corvax-custom-op-2", {frame, variable}, {outer.AddOutput({4}, "out")},
                          stand_in::tarpon::Pack(data));
  const test::ModelBytes model = outer.Build();

  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponDelegate> delegate,
                       CreateDefaultTarponDelegate());
  const auto interpreter = test::MakeInterpreter(model.data(), &WithCustomOps());
  ASSERT_EQ(interpreter->ModifyGraphWithDelegate(delegate.get()), kTfLiteOk);
  const std::vector<float> first = {1, 2, 3, 4};
  const std::vector<float> second = {10, 20, 30, 40};
  // The variable is still zero, so the result equals the input, and 1, 2, 3, 4 becomes the new
  // state.
  EXPECT_EQ(test::Invoke(*interpreter, {first})[0], first);
  // The second frame adds the kept state: 10 + 1 = 11, up to 40 + 4 = 44. A variable that was lost
  // would give 10, 20, 30, 40.
  EXPECT_EQ(test::Invoke(*interpreter, {second})[0], (std::vector<float>{11, 22, 33, 44}));
  // The interpreter's own tensor must show the new value too, and not just the accelerator's copy.
  const float* kept = interpreter->typed_tensor<float>(variable);
  EXPECT_EQ(std::vector<float>(kept, kept + 4), (std::vector<float>{11, 22, 33, 44}));
}

TEST(TarponDelegateTest, RunsPrecompiledExecutablesOfTheFirstFormToo) {
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponDelegate> delegate,
                       CreateDefaultTarponDelegate());
  const test::ModelBytes inner = Network();
  platforms::tarpon::api::ExecutableT executable;
  executable.batch_size = 1;
  executable.code = inner;
  const stand_in::tarpon::Bytes package = stand_in::tarpon::WritePackage({executable});
  flexbuffers::Builder options;
  // The first form keeps the package in a flexbuffer map under the key "4". The string is built
  // from a pair of iterators, so zero bytes inside the package do not cut it short.
  options.Map([&] { options.String("4", std::string(package.begin(), package.end())); });
  options.Finish();
  test::ModelBuilder builder;
  builder.AddCustomOperator("corvax-custom-op", {builder.AddInput({1, 16, 12, 3})},
                            {builder.AddOutput({1, 16, 12, 1})}, options.GetBuffer());
  const test::ModelBytes model = builder.Build();
  const auto interpreter = test::MakeInterpreter(model.data(), &WithCustomOps());
  ASSERT_EQ(interpreter->ModifyGraphWithDelegate(delegate.get()), kTfLiteOk);
  const test::Tensors input = {test::RandomFloats(16 * 12 * 3, 6)};
  // As with the second form, the inner network on the CPU gives the reference.
  EXPECT_LE(test::MaxDifference(test::Invoke(*interpreter, input),
                                test::Invoke(*test::MakeInterpreter(inner.data()), input)),
            kRounding);
}

// An IF whose branches the accelerator can run is compiled together with them.
TEST(TarponDelegateTest, CompilesControlFlowWithItsCallees) {
  test::ModelBuilder builder;
  const int condition = builder.AddInput({1}, "condition", schema::TensorType_BOOL);
  const int in = builder.AddInput({1, 4}, "in");
  const int out = builder.AddOutput({1, 4}, "out");
  schema::IfOptionsT branches;
  // Each pass adds a subgraph and fills it with one operator, then stores its index in the
  // matching field of the IF options. AddSubgraph also makes the new subgraph the one that later
  // calls add to.
  for (const auto code : {schema::BuiltinOperator_RELU, schema::BuiltinOperator_TANH}) {
    const int index = builder.AddSubgraph(code == schema::BuiltinOperator_RELU ? "then" : "else");
    builder.AddOperator(code, {builder.AddInput({1, 4})}, {builder.AddOutput({1, 4})});
    (code == schema::BuiltinOperator_RELU ? branches.then_subgraph_index
                                          : branches.else_subgraph_index) = index;
  }
  // Goes back to the main subgraph; without this the IF would be added to the "else" branch.
  builder.SelectSubgraph(0);
  // The IF comes last because its options need the indices of both branches.
  builder.AddOperator(schema::BuiltinOperator_IF, {condition, in}, {out}, branches);
  const test::ModelBytes model = builder.Build();

  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponDelegate> delegate,
                       CreateDefaultTarponDelegate());
  const auto interpreter = test::MakeInterpreter(model.data());
  ASSERT_EQ(interpreter->ModifyGraphWithDelegate(delegate.get()), kTfLiteOk);
  // Full delegation means that the IF itself was taken, not just an operator inside a branch.
  EXPECT_TRUE(test::IsFullyDelegated(*interpreter));
  const auto plain = test::MakeInterpreter(model.data());
  for (const bool take_then : {true, false}) {
    SCOPED_TRACE(take_then);
    for (schema::Interpreter* each : {interpreter.get(), plain.get()}) {
      // Inputs are written by hand because the condition is a bool, while the test::Invoke calls
      // here pass floats. Allocation comes first, as the input pointers are not valid before it.
      ASSERT_EQ(each->AllocateTensors(), kTfLiteOk);
      *each->typed_input_tensor<bool>(0) = take_then;
      // The negative values tell the branches apart: RELU turns -1 and -3 into 0, while TANH keeps
      // them below zero.
      const std::vector<float> values = {-1, 0.5f, 2, -3};
      std::copy(values.begin(), values.end(), each->typed_input_tensor<float>(1));
      ASSERT_EQ(each->Invoke(), kTfLiteOk);
    }
    const float* expected = plain->typed_output_tensor<float>(0);
    EXPECT_LE(
        test::MaxDifference(std::vector<float>(interpreter->typed_output_tensor<float>(0),
                                               interpreter->typed_output_tensor<float>(0) + 4),
                            std::vector<float>(expected, expected + 4)),
        kRounding);
  }
}

// From creation to the first frame, each runtime call in turn fails; none leaves an object or a
// descriptor behind once the interpreter and the delegate are gone.
TEST(TarponDelegateTest, FailsEveryRuntimeCallOfTheRoadWithoutLeaks) {
  const test::ModelBytes model = Network();
  const test::Tensors input = {test::RandomFloats(16 * 12 * 3, 2)};
  // One complete life of a delegate, which stops at the first step that fails. On return the
  // interpreter is destroyed before the delegate, so whatever is still alive afterwards has
  // leaked.
  const auto run = [&] {
    absl::StatusOr<std::unique_ptr<TarponDelegate>> delegate = CreateDefaultTarponDelegate();
    if (!delegate.ok()) return false;
    const auto interpreter = test::MakeInterpreter(model.data());
    if (interpreter->ModifyGraphWithDelegate(delegate->get()) != kTfLiteOk) return false;
    if (interpreter->AllocateTensors() != kTfLiteOk) return false;
    std::copy(input[0].begin(), input[0].end(), interpreter->typed_input_tensor<float>(0));
    return interpreter->Invoke() == kTfLiteOk;
  };
  // This run comes before the reset, so calls that happen only once in a process stay out of the
  // list; a later run would not reach them.
  ASSERT_TRUE(run());
  control::ResetRuntimeCalls();
  ASSERT_TRUE(run());
  // The calls to fail are taken from a real run, so the list follows the code without being kept
  // up by hand.
  std::vector<std::string> entry_points = control::RuntimeCalls();
  // std::unique drops only neighbouring duplicates, so the names have to be sorted first.
  std::sort(entry_points.begin(), entry_points.end());
  entry_points.erase(std::unique(entry_points.begin(), entry_points.end()), entry_points.end());
  const control::LogCapture quiet;
  testing::internal::CaptureStderr();
  {
    // The first failure logged with its stack opens what the symbolizer keeps open.
    ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponDelegate> delegate,
                         CreateDefaultTarponDelegate());
    // No buffer was imported under handle 99, so the call must fail and log.
    EXPECT_FALSE(delegate->FreeImportedBufferHandle(99).ok());
  }
  // The baseline is taken after the complete runs and the first logged failure, so what they leave
  // open for good is not counted as a leak.
  const int descriptors = test::OpenDescriptorCount();
  int failed = 0;
  // Failures that break the runtime's promises end the process by design: a completion notice that
  // the manager refuses, and a graph that a healthy device will not unregister.
  const absl::flat_hash_set<std::string> kFatal = {
      "TarponApi2_TimedWakeLockManager_NotifyCompletion",
      "TarponApi2_VirtualDevice_UnregisterGraph"};
  for (const std::string& entry_point : entry_points) {
    // The two fatal entry points are skipped, since making them fail would end the test process.
    if (kFatal.contains(entry_point)) continue;
    SCOPED_TRACE(entry_point);
    control::FailNextRuntimeCall(entry_point, 13);
    // Calls that cannot fail are not refused; the rest must be.
    if (!run()) ++failed;
    // A failure that this run did not use up would otherwise strike the next entry point's run and
    // be blamed on the wrong call.
    control::ClearRuntimeFailures();
    // The kinds are counted one by one, and the message names the one that leaked.
    for (const char* kind :
         {"buffer", "graph", "request", "wakelock manager", "config pair", "options"}) {
      EXPECT_EQ(control::LiveRuntimeObjects(kind), 0) << kind;
    }
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
  }
  // Ends the capture started above; the text is dropped because these errors are expected.
  testing::internal::GetCapturedStderr();
  // Guards against a loop that proves nothing: were no failure ever injected, the leak checks
  // would pass on successful runs alone.
  EXPECT_GT(failed, 10);
  // After all those failures a fresh delegate must still work, so no shared state was left broken.
  EXPECT_TRUE(run());
}

TEST(TarponDelegateTest, RefusesMixedFormsOfPrecompiledData) {
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponDelegate> delegate,
                       CreateDefaultTarponDelegate());
  test::ModelBuilder builder;
  // The first node's output feeds the second, which puts both forms into one connected graph.
  const int middle = builder.AddTensor({4});
  // The options of both nodes are a single byte and not a package; the test expects the complaint
  // about mixing, not one about their content.
  builder.AddCustomOperator("corvax-custom-op", {builder.AddInput({4})}, {middle}, {0});
  builder.AddCustomOperator("corvax-custom-op-2", {middle}, {builder.AddOutput({4})}, {0});
  const test::ModelBytes model = builder.Build();
  const auto interpreter = test::MakeInterpreter(model.data(), &WithCustomOps());
  // Capture starts before the delegate is applied, because TensorFlow Lite reports the reason on
  // standard error during that call.
  testing::internal::CaptureStderr();
  EXPECT_NE(interpreter->ModifyGraphWithDelegate(delegate.get()), kTfLiteOk);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("Different versions of custom ops shouldn't be mixed together."));
}

}  // namespace
}  // namespace platforms::tarpon::tflite
