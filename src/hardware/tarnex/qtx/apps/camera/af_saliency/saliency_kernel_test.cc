// The saliency kernel of the DSP, driven the way the saliency process drives it: eleven buffers,
// the embedded kernel library and the embedded accelerator graph.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/embedded_file.h"
#include "gmock/gmock.h"
#include "hardware/tarnex/qtx/dsp/dsp_context.h"
#include "hardware/tarnex/qtx/dsp/dsp_kel_interop_runner.h"
#include "hardware/tarnex/qtx/dsp/dsp_runner.h"
#include "stand_ins/tarpon/runtime/kel_control.h"
#include "tests/support/status_matchers.h"

namespace hardware::tarnex::qtx {
namespace {

// The map holds 256 x 192 = 49,152 floats, or 196,608 bytes.
constexpr int kMapWidth = 256;
constexpr int kMapHeight = 192;

// Writes exactly sizeof(T) bytes, so callers name T to fix the field's width whatever the
// argument's type. The offsets passed in must match the fields of the parameter structs in
// saliency_process.h.
template <typename T>
void Put(uint8_t* block, size_t offset, T value) {
  std::memcpy(block + offset, &value, sizeof value);
}

// The mean of the map over [x0, x1) x [y0, y1), in double precision.
double Mean(const std::vector<float>& map, int x0, int x1, int y0, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += map[y * kMapWidth + x];
  // An empty rectangle would give 0 / 0, which is NaN, so callers pass x0 < x1 and y0 < y1.
  return sum / ((x1 - x0) * (y1 - y0));
}

class SaliencyKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK_AND_ASSIGN(context_, DspContext::CreateWithDefaults(16, 0, 1, true, true));
    const EmbeddedFile& graph = *EmbeddedGraphFileToc();
    runner_ = std::make_unique<DSPKELInteropRunner>(context_.get(), *EmbeddedKernelFileToc(),
                                                    "yuv_saliency_process", graph.data, graph.size,
                                                    1, 3, false, false);
    // A constructor cannot return an error, so its status is checked before the adapter is used.
    ASSERT_OK(runner_->status());
    ASSERT_OK_AND_ASSIGN(input_view_, runner_->request_adapter()->GetDspInputBuffer(0));
    ASSERT_OK_AND_ASSIGN(output_view_, runner_->request_adapter()->GetDspOutputBuffer(0));
  }

