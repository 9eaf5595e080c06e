#include "hardware/tarnex/qtx/apps/camera/af_saliency/saliency_process.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/embedded_file.h"
#include "gmock/gmock.h"
#include "hardware/tarnex/qtx/dsp/dsp_runner.h"
#include "stand_ins/hyx/control.h"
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
  // The region is the whole map, so that its score does not hang on where the network looks.
  ASSERT_OK(Import(large, 512, 384, 1.0f, kAspectRatios, kScales, {0, 0, kMapWidth, kMapHeight}));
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

// Bytes written out by hand, then `zeros` zero bytes.
std::string Bytes(std::initializer_list<int> bytes, size_t zeros = 0) {
  std::string result;
  for (int byte : bytes) result.push_back(static_cast<char>(byte));
  return result + std::string(zeros, '\0');
}

// What the kernel was given, as the DSP saw it: the recording kernel runs in its place.
std::vector<std::string> RunRecorded(SaliencyProcess& process) {
  const stand_in::control::RecordingInPlaceOf recording("yuv_saliency_process");
  stand_in::control::TakeKernelRuns();
  if (const absl::Status status = process.Run(); !status.ok()) {
    ADD_FAILURE() << status;
    return {};
  }
  std::vector<stand_in::control::KernelRun> runs = stand_in::control::TakeKernelRuns();
  if (runs.size() != 1) {
    ADD_FAILURE() << runs.size() << " runs";
    return {};
  }
  return std::move(runs[0].buffers);
}

TEST_F(SaliencyProcessTest, TheKernelFindsItsBuffersAndBlocksAsLaidOut) {
  std::vector<uint8_t> frame(8 * 4 * 3 / 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(7 + 3 * i);
  ASSERT_OK(process_->Import(8, 4, 32, frame.data(), frame.data(), kMapWidth, kMapHeight,
                             map_.data(), 1.0f, 1.0f, -3, kAspectRatios, kScales, boxes_, true,
                             {-5, 20, 128, 96}, false, true, 1.5f));
  std::vector<std::string> seen = RunRecorded(*process_);
  ASSERT_EQ(seen.size(), 11u);
  const std::string frame_bytes(frame.begin(), frame.end());
  // The packed commands: the inference block is 64 bytes, of which 12 are used; the wakelock
  // blocks are 12 bytes each, each a device address (u64) and a size (u32) of a command.
  ASSERT_EQ(seen[6].size(), 64u);
  EXPECT_EQ(seen[6].substr(12), std::string(52, '\0'));
  EXPECT_EQ(seen[9].size(), 12u);
  EXPECT_EQ(seen[10].size(), 12u);
  for (const std::string& block : {seen[6].substr(0, 12), seen[9], seen[10]}) {
    uint64_t address;
    uint32_t size;
    std::memcpy(&address, block.data(), sizeof address);
    std::memcpy(&size, block.data() + 8, sizeof size);
    EXPECT_NE(address, 0u);
    EXPECT_GT(size, 0u);
  }
  EXPECT_NE(seen[9], seen[10]);
  const std::string image_block = Bytes(
      {
          8,    0, 0, 0,  // image width
          4,    0, 0, 0,  // image height
          0,    1, 0, 0,  // map width
          0xc0, 0, 0, 0,  // map height
          32,   0, 0, 0,  // luma size
      },
      44);
  const std::string postprocess_block = Bytes(
      {
          0,    1,    0,    0,     // map width
          0xc0, 0,    0,    0,     // map height
          1,    0,    0,    0,     // always 1
          0xfd, 0xff, 0xff, 0xff,  // stride -3
          3,    0,    0,    0,     // three aspect ratios
          0,    0,    0x80, 0x3f,  // 1.0
          0,    0,    0,    0x3f,  // 0.5
          0,    0,    0,    0x40,  // 2.0
          0,    0,    0,    0,     // unused
          1,    0,    0,    0,     // one scale
          0,    0,    0xc8, 0x44,  // 1600.0
          0,    0,    0,    0,     // unused
          0,    0,    0,    0,     // unused
          0,    0,    0,    0,     // unused
          1,    0,    0,    0,     // evaluate the region, padding
          0xfb, 0xff, 0xff, 0xff,  // region x -5
          20,   0,    0,    0,     // region y
          128,  0,    0,    0,     // region width
          96,   0,    0,    0,     // region height
          0,    1,    0,    0,     // the two flags, padding
          0,    0,    0xc0, 0x3f,  // banned zone expansion 1.5
      },
      44);
  EXPECT_EQ(seen[0], image_block);
  EXPECT_EQ(seen[1], frame_bytes.substr(0, 32));  // luma: width x height
  EXPECT_EQ(seen[2], frame_bytes);                // chroma: luma size + width x height / 2
  EXPECT_EQ(seen[3], postprocess_block);
  EXPECT_EQ(seen[4].size(), 256u * 192 * 4);
  EXPECT_EQ(std::memcmp(seen[4].data(), map_.data(), seen[4].size()), 0);
  EXPECT_EQ(seen[5], std::string(44, '\0'));      // the caller's box record, untouched so far
  EXPECT_EQ(seen[7].size(), 256u * 192 * 3 * 4);  // the accelerator's input
  EXPECT_EQ(seen[8].size(), 256u * 192 * 4);      // and its output

  // The next frame is larger and has no region: both blocks follow, and the region stays behind.
  std::vector<uint8_t> larger(16 * 8 * 3 / 2, 0x5a);
  ASSERT_OK_AND_ASSIGN(ScopedHyxObject<HyxCapi_Buffer> buffer,
                       ImportHostBuffer(context_->device(), larger.data(), larger.size()));
  ASSERT_OK(process_->UpdateBuffers(16, 8, kMapWidth, kMapHeight, 128, false, {}, buffer.get(),
                                    buffer.get(), buffer.get()));
  seen = RunRecorded(*process_);
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_EQ(seen[0], Bytes({16, 0, 0, 0, 8, 0, 0, 0, 0, 1, 0, 0, 0xc0, 0, 0, 0, 128, 0, 0, 0}, 44));
  std::string unscored = postprocess_block;
  unscored[56] = 0;
  EXPECT_EQ(seen[3], unscored);
  const std::string larger_bytes(larger.begin(), larger.end());
  EXPECT_EQ(seen[1], larger_bytes);
  EXPECT_EQ(seen[2], larger_bytes);
  EXPECT_EQ(seen[4], larger_bytes);
}

}  // namespace
}  // namespace hardware::tarnex::qtx
