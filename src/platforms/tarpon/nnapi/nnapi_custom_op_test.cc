#include "platforms/tarpon/nnapi/nnapi_custom_op.h"

#include <sys/mman.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "gmock/gmock.h"
#include "platforms/tarpon/nnapi/corvax_context.h"
#include "platforms/tarpon/nnapi/oem_op.h"
#include "platforms/tarpon/nnapi/testing/precompiled_model.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/nnapi/control.h"
#include "stand_ins/tarpon/compiler/compile.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "tensorflow/lite/delegates/nnapi/nnapi_delegate.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model_builder.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::nnapi {
namespace {

namespace control = ::stand_in::control;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::FieldsAre;
using ::testing::HasSubstr;
using testing::kInputElements;
using testing::kOutputElements;

// Counts exact names, so one call whose name begins another is not mistaken for it.
int Count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

// The parameter is the batch count of the TEST_P cases. The TEST_F cases use the fixture for its
// helper and destructor, and have no parameter to read.
class NnapiCustomOpTest : public ::testing::TestWithParam<int> {
 protected:
  // Tests replace the device list, which outlives a fixture; restoring it here also covers a test
  // that stops at a failed assertion.
  ~NnapiCustomOpTest() override { control::SetNnapiDevices({"corvax"}); }

  // Runs `interpreter` on `batches` random frames and expects what the CPU makes of them.
  void ExpectCpuResult(tflite::Interpreter& interpreter, int batches) {
    const std::vector<float> frames = test::RandomFloats(batches * kInputElements, batches);
    // Resetting right before the run makes the submission count below belong to this run alone.
    control::ResetRuntimeCalls();
    const std::vector<float> maps = test::Invoke(interpreter, {frames})[0];
    // An assertion, since comparing outputs of different lengths would say nothing.
    ASSERT_EQ(maps.size(), batches * kOutputElements);
    EXPECT_LT(test::MaxDifference(maps, testing::ExpectedOutput(frames)), 1e-6f);
    // The runtime gets one submission per frame: 3 batches make 3 submissions within a single
    // Invoke.
    EXPECT_EQ(Count(control::RuntimeCalls(), "TarponApi2_VirtualDevice_Submit"), batches);
    EXPECT_THAT(interpreter.output_tensor(0)->dims->data[0], batches);
  }
};

// No external context is installed, so UseModelMemory leaves the executable to be passed by value.
TEST_P(NnapiCustomOpTest, RunsTheExecutableByValueOnTheAccelerator) {
  const int batches = GetParam();
  const test::ModelBytes model = testing::PrecompiledModel(batches, testing::Package());
  const auto interpreter = test::MakeInterpreter(model.data(), &testing::Resolver());
  ExpectCpuResult(*interpreter, batches);
  // A second run reuses the compilation.
  ExpectCpuResult(*interpreter, batches);

  const control::NnapiCompiledModel compiled = control::LastNnapiCompilation();
  // Operand 0 enters the operation but is not among the model's inputs, so its value is fixed when
  // the model is built. Operands 1 and 2 are the frames and the maps, bound anew for a run.
  EXPECT_EQ(compiled.operand_count, 3);
  EXPECT_THAT(compiled.operation_inputs, ElementsAre(0, 1));
  EXPECT_THAT(compiled.operation_outputs, ElementsAre(2));
  EXPECT_THAT(compiled.model_inputs, ElementsAre(1));
  EXPECT_THAT(compiled.model_outputs, ElementsAre(2));
  EXPECT_FALSE(compiled.executable_from_memory);
  EXPECT_EQ(compiled.preference, 1);
  EXPECT_EQ(compiled.device, "corvax");
}

// The counterpart of the test by value: the same package and results, but NNAPI must take the
// executable from the file's mapping.
TEST_P(NnapiCustomOpTest, RunsTheExecutableFromTheMappedModelFile) {
  const int batches = GetParam();
  const test::ModelBytes model = testing::PrecompiledModel(batches, testing::Package());
  const test::TempDirectory directory;
  std::ofstream(directory / "model.tflite", std::ios::binary)
      .write(reinterpret_cast<const char*>(model.data()), model.size());
  const std::unique_ptr<CorvaxContextNnapiCustomOpInternal> context =
      CorvaxContextNnapiCustomOpInternal::Create(directory / "model.tflite");
  ASSERT_NE(context, nullptr);
  const CorvaxContextNnapiCustomOp::MemoryRegion* region = nullptr;
  ASSERT_TRUE(context->GetMemoryRegion(kMainModelRegion, &region));
  // The region has to be the file byte for byte, since the interpreter below reads its model
  // straight from it.
  ASSERT_EQ(region->size_in_bytes, model.size());
  EXPECT_TRUE(std::equal(model.begin(), model.end(), static_cast<const uint8_t*>(region->address)));
  // An unknown region name is answered with false.
  EXPECT_FALSE(context->GetMemoryRegion("Other Model", &region));

  // Building from the mapped address, not from `model`, puts the operator's options inside the
  // region. From the vector, the executable would lie outside and be refused.
  const auto interpreter = test::MakeInterpreter(region->address, &testing::Resolver());
  // Must precede the first allocation: the choice between memory and value is made when the model
  // is built, which happens once.
  interpreter->SetExternalContext(kCorvaxExternalContext, context.get());
  ExpectCpuResult(*interpreter, batches);
  EXPECT_TRUE(control::LastNnapiCompilation().executable_from_memory);
  EXPECT_EQ(context->LastStatusCode(), absl::StatusCode::kOk);
}

// 1 is the plain case; 3 shows that sizes, regions and submissions grow with the batch count.
INSTANTIATE_TEST_SUITE_P(Batches, NnapiCustomOpTest, ::testing::Values(1, 3));

// With no devices listed, the build is expected to use the plain compilation call and the run to
// start asynchronously and wait on an event, not to use the blocking compute call.
TEST_F(NnapiCustomOpTest, WithoutDevicesComputesThroughAnEvent) {
  control::SetNnapiDevices({});
  // A preference of -1 counts as unset, so setPreference must not be called and the log must
  // mention the default.
  const test::ModelBytes model =
      testing::PrecompiledModel(1, testing::Package(), /*execution_preference=*/-1);
  const auto interpreter = test::MakeInterpreter(model.data(), &testing::Resolver());
  const control::LogCapture log;
  // Placed before the first run, so the counts take in both the build and the execution.
  control::ResetNnapiCalls();
  ExpectCpuResult(*interpreter, 1);
  const std::vector<std::string> calls = control::NnapiCalls();
  EXPECT_EQ(Count(calls, "ANeuralNetworksCompilation_create"), 1);
  EXPECT_EQ(Count(calls, "ANeuralNetworksCompilation_setPreference"), 0);
  EXPECT_EQ(Count(calls, "ANeuralNetworksExecution_startCompute"), 1);
  EXPECT_EQ(Count(calls, "ANeuralNetworksEvent_wait"), 1);
  EXPECT_EQ(Count(calls, "ANeuralNetworksExecution_compute"), 0);
  EXPECT_TRUE(log.Contains("Execution preference is not set, using NNAPI default."));
  EXPECT_EQ(control::LastNnapiCompilation().device, "");
}

// Device choice goes by name: a foreign device is passed over when the accelerator is listed too,
// and the build fails when it is the lone entry.
TEST_F(NnapiCustomOpTest, ChoosesTheAcceleratorAmongOtherDevices) {
  const test::ModelBytes model = testing::PrecompiledModel(1, testing::Package());
  {
    // The accelerator stands second, so taking the first device would not do. The inner scope ends
    // this interpreter and its log capture before the list changes.
    control::SetNnapiDevices({"cpu-x", "corvax"});
    const auto interpreter = test::MakeInterpreter(model.data(), &testing::Resolver());
    const control::LogCapture log;
    ExpectCpuResult(*interpreter, 1);
    EXPECT_TRUE(log.Contains("Device::Init: skipping device: cpu-x"));
  }
  // Unlike an empty list, which still runs, a list without the accelerator is an error.
  control::SetNnapiDevices({"cpu-x"});
  // Declared before the interpreter that reports to it, so it is destroyed after it.
  test::RecordingErrorReporter reporter;
  const auto interpreter = test::MakeInterpreter(model.data(), &testing::Resolver(), &reporter);
  const control::LogCapture quiet;
  EXPECT_NE(interpreter->AllocateTensors(), kTfLiteOk);
  EXPECT_TRUE(reporter.Contains("Unable to find any of the requested devices."));
}

// The first allocation fails inside the build, leaving the state marked as not built. The run that
// follows must build again and give correct results.
TEST_F(NnapiCustomOpTest, ARetriedBuildStartsFromAFreshModel) {
  const test::ModelBytes model = testing::PrecompiledModel(1, testing::Package());
  test::RecordingErrorReporter reporter;
  const auto interpreter = test::MakeInterpreter(model.data(), &testing::Resolver(), &reporter);
  const control::LogCapture quiet;
  // Fails one call only, so the retry meets a working runtime.
  control::FailNextRuntimeCall("TarponApi2_VirtualDevice_RegisterGraph", 13);
  EXPECT_NE(interpreter->AllocateTensors(), kTfLiteOk);
  EXPECT_TRUE(reporter.Contains("Op failed."));
  ExpectCpuResult(*interpreter, 1);
  // Operands left over from the failed attempt would raise this count above 3.
  EXPECT_EQ(control::LastNnapiCompilation().operand_count, 3);
}

// The package is the same in both cases and just the input tensor differs, in its channels or in
// its type.
TEST_F(NnapiCustomOpTest, RefusesTensorsThatDisagreeWithTheLayers) {
  const std::vector<uint8_t> package = testing::Package();
  flexbuffers::Builder options;
  // The executable travels in the operator's options as a string under the key "4".
  options.Map([&] { options.String("4", std::string(package.begin(), package.end())); });
  options.Finish();
  struct Case {
    test::Shape input;
    tflite::TensorType type;
    const char* report;
  };
  // The layer wants 576 bytes, which are 144 floats. Two channels instead of three give 96 floats
  // or 384 bytes, so the size check fails. An INT32 tensor has the right 576 bytes, so only the
  // type check can refuse it.
  for (const Case& c :
       std::vector<Case>{{{1, testing::kHeight, testing::kWidth, 2},
                          tflite::TensorType_FLOAT32,
                          "batches * single_input_size != input->bytes (576 != 384)"},
                         {{1, testing::kHeight, testing::kWidth, 3},
                          tflite::TensorType_INT32,
                          "tf_lite_type != kTfLiteFloat32 (2 != 1)"}}) {
    SCOPED_TRACE(c.report);
    test::ModelBuilder builder;
    builder.AddCustomOperator("corvax-custom-op", {builder.AddInput(c.input, "frames", c.type)},
                              {builder.AddOutput({1, testing::kHeight, testing::kWidth, 2})},
                              options.GetBuffer());
    const test::ModelBytes model = builder.Build();
    test::RecordingErrorReporter reporter;
    const auto interpreter = test::MakeInterpreter(model.data(), &testing::Resolver(), &reporter);
    EXPECT_NE(interpreter->AllocateTensors(), kTfLiteOk);
    EXPECT_TRUE(reporter.Contains(c.report)) << reporter.reports().front();
  }
}

// The extents stay as they are, so CustomOpPrepare accepts the tensors and the refusal has to come
// from CheckShares.
TEST_F(NnapiCustomOpTest, RefusesATensorLargerThanItsLayer) {
  // Each layer's size holds half the bytes that its extents do, so its share of a region is too
  // small for its tensor.
  const struct {
    const char* report;
    std::function<void(api::ExecutableT&)> shrink;
  } kCases[] = {
      {"An input tensor is larger than its layer.",
       [](api::ExecutableT& executable) { executable.input_layers[0]->size_bytes /= 2; }},
      {"An output tensor is larger than its layer.",
       [](api::ExecutableT& executable) {
         // The output is shrunk through its shape, not a size field: one range from 0 to half the
         // elements less one, both ends included.
         api::LayerT& output = *executable.output_layers[0];
         output.shape = std::make_unique<api::TensorShapeT>();
         output.shape->dimensions = {api::DimRange(0, testing::kOutputElements / 2 - 1)};
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.report);
    // The shrinking function is applied while the package is made, so the model's tensors keep
    // their full shapes.
    const test::ModelBytes model = testing::PrecompiledModel(1, testing::Package(c.shrink));
    test::RecordingErrorReporter reporter;
    const auto interpreter = test::MakeInterpreter(model.data(), &testing::Resolver(), &reporter);
    const control::LogCapture quiet;
    EXPECT_NE(interpreter->AllocateTensors(), kTfLiteOk);
    EXPECT_TRUE(reporter.Contains(c.report));
  }
}

// Two frames in; out come their sum and the first frame rectified, under `second_output`.
std::vector<uint8_t> TwoWayPackage(const std::string& second_output) {
  // The two operators give a package with two input and two output layers. The name of the second
  // output ends up as its layer's name, which is how callers choose whether it counts as a
  // variable output.
  test::ModelBuilder builder;
  const test::Shape frame = {1, testing::kHeight, testing::kWidth, testing::kInputChannels};
  const int a = builder.AddInput(frame, "a");
  const int b = builder.AddInput(frame, "b");
  builder.AddOperator(tflite::BuiltinOperator_ADD, {a, b}, {builder.AddOutput(frame, "sum")});
  builder.AddOperator(tflite::BuiltinOperator_RELU, {a}, {builder.AddOutput(frame, second_output)});
  std::string refusal;
  std::vector<uint8_t> package =
      stand_in::tarpon::CompileModel(builder.Build(), "two", 25, &refusal);
  // An expectation rather than an assertion, because a function that returns a value cannot use
  // the fatal form.
  EXPECT_FALSE(package.empty()) << refusal;
  return package;
}

// The custom operator with `package` over tensors of these shapes.
test::ModelBytes CustomOpModel(const std::vector<uint8_t>& package,
                               const std::vector<test::Shape>& inputs,
                               const std::vector<test::Shape>& outputs) {
  // Tensors are added in the order given, and that order decides which layer each is bound to.
  flexbuffers::Builder options;
  options.Map([&] { options.String("4", std::string(package.begin(), package.end())); });
  options.Finish();
  test::ModelBuilder builder;
  std::vector<int> input_tensors, output_tensors;
  for (const test::Shape& shape : inputs) input_tensors.push_back(builder.AddInput(shape));
  for (const test::Shape& shape : outputs) output_tensors.push_back(builder.AddOutput(shape));
  builder.AddCustomOperator("corvax-custom-op", input_tensors, output_tensors, options.GetBuffer());
  return builder.Build();
}

// Covers the checks between tensors, which need more than one input or output: agreement of the
// inputs, an output that cannot be resized, and a missing output.
TEST_F(NnapiCustomOpTest, BindsEveryLayerToATensorThatAgreesWithIt) {
  const test::Shape one = {1, testing::kHeight, testing::kWidth, testing::kInputChannels};
  const test::Shape three = {3, testing::kHeight, testing::kWidth, testing::kInputChannels};
  const test::Shape four = {4, testing::kHeight, testing::kWidth, testing::kInputChannels};
  const test::Shape two = {2, testing::kHeight, testing::kWidth, testing::kInputChannels};
  // Three frames' bytes under a first extent of 1, which says neither 3 nor 1 frame.
  const test::Shape flat = {1, 3 * static_cast<int>(testing::kInputElements)};
  // In the first case the second input says 2 after the first said 4. In the second both inputs
  // say 3, but `flat` has 1728 bytes, not 1 * 576, so it counts as unbatched and would serve one
  // batch. In the third the second layer's name has no variable suffix, so it needs a tensor that
  // the node lacks.
  const struct {
    const char* second_output;
    std::vector<test::Shape> inputs, outputs;
    const char* report;
  } kCases[] = {
      {"rectified", {four, two}, {four, four}, "batches != input_batches (4 != 2)"},
      {"rectified", {three, three}, {flat, three}, "batches != 1 (3 != 1)"},
      {"rectified", {one, one}, {one}, "Execuable has more outputs than TfLite node."},
  };
  const control::LogCapture quiet;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.report);
    const test::ModelBytes model =
        CustomOpModel(TwoWayPackage(c.second_output), c.inputs, c.outputs);
    test::RecordingErrorReporter reporter;
    const auto interpreter = test::MakeInterpreter(model.data(), &testing::Resolver(), &reporter);
    EXPECT_NE(interpreter->AllocateTensors(), kTfLiteOk);
    EXPECT_TRUE(reporter.Contains(c.report)) << ::testing::PrintToString(reporter.reports());
  }
}

