/*
 * Sends whole frames through one DSP runner per test and checks the return code, the map and the
 * detections. Request() builds a valid message around the fixture's own frame and map, and each
 * test changes it from there. Where the result alone cannot show what happened, CallLog counts the
 * buffer imports: one for a descriptor used on several frames, none for refused requests.
 */
#include "vora/af/saliency/saliency_runner_dsp.h"

#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/monitor/monitor.h"
#include "tests/support/status_matchers.h"
#include "vora/af/saliency/testing/memory_file.h"

namespace vora::af {
namespace {

using ::stand_in::control::CallLog;
using ::testing::AllOf;
using ::testing::Each;
using ::testing::Ge;
using ::testing::Le;

// Twice the map's 256x192 in each direction, with the same shape.
constexpr int kWidth = 512;
constexpr int kHeight = 384;

class SaliencyRunnerDspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A runner that cannot be created ends the test here, before any test body uses the pointer.
    ASSERT_OK_AND_ASSIGN(runner_, SaliencyRunnerDsp::Create(5));
    // Brightness rises from 0 at the left edge to 255 at the right, since 511 / 2 = 255, while the
    // chroma stays at a neutral 128.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) frame_[y * kWidth + x] = static_cast<uint8_t>(x / 2);
  }

  saliency_api::SaliencyInput Request() {
    saliency_api::SaliencyInput input;
    input.set_image_width(kWidth);
    input.set_image_height(kHeight);
    input.set_yuv_size(frame_.size());
    // The message refers to the fixture's vectors by address, so neither may be resized between
    // this call and the Run.
    input.set_yuv_address(reinterpret_cast<uintptr_t>(frame_.data()));
    input.mutable_output_parameters()->set_width(256);
    input.mutable_output_parameters()->set_height(192);
    input.mutable_output_parameters()->set_address(reinterpret_cast<uintptr_t>(map_.data()));
    return input;
  }

  std::unique_ptr<SaliencyRunnerDsp> runner_;
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(kWidth * kHeight * 3 / 2, 128);
  // Starts below the valid range, so the check that every cell lies in 0 to 1 also proves that
  // every cell was written.
  std::vector<float> map_ = std::vector<float>(256 * 192, -1.0f);
};

TEST_F(SaliencyRunnerDspTest, RunsFramesByAddressAndByDescriptor) {
  saliency_api::SaliencyInput input = Request();
  // The region's x and y stay at 0, which makes it the left half of the frame at full height.
  input.add_rois()->set_width(0.5f);
  input.mutable_rois(0)->set_height(1.0f);
  saliency_api::SaliencyOutput output;
  ASSERT_EQ(runner_->Run(input, &output), 0);
  EXPECT_THAT(map_, Each(AllOf(Ge(0.0f), Le(1.0f))));
  ASSERT_EQ(output.detections_size(), 3);
  EXPECT_GT(output.detections(0).score(), 0.0f);
  EXPECT_EQ(output.detections(2).bounding_box().source(), saliency_api::BoundingBox::ROI);
  EXPECT_GT(output.detections(2).score(), 0.0f);

  // The same frame from a descriptor, given on several frames, is imported once.
  const int fd = vora::af::testing::MemoryFile(frame_.data(), frame_.size());
  input.set_yuv_fd(fd);
  // With the address gone, only the descriptor can supply the frame.
  input.set_yuv_address(0);
  input.clear_rois();
  CallLog calls;
  for (int i = 0; i < 3; ++i) {
    saliency_api::SaliencyOutput again;
    ASSERT_EQ(runner_->Run(input, &again), 0);
    ASSERT_EQ(again.detections_size(), 2);
    // The score must match the earlier frame's exactly: the pixels are the same and only the way
    // they arrive differs.
    EXPECT_EQ(again.detections(0).score(), output.detections(0).score());
  }
  // The map still comes by address and is imported through another call, so it does not add to
  // this count.
  EXPECT_EQ(calls.Count("HyxCapi_ImportBufferFromFd"), 1);
  close(fd);
}

TEST_F(SaliencyRunnerDspTest, RefusesRequestsItCannotReadInFull) {
  // Each entry spoils one thing in an otherwise valid request, so a refusal can be traced to that
  // one rule.
  const std::function<void(saliency_api::SaliencyInput&)> faults[] = {
      [](saliency_api::SaliencyInput& in) { in.set_image_width(0); },
      [](saliency_api::SaliencyInput& in) { in.set_image_height(-2); },
      [](saliency_api::SaliencyInput& in) {
        // Comes to 6442450944 bytes, past the int32 limit on a frame.
        in.set_image_width(65536);
        in.set_image_height(65536);
      },
      [](saliency_api::SaliencyInput& in) { in.set_yuv_address(0); },
      [](saliency_api::SaliencyInput& in) { in.set_yuv_size(100); },
      [](saliency_api::SaliencyInput& in) { in.mutable_output_parameters()->set_address(0); },
      [](saliency_api::SaliencyInput& in) { in.mutable_output_parameters()->set_height(100); },
  };
  CallLog calls;
  for (const auto& fault : faults) {
    saliency_api::SaliencyInput input = Request();
    fault(input);
    saliency_api::SaliencyOutput output;
    EXPECT_EQ(runner_->Run(input, &output), 1);
    EXPECT_EQ(output.detections_size(), 0);
  }
  // Nothing reached the DSP.
  EXPECT_EQ(calls.Count("HyxCapi_ImportBufferFromHostAddress"), 0);
  // Sizes left at 0 are accepted.
  saliency_api::SaliencyInput input = Request();
  // Zero stands for "not stated". For the map this holds only when both sides are 0, so the two
  // are cleared together.
  input.set_yuv_size(0);
  input.mutable_output_parameters()->set_width(0);
  input.mutable_output_parameters()->set_height(0);
  saliency_api::SaliencyOutput output;
  EXPECT_EQ(runner_->Run(input, &output), 0);
}

}  // namespace
}  // namespace vora::af
