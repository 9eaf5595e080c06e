// The engine with an accelerator whose delegate takes no node: what it imports, binds and frees.
#include <fstream>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/scoped_property.h"
#include "tests/support/model_builder.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"
#include "vora/lensform/inference/testing/fake_accelerator.h"
#include "vora/lensform/inference/tflite_inference_engine.h"

namespace lensform {
namespace {

using ::stand_in::control::LogCapture;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::FieldsAre;
using ::testing::HasSubstr;
using Engine = TfLiteInferenceEngine;
using testing::FakeAccelerator;

test::ModelBytes Model() {
  test::ModelBuilder builder;
  builder.AddOperator(tflite::BuiltinOperator_RELU, {builder.AddInput({1, 4, 6, 3}, "image")},
                      {builder.AddOutput({1, 4, 6, 3}, "scores")});
  return builder.Build();
}

// Its output has two dimensions, which cannot be shared.
test::ModelBytes FlatOutputModel() {
  test::ModelBuilder builder;
  builder.AddOperator(tflite::BuiltinOperator_RESHAPE,
                      {builder.AddInput({1, 4, 6, 3}, "image"), builder.AddInts({2}, {24, 3})},
                      {builder.AddOutput({24, 3}, "scores")});
  return builder.Build();
}

TfLiteInferenceEngineOptions AcceleratorOptions() {
  TfLiteInferenceEngineOptions options;
  options.thread_name = "test_infer";
  options.use_tarpon_delegate = true;
  options.use_gpu = true;  // Never tried when the accelerator is on.
  options.tarpon_request_priority = 0x103;
  options.compile_service_option_11 = 2;
  options.model_token = "af_saliency_model";
  return options;
}

class AcceleratorBindingTest : public ::testing::Test {
 protected:
  ~AcceleratorBindingTest() override { FakeAccelerator::Get() = FakeAccelerator(); }