// The name's suffix is the one difference that makes a node with one output acceptable here. The
// layer without a tensor still gets its place in the output region, and its values are not copied
// out.
TEST_F(NnapiCustomOpTest, LeavesAVariableOutputWithoutATensorUnbound) {
  const test::Shape frame = {1, testing::kHeight, testing::kWidth, testing::kInputChannels};
  const test::ModelBytes model =
      CustomOpModel(TwoWayPackage("boxes_variable_output"), {frame, frame}, {frame});
  const auto interpreter = test::MakeInterpreter(model.data(), &testing::Resolver());
  ASSERT_EQ(interpreter->AllocateTensors(), kTfLiteOk);
  const std::vector<float> a = test::RandomFloats(testing::kInputElements, 1);
  const std::vector<float> b = test::RandomFloats(testing::kInputElements, 2);
  const std::vector<std::vector<float>> outputs = test::Invoke(*interpreter, {a, b});
  ASSERT_EQ(outputs.size(), 1u);
  // Has to hold before the loop indexes the output by the input's size.
  ASSERT_EQ(outputs[0].size(), a.size());
  // Exact equality also proves that the sum, not the rectified frame, reached the tensor.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(outputs[0][i], a[i] + b[i]) << i;
}

// Execute must check its own state, and neither construction nor Init is enough for it.
TEST(OemOpTest, RefusesToExecuteBeforeABuild) {
  const std::vector<uint8_t> package = testing::Package();
  OemOp op(package.data(), package.size(), 1);
  // Has no real descriptor behind it, which does not matter because Execute should return before
  // using it.
  const wrapper::Memory memory(64, PROT_READ | PROT_WRITE, -1, 0);
  const auto execute = [&] { return op.Execute(1, memory, {0}, memory, {0}); };
  EXPECT_THAT(execute(), StatusIs(absl::StatusCode::kFailedPrecondition,
                                  "The NNAPI model has not been built."));
  ASSERT_OK(op.Init());  // The layers are known, but nothing is compiled.
  EXPECT_THAT(execute(), StatusIs(absl::StatusCode::kFailedPrecondition,
                                  "The NNAPI model has not been built."));
}