  // A 512 x 384 frame: luma that rises to the right, chroma at its neutral value.
  void MakeFrame() {
    // An NV12 frame takes 1.5 bytes a pixel: 196,608 of luma and 98,304 of chroma. The loop then
    // overwrites only the luma; x / 2 reaches 255 at x = 511, so the ramp never wraps.
    frame_.assign(kWidth * kHeight * 3 / 2, 128);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) frame_[y * kWidth + x] = static_cast<uint8_t>(x / 2);
  }

  // Builds both parameter blocks by offset and binds all the buffers. `map_bytes` is the size
  // declared for the map, which may differ from what `map_` really holds, and `inference_command`
  // replaces the runner's own command block when it is not null.
  absl::Status Bind(uint32_t map_bytes, bool evaluate_roi,
                    HyxCapi_Buffer* inference_command = nullptr) {
    std::memset(image_params_, 0, sizeof image_params_);
    Put<uint32_t>(image_params_, 0, kWidth);
    Put<uint32_t>(image_params_, 4, kHeight);
    Put<uint32_t>(image_params_, 8, kMapWidth);
    Put<uint32_t>(image_params_, 12, kMapHeight);
    Put<uint32_t>(image_params_, 16, kWidth * kHeight);
    std::memset(postprocess_params_, 0, sizeof postprocess_params_);
    Put<uint32_t>(postprocess_params_, 0, kMapWidth);
    Put<uint32_t>(postprocess_params_, 4, kMapHeight);
    Put<uint32_t>(postprocess_params_, 8, 1);
    Put<int32_t>(postprocess_params_, 12, 3);
    // Three aspect ratios follow, at offsets 20, 24 and 28; the fourth slot, at 32, stays zero.
    Put<uint32_t>(postprocess_params_, 16, 3);
    Put<float>(postprocess_params_, 20, 1.0f);
    Put<float>(postprocess_params_, 24, 0.5f);
    Put<float>(postprocess_params_, 28, 2.0f);
    Put<uint32_t>(postprocess_params_, 36, 1);
    Put<float>(postprocess_params_, 40, 1600.0f);
    postprocess_params_[56] = evaluate_roi;
    // The region: the left half of the map.
    Put<int32_t>(postprocess_params_, 60, 0);
    Put<int32_t>(postprocess_params_, 64, 0);
    Put<int32_t>(postprocess_params_, 68, kMapWidth / 2);
    Put<int32_t>(postprocess_params_, 72, kMapHeight);
    postprocess_params_[77] = 1;
    Put<float>(postprocess_params_, 80, 1.0f);
    // Both blocks are complete before they are imported. An edit after this point would need a
    // flush, as in SaliencyProcess::UpdateBuffers.
    VORA_ASSIGN_OR_RETURN(image_buffer_, ImportHostBuffer(context_->device(), image_params_, 64));
    VORA_ASSIGN_OR_RETURN(postprocess_buffer_,
                          ImportHostBuffer(context_->device(), postprocess_params_, 128));
    // Neither -5 nor NaN is a valid result, so the tests can tell values the kernel wrote from
    // values it left alone.
    map_.assign(kMapWidth * kMapHeight, -5.0f);
    std::fill(std::begin(boxes_), std::end(boxes_), NAN);
    const uint32_t pixels = kWidth * kHeight;
    // The position in this table is the kernel's argument number, so the order must match the
    // table in SaliencyProcess::Import. Luma and chroma share one pointer: the chroma entry spans
    // the whole frame, 196,608 + 98,304 = 294,912 bytes, and the kernel skips the luma by the size
    // stored at offset 16.
    const HyxBufferDescriptor buffers[] = {
        {image_buffer_.get(), 0, 0, true},
        {static_cast<void*>(frame_.data()), pixels, 0, true},
        {static_cast<void*>(frame_.data()), pixels + pixels / 2, 0, true},
        {postprocess_buffer_.get(), 0, 0, true},
        {static_cast<void*>(map_.data()), map_bytes, 1, true},
        {static_cast<void*>(boxes_), 44, 1, true},
        {inference_command != nullptr ? inference_command : runner_->inference_command_buffer(), 0,
         0, true},
        {input_view_, 0, 0, true},
        {output_view_, 0, 0, true},
        {runner_->acquire_command_buffer(), 0, 0, true},
        {runner_->release_command_buffer(), 0, 0, true},
    };
    return runner_->SetBuffers(buffers, 11);
  }

  static constexpr uint32_t kWidth = 512;
  static constexpr uint32_t kHeight = 384;
  // Declared before the runner so that it is destroyed after it.
  std::unique_ptr<DspContext> context_;
  std::unique_ptr<DSPKELInteropRunner> runner_;
  HyxCapi_Buffer* input_view_ = nullptr;
  HyxCapi_Buffer* output_view_ = nullptr;
  alignas(64) uint8_t image_params_[64];
  alignas(64) uint8_t postprocess_params_[128];
  // Declared after the blocks they import, so the handles are released first.
  ScopedHyxObject<HyxCapi_Buffer> image_buffer_;
  ScopedHyxObject<HyxCapi_Buffer> postprocess_buffer_;
  std::vector<uint8_t> frame_;
  std::vector<float> map_;
  // Two boxes of five floats each (x, y, width, height, score), the first four as fractions of the
  // map, then the region's score at index 10: 11 floats, 44 bytes.
  float boxes_[11];
};

