// The runner on the engine's accelerator road, with an accelerator that takes no node of the
// network (the CPU computes it) but holds handles on the predictor's images.
#include <cstdint>
#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "vora/af/saliency/saliency_engine_options.h"
#include "vora/af/saliency/saliency_runner.h"
#include "vora/lensform/inference/testing/fake_accelerator.h"

namespace vora::af {
namespace {

using ::lensform::testing::FakeAccelerator;
using ::stand_in::control::LogCapture;

// Holds the request together with the memory it points at, so a Frame must stay where it is and
// outlive the Run that uses it: a copy would still carry the addresses of the first object's
// vectors. The frame is 18432 bytes of 128, a flat grey with neutral chroma. The map starts at 42,
// a value outside the 0 to 1 range of a written map, so an untouched cell can be told from a
// result.
struct Frame {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(128 * 96 * 3 / 2, 128);
  std::vector<float> map = std::vector<float>(256 * 192, 42.0f);
  saliency_api::SaliencyInput input;
  Frame() {
    input.set_image_width(128);
    input.set_image_height(96);
    input.set_yuv_size(static_cast<int32_t>(bytes.size()));
    input.set_yuv_address(reinterpret_cast<uintptr_t>(bytes.data()));
    input.mutable_output_parameters()->set_width(256);
    input.mutable_output_parameters()->set_height(192);
    input.mutable_output_parameters()->set_address(reinterpret_cast<uintptr_t>(map.data()));
  }
};

// The fake is one for the whole process: every test starts with its failures switched off.
class SaliencyRunnerOnTheAccelerator : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeAccelerator& accelerator = FakeAccelerator::Get();
    accelerator.fail_options = false;
    accelerator.fail_create = false;
    accelerator.imports_before_failure = -1;
    accelerator.fail_frees = false;
  }
};

TEST_F(SaliencyRunnerOnTheAccelerator, BindsBothImagesAndFreesTheHandlesWithTheRunner) {
  FakeAccelerator& accelerator = FakeAccelerator::Get();
  {
    // The inner scope ends the runner's life before the last two checks, which look at what its
    // destructor gave back.
    SaliencyRunner runner(MakeSaliencyEngineOptions());
    EXPECT_EQ(accelerator.overrides.request_priority, 3);
    EXPECT_EQ(accelerator.overrides.compile_service_option_11, 2);
    EXPECT_EQ(accelerator.overrides.model_token, "af_saliency_model");
    ASSERT_EQ(accelerator.imports.size(), 2u);
    std::vector<size_t> sizes;
    for (const auto& [handle, import] : accelerator.imports) sizes.push_back(import.size);
    // The three-channel float input takes 256 * 192 * 3 * 4 = 589824 bytes and the one-channel map
    // 196608. The sizes are compared in any order because the test does not fix which image is
    // bound first.
    EXPECT_THAT(sizes, testing::UnorderedElementsAre(256 * 192 * 3 * 4, 256 * 192 * 4));

    Frame frame;
    saliency_api::SaliencyOutput output;
    EXPECT_EQ(runner.Run(frame.input, &output), 0);
    // No region was requested, so the two search boxes are the whole answer.
    EXPECT_EQ(output.detections_size(), 2);
  }
  EXPECT_TRUE(accelerator.imports.empty());
  EXPECT_EQ(accelerator.delegate, nullptr);
}

TEST_F(SaliencyRunnerOnTheAccelerator, AFailedBindingLeavesARunnerThatRefusesFrames) {
  FakeAccelerator& accelerator = FakeAccelerator::Get();
  // Lets one image in and fails the next, so the binding breaks off while a handle is already held
  // and has to be given back.
  accelerator.imports_before_failure = 1;
  // The capture has to exist before the runner, because the messages are logged while the runner
  // is being constructed.
  const LogCapture log;
  SaliencyRunner runner(MakeSaliencyEngineOptions());
  EXPECT_TRUE(log.Contains("Failed to import buffer to Tarpon."));
  EXPECT_TRUE(log.Contains("Failed to bind the network's input and output images."));
  EXPECT_TRUE(accelerator.imports.empty());  // The failed predictor is gone, its handles too.
  Frame frame;
  saliency_api::SaliencyOutput output;
  // The constructor does not report the failure itself; it shows up here, as a refused frame whose
  // map keeps its fill value.
  EXPECT_EQ(runner.Run(frame.input, &output), 1);
  EXPECT_EQ(frame.map[0], 42.0f);
}

TEST_F(SaliencyRunnerOnTheAccelerator, NoAcceleratorMeansNoFrame) {
  // The setting outlives this test, since the fake is shared by the process; SetUp clears it for
  // the next one.
  FakeAccelerator::Get().fail_create = true;
  const LogCapture log;
  SaliencyRunner runner(MakeSaliencyEngineOptions());
  EXPECT_TRUE(log.Contains("Fail to initialize the inference engine."));
  Frame frame;
  saliency_api::SaliencyOutput output;
  EXPECT_EQ(runner.Run(frame.input, &output), 1);
  EXPECT_EQ(frame.map[0], 42.0f);
}

}  // namespace
}  // namespace vora::af