// A failure during execution must be visible in three places, the interpreter's result, the log
// and the context, while the output tensor keeps its earlier values.
TEST_F(NnapiCustomOpTest, AFailedRunLeavesTheOutputAndStoresItsStatus) {
  const test::ModelBytes model = testing::PrecompiledModel(1, testing::Package());
  const test::TempDirectory directory;
  std::ofstream(directory / "model.tflite", std::ios::binary)
      .write(reinterpret_cast<const char*>(model.data()), model.size());
  const std::unique_ptr<CorvaxContextNnapiCustomOpInternal> context =
      CorvaxContextNnapiCustomOpInternal::Create(directory / "model.tflite");
  ASSERT_NE(context, nullptr);
  const CorvaxContextNnapiCustomOp::MemoryRegion* region = nullptr;
  // The model is read from the mapping so that the build succeeds with the context installed.
  ASSERT_TRUE(context->GetMemoryRegion(kMainModelRegion, &region));
  test::RecordingErrorReporter reporter;
  const auto interpreter = test::MakeInterpreter(region->address, &testing::Resolver(), &reporter);
  interpreter->SetExternalContext(kCorvaxExternalContext, context.get());
  ASSERT_EQ(interpreter->AllocateTensors(), kTfLiteOk);
  // Written after allocation, when the tensor has its storage. Finding 42 in every element later
  // shows that no result was copied.
  std::fill_n(interpreter->typed_output_tensor<float>(0), kOutputElements, 42.0f);
  const control::LogCapture log;
  // Armed after the build, so the failure strikes the run itself.
  control::FailNextRuntimeCall("TarponApi2_VirtualDevice_Submit", 9);
  EXPECT_EQ(interpreter->Invoke(), kTfLiteError);
  EXPECT_TRUE(reporter.Contains("Op failed."));
  // The reporter gets the bare message, while the log line is also expected to carry the status
  // trace.
  EXPECT_THAT(log.Lines(),
              Contains(FieldsAre(6, "native", AllOf(HasSubstr("Op failed."), HasStatusTrace()))));
  EXPECT_EQ(context->LastStatusCode(), absl::StatusCode::kInternal);
  EXPECT_EQ(std::count(interpreter->typed_output_tensor<float>(0),
                       interpreter->typed_output_tensor<float>(0) + kOutputElements, 42.0f),
            static_cast<long>(kOutputElements));
  // The next run succeeds and says so.
  ExpectCpuResult(*interpreter, 1);
  // Reads OK only because Invoke stores successes as well; otherwise the earlier failure would
  // remain.
  EXPECT_EQ(context->LastStatusCode(), absl::StatusCode::kOk);
}

