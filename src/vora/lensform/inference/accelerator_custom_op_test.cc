// The engine runs a model of the accelerator's precompiled operator through NNAPI, from its bytes
// and from a mapped model file.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/fresh_process.h"
#include "gmock/gmock.h"
#include "platforms/tarpon/nnapi/testing/precompiled_model.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/scoped_property.h"
#include "stand_ins/nnapi/control.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"
#include "vora/lensform/inference/tflite_inference_engine.h"

namespace lensform {
namespace {

namespace testing = ::platforms::tarpon::nnapi::testing;
using Engine = TfLiteInferenceEngine;

TfLiteInferenceEngineOptions CustomOpOptions() {
  TfLiteInferenceEngineOptions options;
  options.thread_name = "test_infer";
  options.use_corvax_custom_op = true;
  options.quantized_io_mode = 1;  // The test network's I/O is float.
  return options;
}

// The model's input and output are a whole frame each, in the tensors' own order.
void ExpectCpuResult(Engine& engine) {
  const std::vector<float> frame = ::test::RandomFloats(testing::kInputElements, 8);
  Engine::Buffer<float> input = engine.GetFloatInputView("frames");
  ASSERT_EQ(input.number_of_elements(), frame.size());
  std::memcpy(input.data(), frame.data(), frame.size() * sizeof(float));
  std::vector<Engine::Buffer<const float>> outputs;
  ASSERT_OK(engine.RunOnNamedInputs({"maps"}, &outputs));
  ASSERT_EQ(outputs.size(), 1u);
  const std::vector<float> maps(outputs[0].data(),
                                outputs[0].data() + outputs[0].number_of_elements());
  EXPECT_LT(::test::MaxDifference(maps, testing::ExpectedOutput(frame)), 1e-6f);
}

TEST(AcceleratorCustomOpTest, TheEngineRunsTheOperatorThroughNnapi) {
  const stand_in::control::ScopedProperty hardware("ro.hardware", "pelta");
  const ::test::ModelBytes model = testing::PrecompiledModel(1, testing::Package());
  Engine engine(CustomOpOptions());
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  ExpectCpuResult(engine);
  EXPECT_EQ(stand_in::control::LastNnapiCompilation().device, "corvax");
}

// A process maps one model file at most, so each case that maps one runs in a process of its own.
TEST(AcceleratorCustomOpTest, TheEngineRunsAMappedModelFile) {
  ::test::InFreshProcess([] {
    const stand_in::control::ScopedProperty hardware("ro.hardware", "quoin");
    const ::test::ModelBytes model = testing::PrecompiledModel(1, testing::Package());
    const ::test::TempDirectory directory;
    const std::string path = directory / "model.tflite";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(model.data()), model.size());
    TfLiteInferenceEngineOptions options = CustomOpOptions();
    options.map_model_file = true;
    const stand_in::control::LogCapture log;
    Engine engine(options);
    ASSERT_TRUE(engine.Init(reinterpret_cast<const uint8_t*>(path.data()), path.size()));
    EXPECT_TRUE(log.Contains("Kel mmap from file  " + path));
    ExpectCpuResult(engine);
  });
}

TEST(AcceleratorCustomOpTest, AModelFileThatCannotBeMappedFailsInit) {
  ::test::InFreshProcess([] {
    const stand_in::control::ScopedProperty hardware("ro.hardware", "quoin");
    TfLiteInferenceEngineOptions options = CustomOpOptions();
    options.map_model_file = true;
    const std::string path = "/nonexistent/model.tflite";
    const stand_in::control::LogCapture log;
    Engine engine(options);
    EXPECT_FALSE(engine.Init(reinterpret_cast<const uint8_t*>(path.data()), path.size()));
    EXPECT_TRUE(log.Contains("Mmap failed"));
  });
}

}  // namespace
}  // namespace lensform