TEST_F(SaliencyKernelTest, WritesTheMapAndBoxesThatTheMapHolds) {
  MakeFrame();
  ASSERT_OK(Bind(kMapWidth * kMapHeight * 4, true));
  ASSERT_OK(runner_->Run());
  // A leftover -5 fails this range, so it also shows that the whole map was written.
  EXPECT_THAT(map_, ::testing::Each(::testing::AllOf(::testing::Ge(0.0f), ::testing::Le(1.0f))));
  const auto [low, high] = std::minmax_element(map_.begin(), map_.end());
  EXPECT_GT(*high - *low, 0.05f) << "The network saw no structure in the frame";
  // The host's timed wakelock stays for its delay; the kernel gave its own back.
  EXPECT_EQ(stand_in::control::HeldRuntimeWakeLocks(), 1);

  // Each box's score is the mean of the map over it, and the second keeps out of the first's
  // zone.
  for (const float* box : {boxes_, boxes_ + 5}) {
    // Fractions become map pixels: x = 0.25 gives 64, and a width of 0.5 adds 128, so x1 = 192.
    // Rounding matters because a product such as 63.99999 would otherwise be cut to 63.
    const int x0 = static_cast<int>(std::lround(box[0] * kMapWidth));
    const int y0 = static_cast<int>(std::lround(box[1] * kMapHeight));
    const int x1 = x0 + static_cast<int>(std::lround(box[2] * kMapWidth));
    const int y1 = y0 + static_cast<int>(std::lround(box[3] * kMapHeight));
    // Stops the test before Mean divides by an empty area.
    ASSERT_LT(x0, x1);
    ASSERT_LT(y0, y1);
    EXPECT_NEAR(box[4], Mean(map_, x0, x1, y0, y1), 1e-4);
  }
  EXPECT_GT(boxes_[4], 0.0f);
  EXPECT_GE(boxes_[4], boxes_[9]);
  EXPECT_NEAR(boxes_[10], Mean(map_, 0, kMapWidth / 2, 0, kMapHeight), 1e-4);
}

TEST_F(SaliencyKernelTest, TheRegionIsScoredOnlyWhenAsked) {
  MakeFrame();
  ASSERT_OK(Bind(kMapWidth * kMapHeight * 4, false));
  ASSERT_OK(runner_->Run());
  // Bind left NaN here, which equals nothing, so this passes only if the kernel stored the 0
  // itself.
  EXPECT_EQ(boxes_[10], 0.0f);
}

TEST_F(SaliencyKernelTest, AMapTooSmallFailsTheRunAndTheWakelockIsGivenBack) {
  MakeFrame();
  // One float short: 196,604 bytes instead of 196,608. The checks below expect the run to fail
  // with the map and the first box still holding Bind's fill values.
  ASSERT_OK(Bind(kMapWidth * kMapHeight * 4 - 4, true));
  EXPECT_FALSE(runner_->Run().ok());
  EXPECT_THAT(map_, ::testing::Each(-5.0f));
  EXPECT_TRUE(std::isnan(boxes_[0]));
  // Only the host's timed wakelock is held.
  EXPECT_EQ(stand_in::control::HeldRuntimeWakeLocks(), 1);
}

TEST_F(SaliencyKernelTest, ACorruptCommandFailsTheRunAndTheWakelockIsStillGivenBack) {
  MakeFrame();
  // The inference command's address and size, with its last byte cut off.
  alignas(64) uint8_t block[64] = {};
  ASSERT_OK(runner_->request_adapter()->GetInferenceRequestBuffer().status());
  ASSERT_OK_AND_ASSIGN(const hyx::adapters::PackedCommandAddress command,
                       runner_->request_adapter()->GetInferenceRequestBuffer());
  Put<uint64_t>(block, 0, command.device_virtual_address);
  Put<uint32_t>(block, 8, command.size_bytes - 1);
  // `block` is declared earlier, so its memory outlives this handle.
  ASSERT_OK_AND_ASSIGN(ScopedHyxObject<HyxCapi_Buffer> corrupt,
                       ImportHostBuffer(context_->device(), block, sizeof block));
  ASSERT_OK(Bind(kMapWidth * kMapHeight * 4, true, corrupt.get()));
  // Read after Bind, so that the difference below covers only what Run acquires.
  const int acquisitions = stand_in::control::RuntimeWakeLockAcquisitions();
  EXPECT_FALSE(runner_->Run().ok());
  // The kernel acquired its wakelock and gave it back; the host's stays for its delay.
  EXPECT_GE(stand_in::control::RuntimeWakeLockAcquisitions(), acquisitions + 1);
  EXPECT_EQ(stand_in::control::HeldRuntimeWakeLocks(), 1);
  EXPECT_THAT(map_, ::testing::Each(-5.0f));
}

}  // namespace
}  // namespace hardware::tarnex::qtx