// Both refusals come before any execution: the first because Init returned null, the second from
// the range test in UseModelMemory.
TEST_F(NnapiCustomOpTest, RefusesUnreadableOptionsAndAnExecutableOutsideTheMappedModel) {
  const control::LogCapture quiet;
  {
    // A single zero byte does not parse as options, so the node reaches Prepare without user data.
    test::ModelBuilder builder;
    builder.AddCustomOperator("corvax-custom-op", {builder.AddInput({4})}, {builder.AddOutput({4})},
                              {0});
    const test::ModelBytes model = builder.Build();
    test::RecordingErrorReporter reporter;
    const auto interpreter = test::MakeInterpreter(model.data(), &testing::Resolver(), &reporter);
    EXPECT_NE(interpreter->AllocateTensors(), kTfLiteOk);
    EXPECT_TRUE(reporter.Contains("Failed to prepare a custom op."));
  }
  // The context maps another file, which does not hold the interpreter's model.
  const test::ModelBytes model = testing::PrecompiledModel(1, testing::Package());
  const test::TempDirectory directory;
  // The file need not be a model: it just has to be non-empty so that Create succeeds. The
  // interpreter's bytes live in `model`, outside this mapping.
  std::ofstream(directory / "other", std::ios::binary) << "bytes";
  const std::unique_ptr<CorvaxContextNnapiCustomOpInternal> context =
      CorvaxContextNnapiCustomOpInternal::Create(directory / "other");
  ASSERT_NE(context, nullptr);
  test::RecordingErrorReporter reporter;
  const auto interpreter = test::MakeInterpreter(model.data(), &testing::Resolver(), &reporter);
  interpreter->SetExternalContext(kCorvaxExternalContext, context.get());
  EXPECT_NE(interpreter->AllocateTensors(), kTfLiteOk);
  EXPECT_TRUE(reporter.Contains("The executable does not lie inside the mapped model."));
}

