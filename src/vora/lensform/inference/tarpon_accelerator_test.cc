// The engine on the neural-accelerator delegate, with the accelerator's runtime stand-in.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/testing/fresh_process.h"
#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"
#include "tests/support/status_matchers.h"
#include "vora/lensform/inference/tflite_inference_engine.h"

namespace lensform {
namespace {

namespace control = ::stand_in::control;
using Engine = TfLiteInferenceEngine;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::FieldsAre;
using ::testing::HasSubstr;

// The runtime's XNNPACK kernels round differently from the plain ones.
constexpr float kRounding = 1e-5f;

int Count(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

test::ModelBytes Network() {
  test::ModelBuilder builder;
  const int image = builder.AddInput({1, 8, 6, 3}, "image");
  const int features = builder.AddTensor({1, 8, 6, 4});
  builder.AddConvolution(image, features);
  const int active = builder.AddTensor({1, 8, 6, 4});
  builder.AddOperator(tflite::BuiltinOperator_RELU, {features}, {active});
  builder.AddConvolution(active, builder.AddOutput({1, 8, 6, 1}, "saliency"));
  return builder.Build();
}

TfLiteInferenceEngineOptions AcceleratorOptions() {
  TfLiteInferenceEngineOptions options;
  options.thread_name = "test_infer";
  options.use_tarpon_delegate = true;
  options.tarpon_request_priority = 3;
  return options;
}

TEST(TarponAcceleratorTest, RunsTheModelAsOneAcceleratorNodeOnRegisteredImages) {
  const test::ModelBytes model = Network();
  Engine engine(AcceleratorOptions());
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  EXPECT_TRUE(test::IsFullyDelegated(*engine.interpreter()));
  EXPECT_EQ(engine.interpreter()->execution_plan().size(), 1u);

  auto input = Engine::Buffer<float>::make_interleaved(6, 8, 3);
  auto output = Engine::Buffer<float>::make_interleaved(6, 8, 1);
  ASSERT_TRUE(engine.RegisterImages({{"image", input}}, {{"saliency", output}}));
  const auto plain = test::MakeInterpreter(model.data());
  control::ResetRuntimeCalls();
  for (uint32_t frame = 0; frame < 3; ++frame) {
    const std::vector<float> samples = test::RandomFloats(8 * 6 * 3, frame);
    std::copy(samples.begin(), samples.end(), input.data());
    ASSERT_TRUE(engine.RunOnRegisteredImages());
    const test::Tensors expected = test::Invoke(*plain, {samples});
    EXPECT_LE(test::MaxDifference(std::vector<float>(output.data(), output.data() + 8 * 6),
                                  expected.at(0)),
              kRounding);
  }
  const std::vector<std::string> calls = control::RuntimeCalls();
  EXPECT_EQ(Count(calls, "TarponApi2_VirtualDevice_Submit"), 3);
  EXPECT_EQ(Count(calls, "TarponApi2_InferenceRequest_SetPriority"), 3);
}

// With shared tensors the engine's views are the imported buffers themselves, not the interpreter's
// tensors: what is written to the input view reaches the accelerator, and the output view holds
// what it computed.
TEST(TarponAcceleratorTest, SharedTensorsCarryEachFrameThroughTheAccelerator) {
  const stand_in::control::LogCapture log;
  const test::ModelBytes model = Network();
  TfLiteInferenceEngineOptions options = AcceleratorOptions();
  options.tensor_memory_mode = 2;
  Engine engine(options);
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  EXPECT_FALSE(log.Contains("Failed to apply shared tensors"));
  const tflite::Interpreter& interpreter = *engine.interpreter();
  Engine::Buffer<float> input = engine.GetFloatInputView("image");
  ASSERT_NE(input.data(), nullptr);
  EXPECT_NE(input.data(), interpreter.tensor(interpreter.inputs()[0])->data.f);
  ASSERT_EQ(input.dimensions(), 3);
  EXPECT_EQ(input.dim(0).extent(), 6);
  EXPECT_EQ(input.dim(1).extent(), 8);
  EXPECT_EQ(input.dim(2).extent(), 3);

  const auto plain = test::MakeInterpreter(model.data());
  control::ResetRuntimeCalls();
  for (uint32_t frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<float> samples = test::RandomFloats(8 * 6 * 3, 20 + frame);
    input.for_each_element(
        [&](int x, int y, int c) { input(x, y, c) = samples[(y * 6 + x) * 3 + c]; });
    std::vector<Engine::Buffer<const float>> outputs;
    ASSERT_TRUE(engine.RunOnNamedInputs({"saliency"}, &outputs).ok());
    ASSERT_EQ(outputs.size(), 1u);
    const Engine::Buffer<const float>& saliency = outputs[0];
    EXPECT_NE(saliency.data(), interpreter.tensor(interpreter.outputs()[0])->data.f);
    std::vector<float> computed(8 * 6);
    saliency.for_each_element(
        [&](int x, int y, int c) { computed[y * 6 + x] = saliency(x, y, c); });
    EXPECT_LE(test::MaxDifference(computed, test::Invoke(*plain, {samples}).at(0)), kRounding);
  }
  EXPECT_EQ(Count(control::RuntimeCalls(), "TarponApi2_VirtualDevice_Submit"), 3);
}

// The output's import fails after the input's succeeded. The input tensor must not stay bound to
// the freed handle, whose number the device gives out again: the frames that follow run on the
// interpreter's memory and come out right.
TEST(TarponAcceleratorTest, SharedTensorsThatFailPartWayLeaveNoTensorBound) {
  const test::ModelBytes model = Network();
  TfLiteInferenceEngineOptions options = AcceleratorOptions();
  options.tensor_memory_mode = 2;
  constexpr char kImport[] = "TarponApi2_BufferFactory_ImportBufferByHostAddress";
  int imports = 0;
  {
    control::ResetRuntimeCalls();
    Engine engine(options);
    ASSERT_TRUE(engine.Init(model.data(), model.size()));
    imports = Count(control::RuntimeCalls(), kImport);
  }
  const stand_in::control::LogCapture log;
  control::FailNthRuntimeCall(kImport, imports, 13);  // The last: the output's.
  Engine engine(options);
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  EXPECT_EQ(control::ClearRuntimeFailures(), 0);
  EXPECT_THAT(log.Lines(),
              Contains(FieldsAre(
                  6, "native",
                  AllOf(HasSubstr("The image \"saliency\" was not imported"), HasStatusTrace()))));
  EXPECT_TRUE(log.Contains("Failed to apply shared tensors"));
  const tflite::Interpreter& interpreter = *engine.interpreter();
  EXPECT_EQ(interpreter.tensor(interpreter.inputs()[0])->buffer_handle, kTfLiteNullBufferHandle);

  // Another engine on the same device imports next, and may be given the freed number.
  Engine neighbour(AcceleratorOptions());
  ASSERT_TRUE(neighbour.Init(model.data(), model.size()));
  auto other_input = Engine::Buffer<float>::make_interleaved(6, 8, 3);
  auto other_output = Engine::Buffer<float>::make_interleaved(6, 8, 1);
  other_input.fill(1e6f);
  ASSERT_TRUE(neighbour.RegisterImages({{"image", other_input}}, {{"saliency", other_output}}));

  const auto plain = test::MakeInterpreter(model.data());
  for (uint32_t frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<float> samples = test::RandomFloats(8 * 6 * 3, 40 + frame);
    Engine::Buffer<float> input = engine.GetFloatInputView("image");
    ASSERT_EQ(input.data(), interpreter.tensor(interpreter.inputs()[0])->data.f);
    input.for_each_element(
        [&](int x, int y, int c) { input(x, y, c) = samples[(y * 6 + x) * 3 + c]; });
    std::vector<Engine::Buffer<const float>> outputs;
    ASSERT_OK(engine.RunOnNamedInputs({"saliency"}, &outputs));
    ASSERT_EQ(outputs.size(), 1u);
    std::vector<float> computed(8 * 6);
    outputs[0].for_each_element(
        [&](int x, int y, int c) { computed[y * 6 + x] = outputs[0](x, y, c); });
    EXPECT_LE(test::MaxDifference(computed, test::Invoke(*plain, {samples}).at(0)), kRounding);
  }
}

TEST(TarponAcceleratorTest, AFailedSubmissionFailsThatRunOnly) {
  const test::ModelBytes model = Network();
  Engine engine(AcceleratorOptions());
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  auto input = Engine::Buffer<float>::make_interleaved(6, 8, 3);
  auto output = Engine::Buffer<float>::make_interleaved(6, 8, 1);
  ASSERT_TRUE(engine.RegisterImages({{"image", input}}, {{"saliency", output}}));
  const std::vector<float> samples = test::RandomFloats(8 * 6 * 3, 7);
  std::copy(samples.begin(), samples.end(), input.data());

  control::FailNextRuntimeCall("TarponApi2_VirtualDevice_Submit", 13);
  EXPECT_FALSE(engine.RunOnRegisteredImages());
  ASSERT_TRUE(engine.RunOnRegisteredImages());
  const auto plain = test::MakeInterpreter(model.data());
  EXPECT_LE(test::MaxDifference(std::vector<float>(output.data(), output.data() + 8 * 6),
                                test::Invoke(*plain, {samples}).at(0)),
            kRounding);
}

// The process keeps the runtime that it refused: this runs in one of its own.
TEST(TarponAcceleratorTest, WithoutTheRuntimeInitFailsWithAClearLine) {
  test::InFreshProcess([] {
    const stand_in::control::LogCapture log;
    control::SetRuntimeVersions(1, 0, 1, 6);
    const test::ModelBytes model = Network();
    Engine engine(AcceleratorOptions());
    EXPECT_FALSE(engine.Init(model.data(), model.size()));
    EXPECT_FALSE(engine.IsInitialized());
    EXPECT_TRUE(log.Contains("Failed to create tarpon delegate"));
  });
}

}  // namespace
}  // namespace lensform