  const test::ModelBytes model_ = Model();
  FakeAccelerator& fake_ = FakeAccelerator::Get();
};

TEST_F(AcceleratorBindingTest, InitHandsTheOverridesOnAndSkipsTheGpu) {
  const LogCapture log;
  Engine engine(AcceleratorOptions());
  ASSERT_TRUE(engine.Init(model_.data(), model_.size()));
  EXPECT_TRUE(engine.IsInitialized());
  EXPECT_THAT(fake_.overrides, FieldsAre(0x103, 2, 0, "af_saliency_model"));
  EXPECT_TRUE(log.Contains("Trying to set a Tarpon KEL delegate."));
  EXPECT_FALSE(log.Contains("GPU delegate"));
}

// Each failure is logged with the trace of its status.
TEST_F(AcceleratorBindingTest, FailuresOfTheAcceleratorFailInit) {
  const struct {
    bool FakeAccelerator::*fails;
    const char* line;
  } kCases[] = {
      {&FakeAccelerator::fail_options,
       "Failed to create tarpon delegate options: UNAVAILABLE: No accelerator runtime."},
      {&FakeAccelerator::fail_create, "Failed to create tarpon delegate: INTERNAL: No device."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    fake_ = FakeAccelerator();
    fake_.*c.fails = true;
    const LogCapture log;
    Engine engine(AcceleratorOptions());
    EXPECT_FALSE(engine.Init(model_.data(), model_.size()));
    EXPECT_FALSE(engine.IsInitialized());
    EXPECT_THAT(log.Lines(),
                Contains(FieldsAre(6, "native", AllOf(HasSubstr(c.line), HasStatusTrace()))));
  }
}

TEST_F(AcceleratorBindingTest, RegisteredImagesAreImportedAndFreed) {
  auto input = Engine::Buffer<float>::make_interleaved(6, 4, 3);
  auto output = Engine::Buffer<float>::make_interleaved(6, 4, 3);
  {
    Engine engine(AcceleratorOptions());
    ASSERT_TRUE(engine.Init(model_.data(), model_.size()));
    ASSERT_TRUE(engine.RegisterImages({{"image", input}}, {{"scores", output}}));
    ASSERT_EQ(fake_.imports.size(), 2);
    EXPECT_EQ(fake_.imports.at(1).host_address, input.data());
    EXPECT_EQ(fake_.imports.at(1).size, 6 * 4 * 3 * sizeof(float));
    EXPECT_EQ(fake_.imports.at(2).host_address, output.data());
    const TfLiteTensor* bound = engine.interpreter()->tensor(engine.interpreter()->inputs()[0]);
    EXPECT_EQ(bound->buffer_handle, 1);
    EXPECT_EQ(bound->delegate, fake_.delegate);

    // A new registration frees the handles of the last.
    ASSERT_TRUE(engine.RegisterImages({{"image", input}}, {{"scores", output}}));
    EXPECT_THAT(fake_.imports, ::testing::ElementsAre(::testing::Key(3), ::testing::Key(4)));
    EXPECT_TRUE(engine.RunOnRegisteredImages());
  }
  EXPECT_TRUE(fake_.imports.empty());
}

TEST_F(AcceleratorBindingTest, AFailedImportKeepsWhatWasImportedForLater) {
  const LogCapture log;
  auto input = Engine::Buffer<float>::make_interleaved(6, 4, 3);
  auto output = Engine::Buffer<float>::make_interleaved(6, 4, 3);
  {
    Engine engine(AcceleratorOptions());
    ASSERT_TRUE(engine.Init(model_.data(), model_.size()));
    fake_.imports_before_failure = 1;
    EXPECT_FALSE(engine.RegisterImages({{"image", input}}, {{"scores", output}}));
    EXPECT_TRUE(log.Contains("Failed to import buffer to Tarpon."));
    EXPECT_EQ(fake_.imports.size(), 1);

    auto small = Engine::Buffer<float>::make_interleaved(6, 3, 3);
    fake_.imports_before_failure = -1;
    EXPECT_FALSE(engine.RegisterImages({{"image", small}}, {{"scores", output}}));
    EXPECT_TRUE(fake_.imports.empty());
    EXPECT_TRUE(log.Contains("tensor_shape[tensor_dim - 3] == buffer.height()"));
  }
  EXPECT_TRUE(fake_.imports.empty());
}

TEST_F(AcceleratorBindingTest, HandlesThatCannotBeFreedAreReported) {
  const LogCapture log;
  auto input = Engine::Buffer<float>::make_interleaved(6, 4, 3);
  auto output = Engine::Buffer<float>::make_interleaved(6, 4, 3);
  {
    Engine engine(AcceleratorOptions());
    ASSERT_TRUE(engine.Init(model_.data(), model_.size()));
    ASSERT_TRUE(engine.RegisterImages({{"image", input}}, {{"scores", output}}));
    fake_.fail_frees = true;
  }
  EXPECT_TRUE(log.Contains("Unable to free Tarpon buffer handle: 1"));
  EXPECT_TRUE(log.Contains("Unable to free Tarpon buffer handle: 2"));
  EXPECT_TRUE(log.Contains("Unable to free buffer handles."));
}

TEST_F(AcceleratorBindingTest, SharedTensorsAreTheRegisteredImages) {
  TfLiteInferenceEngineOptions options = AcceleratorOptions();
  options.tensor_memory_mode = 2;
  Engine engine(options);
  ASSERT_TRUE(engine.Init(model_.data(), model_.size()));
  ASSERT_EQ(fake_.imports.size(), 2);

  const Engine::Buffer<float> input = engine.GetFloatInputView("image");
  EXPECT_EQ(input.data(), fake_.imports.at(1).host_address);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(input.data()) % 64, 0);
  EXPECT_EQ(input.dim(0).extent(), 6);
  EXPECT_EQ(input.dim(0).stride(), 3);
  EXPECT_EQ(input.dim(1).stride(), 18);
  std::vector<Engine::Buffer<const float>> outputs;
  ASSERT_OK(engine.RunOnNamedInputs({"scores"}, &outputs));
  EXPECT_EQ(outputs[0].data(), fake_.imports.at(2).host_address);
  EXPECT_TRUE(engine.RunOnRegisteredImages());
}

TEST_F(AcceleratorBindingTest, TensorsThatCannotBeSharedLeaveTheInterpretersMemory) {
  const test::ModelBytes model = FlatOutputModel();
  const LogCapture log;
  TfLiteInferenceEngineOptions options = AcceleratorOptions();
  options.tensor_memory_mode = 2;
  Engine engine(options);
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  EXPECT_TRUE(fake_.imports.empty());
  EXPECT_TRUE(log.Contains("named_input_images or named_output_images shouldn't be empty"));
  EXPECT_TRUE(
      log.Contains("Failed to apply shared tensors for KEL. Falling back to default tensors."));
  EXPECT_NE(engine.GetFloatInputView("image").data(), nullptr);
}

TEST(ModelFileTest, OnlyOneModelFileIsMapped) {
  const stand_in::control::ScopedProperty hardware("ro.hardware", "quoin");
  const test::TempDirectory temp;
  const test::ModelBytes model = Model();
  for (const char* name : {"first.tflite", "second.tflite"}) {
    std::ofstream(temp / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(model.data()), model.size());
  }
  TfLiteInferenceEngineOptions options;
  options.map_model_file = true;
  options.use_corvax_custom_op = true;
  const auto init = [&options](const std::string& path) {
    Engine engine(options);
    return engine.Init(reinterpret_cast<const uint8_t*>(path.data()), path.size());
  };

  const LogCapture log;
  EXPECT_TRUE(init(temp / "first.tflite"));
  EXPECT_TRUE(log.Contains("Kel mmap from file  " + temp / "first.tflite"));
  EXPECT_FALSE(init(temp / "second.tflite"));
  EXPECT_TRUE(log.Contains("The process has mapped another model file: " + temp / "first.tflite"));
  EXPECT_TRUE(init(temp / "first.tflite"));
  EXPECT_EQ(FakeAccelerator::Get().mappings, 1);
}

}  // namespace
}  // namespace lensform