// TensorFlow Lite's own NNAPI delegate finds that NNAPI can run none of an ordinary model.
TEST_F(NnapiCustomOpTest, TheGenericDelegateLeavesOrdinaryModelsToTheCpu) {
  // The outcome must be the same with and without a device; only whether NNAPI is asked about the
  // operations differs.
  for (const bool with_device : {true, false}) {
    SCOPED_TRACE(with_device);
    control::SetNnapiDevices(with_device ? std::vector<std::string>{"corvax"}
                                         : std::vector<std::string>{});
    control::ResetNnapiCalls();
    const auto interpreter = test::MakeInterpreter(testing::Network().data());
    // The delegate reports success even though it takes no node.
    ASSERT_EQ(interpreter->ModifyGraphWithDelegate(tflite::NnApiDelegate()), kTfLiteOk);
    for (const int node : interpreter->execution_plan()) {
      // A null delegate means that the node still runs on its CPU kernel.
      EXPECT_EQ(interpreter->node_and_registration(node)->first.delegate, nullptr);
    }
    // The delegate asks once when a device is listed and has no one to ask otherwise.
    EXPECT_EQ(Count(control::NnapiCalls(), "ANeuralNetworksModel_getSupportedOperationsForDevices"),
              with_device ? 1 : 0);
    const std::vector<float> frame = test::RandomFloats(kInputElements, 4);
    // Compared exactly, without the tolerance used for the accelerator, since the CPU computes
    // both sides.
    EXPECT_EQ(test::Invoke(*interpreter, {frame})[0], testing::ExpectedOutput(frame));
  }
}

