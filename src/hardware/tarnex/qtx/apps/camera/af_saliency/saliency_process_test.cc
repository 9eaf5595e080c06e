#include "hardware/tarnex/qtx/apps/camera/af_saliency/saliency_process.h"

#include <cmath>
#include <memory>
#include <vector>

#include "base/embedded_file.h"
#include "gmock/gmock.h"
#include "hardware/tarnex/qtx/dsp/dsp_runner.h"
#include "stand_ins/monitor/monitor.h"
#include "tests/support/status_matchers.h"

namespace hardware::tarnex::qtx {
namespace {

using ::stand_in::control::CallLog;

static_assert(alignof(SaliencyProcess) == 64);

constexpr int kMapWidth = 256;
constexpr int kMapHeight = 192;
const std::vector<float> kAspectRatios = {1.0f, 0.5f, 2.0f};
const std::vector<float> kScales = {1600.0f};

class SaliencyProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK_AND_ASSIGN(context_, DspContext::CreateWithDefaults(16, 0, 1, true, true));
    const EmbeddedFile& graph = *EmbeddedGraphFileToc();
    ASSERT_OK_AND_ASSIGN(process_,
                         SaliencyProcess::Create(context_.get(), graph.data, graph.size, 3));
  }

  // An NV12 frame whose luma rises to the right.
  static std::vector<uint8_t> Frame(int width, int height) {
    std::vector<uint8_t> frame(width * height * 3 / 2, 128);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) frame[y * width + x] = static_cast<uint8_t>(x * 255 / width);
    return frame;
  }

  absl::Status Import(std::vector<uint8_t>& frame, int width, int height, float chroma_u_max,
                      const std::vector<float>& aspect_ratios, const std::vector<float>& scales,
                      const std::vector<int>& roi) {
    return process_->Import(width, height, width * height, frame.data(), frame.data(), kMapWidth,
                            kMapHeight, map_.data(), chroma_u_max, 1.0f, 3, aspect_ratios, scales,
                            boxes_, !roi.empty(), roi, false, true, 1.0f);
  }

  std::unique_ptr<DspContext> context_;
  std::unique_ptr<SaliencyProcess> process_;
  std::vector<float> map_ = std::vector<float>(kMapWidth * kMapHeight, -1.0f);
  float boxes_[11] = {};
};

TEST_F(SaliencyProcessTest, RunsFrameAfterFrameAndFollowsASizeChange) {
  std::vector<uint8_t> large = Frame(512, 384);
  ASSERT_OK(Import(large, 512, 384, 1.0f, kAspectRatios, kScales, {0, 0, 128, 96}));
  ASSERT_OK(process_->Run());
  EXPECT_THAT(map_, ::testing::Each(::testing::AllOf(::testing::Ge(0.0f), ::testing::Le(1.0f))));
  EXPECT_GT(boxes_[4], 0.0f);
  EXPECT_GT(boxes_[10], 0.0f);

  // A smaller frame in buffers of its own size: the kernel reads it only if the new size reached
  // the DSP, even after a failed flush.
  std::vector<uint8_t> small = Frame(256, 192);
  ASSERT_OK_AND_ASSIGN(ScopedHyxObject<HyxCapi_Buffer> frame,
                       ImportHostBuffer(context_->device(), small.data(), small.size()));
  ASSERT_OK_AND_ASSIGN(ScopedHyxObject<HyxCapi_Buffer> map,
                       ImportHostBuffer(context_->device(), map_.data(), map_.size() * 4));
  const std::vector<int> none;
  {
    CallLog calls;
    calls.FailNext("HyxCapi_Buffer_Flush");
    EXPECT_THAT(process_->UpdateBuffers(256, 192, kMapWidth, kMapHeight, 256 * 192, false, none,
                                        frame.get(), frame.get(), map.get()),
                StatusIs(absl::StatusCode::kInternal, "HyxCapi_Buffer_Flush failed: 1"));
  }
  CallLog calls;
  ASSERT_OK(process_->UpdateBuffers(256, 192, kMapWidth, kMapHeight, 256 * 192, false, none,
                                    frame.get(), frame.get(), map.get()));
  std::fill(std::begin(boxes_), std::end(boxes_), NAN);
  ASSERT_OK(process_->Run());
  EXPECT_GT(boxes_[4], 0.0f);
  // Without a region, nothing changed: the next frame flushes no block.
  const int flushes = calls.Count("HyxCapi_Buffer_Flush");
  ASSERT_OK(process_->UpdateBuffers(256, 192, kMapWidth, kMapHeight, 256 * 192, false, none,
                                    frame.get(), frame.get(), map.get()));
  EXPECT_EQ(calls.Count("HyxCapi_Buffer_Flush"), flushes);
  EXPECT_THAT(process_->UpdateBuffers(256, 192, kMapWidth, kMapHeight, 256 * 192, true, {1, 2, 3},
                                      frame.get(), frame.get(), map.get()),
              StatusIs(absl::StatusCode::kInternal, "Wrong roi size."));
}

TEST_F(SaliencyProcessTest, ImportRefusesWhatTheKernelCannotTake) {
  std::vector<uint8_t> frame = Frame(512, 384);
  const std::vector<float> five = {1, 2, 3, 4, 5};
  const struct {
    float chroma_u_max;
    std::vector<float> aspect_ratios;
    std::vector<float> scales;
    std::vector<int> roi;
    const char* error;
  } cases[] = {
      {0.5f, kAspectRatios, kScales, {}, "Chroma umax and vmax must be 1.0f."},
      {1.0f, five, kScales, {}, "Wrong aspect ratio size."},
      {1.0f, {1, 2, 3, 4}, five, {}, "Wrong scale size."},
      {1.0f, kAspectRatios, kScales, {1, 2, 3}, "Wrong roi size."},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Import(frame, 512, 384, c.chroma_u_max, c.aspect_ratios, c.scales, c.roi),
                StatusIs(absl::StatusCode::kInternal, c.error));
  }
  // A later Import starts over.
  ASSERT_OK(Import(frame, 512, 384, 1.0f, {}, {}, {}));
  ASSERT_OK(process_->Run());
  // With no candidate boxes, both are the whole frame with score 0.
  EXPECT_THAT(std::vector<float>(boxes_, boxes_ + 10),
              ::testing::ElementsAre(0, 0, 1, 1, 0, 0, 0, 1, 1, 0));
}

}  // namespace
}  // namespace hardware::tarnex::qtx
