// The embedded saliency network through the engine's OpenCL delegate on an emulated Adreno 650:
// the constant-memory kernels and recorded queues serve it, from a fresh start and from the
// kernel cache, and its maps equal the CPU's.
#include <string>
#include <vector>

#include "base/embedded_file.h"
#include "gmock/gmock.h"
#include "gpu_delegate_extensions/testing/gpu_delegates.h"
#include "stand_ins/monitor/monitor.h"
#include "stand_ins/opencl/control.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"
#include "tests/support/process.h"
#include "vora/lensform/inference/tflite_inference_engine.h"

namespace {

using Engine = lensform::TfLiteInferenceEngine;

constexpr int kWidth = 256;
constexpr int kHeight = 192;

// The test reads gpu_try_opencl back from the engine after initialization, to tell whether OpenCL
// was kept.
lensform::TfLiteInferenceEngineOptions OpenClOptions() {
  lensform::TfLiteInferenceEngineOptions options;
  options.thread_name = "test_infer";
  options.use_gpu = true;
  options.gpu_try_opencl = true;
  return options;
}

// The map of `engine` for each input, through images registered once.
std::vector<std::vector<float>> Maps(Engine& engine,
                                     const std::vector<std::vector<float>>& inputs) {
  // Interleaved, the samples of a pixel lie side by side, in the same order as the flat vectors
  // that the CPU interpreter gets, so a plain copy of 256 * 192 * 3 = 147456 floats fills the
  // input.
  auto input = Engine::Buffer<float>::make_interleaved(kWidth, kHeight, 3);
  auto output = Engine::Buffer<float>::make_interleaved(kWidth, kHeight, 1);
  // The keys are the model's own tensor names. A failure here or in a run returns no maps at all,
  // which the caller notices by comparing the number of maps with the number of inputs.
  if (!engine.RegisterImages({{"serving_default_input_1:0", input}},
                             {{"StatefulPartitionedCall:0", output}})) {
    return {};
  }
  std::vector<std::vector<float>> maps;
  for (const std::vector<float>& samples : inputs) {
    std::copy(samples.begin(), samples.end(), input.data());
    if (!engine.RunOnRegisteredImages()) return {};
    // The samples are copied out because the next run writes its map to the same registered
    // memory.
    maps.emplace_back(output.data(), output.data() + kWidth * kHeight);
  }
  return maps;
}

TEST(AdrenoModelTest, TheNetworkOnAnAdreno650EqualsTheCpuAgainFromTheKernelCache) {
  const EmbeddedFile& model = *EmbeddedModelFileToc();
  const auto* bytes = reinterpret_cast<const uint8_t*>(model.data);
  // Two different frames, so that a map left over from the first run would not pass for the
  // second.
  const std::vector<std::vector<float>> inputs = {
      test::RandomFloats(kWidth * kHeight * 3, 1, 0.0f, 1.0f),
      test::RandomFloats(kWidth * kHeight * 3, 2, 0.0f, 1.0f)};
  // The CPU's maps are computed once, and both passes below are held to them.
  const auto cpu = test::MakeInterpreter(model.data);
  std::vector<std::vector<double>> expected;
  for (const std::vector<float>& input : inputs) {
    const std::vector<float> map = test::Invoke(*cpu, {input}).at(0);
    expected.emplace_back(map.begin(), map.end());
  }

  stand_in::control::PresentOpenClGpu(stand_in::control::Adreno(650));
  const test::TempDirectory temp;
  const std::string cache = temp / "kernels.bin";
  // The order matters: the first pass starts with an empty directory and has to build its kernels,
  // and the second starts with what the first left at `cache`. The engine and the call log are
  // made anew in each pass, so nothing but the file carries over and the calls counted are that
  // pass's own.
  for (const bool from_cache : {false, true}) {
    SCOPED_TRACE(from_cache ? "from the kernel cache" : "from a fresh start");
    stand_in::control::CallLog log;
    Engine engine(OpenClOptions());
    ASSERT_TRUE(engine.InitWithCacheFile(bytes, static_cast<int>(model.size), cache));
    EXPECT_TRUE(engine.options().gpu_try_opencl);  // Still OpenCL: it did not fall to OpenGL.
    // With an operator left on the CPU, agreement with the CPU's maps would say less about the GPU
    // kernels.
    EXPECT_TRUE(test::IsFullyDelegated(*engine.interpreter()));
    const std::vector<std::vector<float>> maps = Maps(engine, inputs);
    // Fatal, since the loop below indexes `expected` by the position of each map.
    ASSERT_EQ(maps.size(), inputs.size());
    for (size_t i = 0; i < maps.size(); ++i) {
      EXPECT_LE(test::RelativeError(maps[i], expected[i]), 1e-4);
    }
    int constant_loads = 0;
    for (const std::string& detail : log.Details("clCreateProgramWithSource")) {
      // The comparison adds 1 for each program source whose logged detail is exactly this text.
      constant_loads += detail == "constant loads";
    }
    // Asked of the fresh start only: programs restored from the cache need not be built from
    // source, so the second pass may log none.
    if (!from_cache) {
      EXPECT_GE(constant_loads, 1);
    }
    // Both passes must replay a recorded queue, since a recording lives in the running process and
    // not in the kernel file.
    EXPECT_GE(log.Count("clEnqueueRecordingQCOM"), 1);
  }
  stand_in::control::PresentOpenClGpu(std::nullopt);
}

}  // namespace