// Both failures show as null rather than a status, so callers have to test the pointer. The empty
// file exists, but offers no bytes to map.
TEST(CorvaxContextTest, RefusesMissingAndEmptyFiles) {
  const test::TempDirectory directory;
  EXPECT_EQ(CorvaxContextNnapiCustomOpInternal::Create(directory / "missing"), nullptr);
  std::ofstream(directory / "empty").close();
  EXPECT_EQ(CorvaxContextNnapiCustomOpInternal::Create(directory / "empty"), nullptr);
}

// The library is looked up at run time, so its absence needs a separate process with its own
// search path.
TEST(NnapiLibraryTest, WithoutTheLibraryEveryBuildFails) {
  // The probe runs where every stand-in but NNAPI can be found.
  const test::TempDirectory libraries;
  const test::CommandResult linked = test::RunCommand(
      "for f in " STAND_INS "/*; do case $f in */libneuralnetworks.so) ;; *) ln -s $f " +
      libraries.path() + "/ ;; esac; done");
  // A broken setup would make the probe's output meaningless, so the test stops here.
  ASSERT_EQ(linked.exit_code, 0) << linked.output;
  // The error stream is merged into the output, where the expectations below look for the
  // messages.
  const test::CommandResult probe =
      test::RunCommand("LD_LIBRARY_PATH=" + libraries.path() + " " PROBE " 2>&1");
  // A missing library must end in reported errors, not in a crash or a failed start of the probe.
  EXPECT_EQ(probe.exit_code, 0) << probe.output;
  EXPECT_THAT(probe.output, HasSubstr("nnapi error: unable to open library libneuralnetworks.so"));
  // With no library open, looking up a function fails too, and the build then names the function
  // it lacks.
  EXPECT_THAT(probe.output,
              HasSubstr("nnapi error: unable to open function ANeuralNetworksModel_create"));
  EXPECT_THAT(probe.output, HasSubstr("NNAPI has no function ANeuralNetworksModel_create."));
}

}  // namespace
}  // namespace platforms::tarpon::nnapi
