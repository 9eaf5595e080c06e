/*
 * Checks PreprocessYuv against separate calls of Resample, against known constant frames and on
 * its failure paths. Random but seeded frames make each run repeatable, and the unthreaded task
 * system gives the trace sections a fixed name to look for. One test reads those sections to see
 * which resampling routines each plane went through, so it depends on the names and the nesting of
 * the trace sections and not only on pixel values.
 */
#include "vora/af/saliency/preprocessing.h"

#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nda/array.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/trace_capture.h"
#include "vora/image/sample_allocator.h"
#include "vora/image_proc/resample.h"

namespace vora::af {
namespace {

using Input = nda::array<float, nda::aligned_allocator<float, 64>>;

// An NV12 frame takes 1.5 bytes per pixel: 100 x 60 gives 6000 luma bytes and 3000 chroma bytes.
// The size is computed in size_t, as the product of large sides may not fit an int.
std::vector<uint8_t> Frame(int width, int height, uint32_t seed) {
  std::vector<uint8_t> frame(size_t(width) * height * 3 / 2);
  std::mt19937 random(seed);
  for (uint8_t& s : frame) s = static_cast<uint8_t>(random());
  return frame;
}

Context Unthreaded() { return Context(GetUnthreadedTaskSystem()); }

TEST(PreprocessYuvTest, InterleavesBothResampledPlanesAsScaledFloats) {
  for (const auto& [w, h] :
       std::vector<std::pair<int, int>>{{512, 384}, {640, 480}, {256, 192}, {100, 60}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::vector<uint8_t> frame = Frame(w, h, 1);
    const YuvImageView view(w, h, frame.data(), YuvFormat::kNv12);
    // A padded destination: its gaps must stay as they were.
    Input input(nda::shape{{0, 256, 4}, {0, 192, 256 * 4 + 8}, 3});
    // Marks pixels and gaps alike with a value that scaled samples, which lie in 0..1, cannot
    // take.
    for (nda::index_t i = 0; i < input.shape().flat_size(); ++i) input.base()[i] = -7.0f;
    ASSERT_TRUE(PreprocessYuv(view, input.ref(), Unthreaded()));

    // The reference planes come from Resample with a default last argument, so this also pins that
    // PreprocessYuv's {-1, -1} gives the same samples.
    ImageArray luma(256, 192, 1), chroma(256, 192, 2);
    ASSERT_TRUE(Resample(nda::array_ref<const uint8_t>(frame.data(), w, h, 1), nullptr, luma.ref(),
                         Unthreaded(), {}));
    ASSERT_TRUE(Resample(view.chroma(), nullptr, chroma.ref(), Unthreaded(), {}));
    for (int y = 0; y < 192; ++y) {
      for (int x = 0; x < 256; ++x) {
        // Exact equality holds only if the code multiplies by the same rounded 1/255; a division
        // by 255 could differ in the last bit.
        ASSERT_EQ(input(x, y, 0), static_cast<float>(luma(x, y)) * (1.0f / 255.0f));
        ASSERT_EQ(input(x, y, 1), static_cast<float>(chroma(x, y, 0)) * (1.0f / 255.0f));
        ASSERT_EQ(input(x, y, 2), static_cast<float>(chroma(x, y, 1)) * (1.0f / 255.0f));
        // Pixels are 4 floats apart but hold 3, so the float after V is a gap. The last pixel is
        // left out because its gap would lie past the end of the array.
        if (x < 255 || y < 191) {
          ASSERT_EQ(*(&input(x, y, 2) + 1), -7.0f);
        }
      }
    }
  }
}

TEST(PreprocessYuvTest, ScalesExactly) {
  std::vector<uint8_t> frame(512 * 384 * 3 / 2);
  // Full luma and neutral chroma: a constant plane stays constant under resampling, so any pixel
  // may stand for the whole image.
  std::fill(frame.begin(), frame.begin() + 512 * 384, 255);
  std::fill(frame.begin() + 512 * 384, frame.end(), 128);
  Input input(256, 192, 3);
  ASSERT_TRUE(PreprocessYuv(YuvImageView(512, 384, frame.data(), YuvFormat::kNv12), input.ref(),
                            Unthreaded()));
  // 255 times the rounded 1/255 must come out as exactly 1, the top of the network's input range.
  EXPECT_EQ(input(17, 5, 0), 1.0f);
  EXPECT_NEAR(input(17, 5, 1), 0.50196f, 1e-5f);
  EXPECT_EQ(input(17, 5, 2), 128.0f * (1.0f / 255.0f));
}

TEST(PreprocessYuvTest, SpreadsTheOneChromaPixelOfATwoPixelFrame) {
  // Its chroma plane has a single column, whose view has a column stride of 1 against the
  // destination's 2.
  uint8_t frame[6] = {10, 20, 30, 40, 100, 200};
  Input input(256, 192, 3);
  ASSERT_TRUE(
      PreprocessYuv(YuvImageView(2, 2, frame, YuvFormat::kNv12), input.ref(), Unthreaded()));
  // Steps of 51 reach both edge columns, 0 and 255, where a wrong stride or a read beside the
  // single chroma pixel would show.
  for (int y = 0; y < 192; y += 37) {
    for (int x = 0; x < 256; x += 51) {
      EXPECT_EQ(input(x, y, 1), 100.0f * (1.0f / 255.0f));
      EXPECT_EQ(input(x, y, 2), 200.0f * (1.0f / 255.0f));
    }
  }
}

// Which road each plane took, from the trace sections that one call opened.
std::vector<std::string> Roads(const std::vector<std::string>& sections) {
  std::vector<std::string> roads;
  for (const std::string& section : sections) {
    const std::string prefix = "PreprocessYuv() > Resample";
    // A section that is exactly the prefix marks the start of one Resample call, hence a new road.
    // PreprocessYuv resamples luma first, so road 0 is luma and road 1 is chroma.
    if (section == prefix) {
      roads.emplace_back();
      continue;
    }
    // Sections outside a Resample call are skipped; the 3 added to the prefix below is the length
    // of " > ".
    if (section.rfind(prefix + " > ", 0) != 0 || roads.empty()) continue;
    const std::string inner = section.substr(prefix.size() + 3);
    std::string& road = roads.back();
    for (const char* marker : {"vora::BilinearUpsampleU8Halide", "vora::BoxDownsample2xU8Halide",
                               "vora::BoxDownsample4xU8Halide", "vora::BoxDownsample8xU8Halide",
                               "vora::BoxDownsample16xU8Halide", "vora::TransposeU8Halide",
                               "vora::TransposeU16Halide", "UnthreadedTaskSystem::RunTasks"}) {
      const std::string name(marker);
      // Matches the innermost section by its ending, however deep it is nested, and names each
      // routine once per road in order of first use. An outer RunTasks section followed by a
      // nested vora::TransposeU8Halide thus gives "UnthreadedTaskSystem::RunTasks
      // vora::TransposeU8Halide".
      if (inner.size() >= name.size() &&
          inner.compare(inner.size() - name.size(), name.size(), name) == 0 &&
          road.find(name) == std::string::npos) {
        road += (road.empty() ? "" : " ") + name;
      }
    }
  }
  return roads;
}

TEST(PreprocessYuvTest, TakesTheRightRoadForEachPlane) {
  const std::string bilinear = "vora::BilinearUpsampleU8Halide";
  const std::string copy = "UnthreadedTaskSystem::RunTasks";
  const std::string luma_filter = "UnthreadedTaskSystem::RunTasks vora::TransposeU8Halide";
  const std::string chroma_filter = "UnthreadedTaskSystem::RunTasks vora::TransposeU16Halide";
  struct Case {
    int width, height;
    std::string luma, chroma;
  };
  // Chroma has half the frame's width and height, so the two planes often take different roads. At
  // 512 x 384 luma is halved while chroma, already 256 x 192, is copied; at 8192 x 6144 luma
  // shrinks 32 times, by 16 and then by 2, and chroma 16 times in one step.
  const Case cases[] = {
      {2, 2, bilinear, bilinear},
      {160, 120, bilinear, bilinear},
      {256, 192, copy, bilinear},
      {320, 240, luma_filter, bilinear},
      {512, 384, "vora::BoxDownsample2xU8Halide", copy},
      {640, 360, luma_filter, chroma_filter},
      {2048, 1536, "vora::BoxDownsample8xU8Halide", "vora::BoxDownsample4xU8Halide"},
      {8192, 6144, "vora::BoxDownsample16xU8Halide vora::BoxDownsample2xU8Halide",
       "vora::BoxDownsample16xU8Halide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> frame = Frame(c.width, c.height, 2);
    Input input(256, 192, 3);
    const stand_in::control::TraceCapture trace;
    ASSERT_TRUE(PreprocessYuv(YuvImageView(c.width, c.height, frame.data(), YuvFormat::kNv12),
                              input.ref(), Unthreaded()));
    // ElementsAre also fixes the count: exactly two Resample calls, luma before chroma.
    EXPECT_THAT(Roads(trace.Sections()), testing::ElementsAre(c.luma, c.chroma));
  }
}

TEST(PreprocessYuvTest, FailsWithoutTouchingTheDestinationForAnEmptyFrame) {
  Input input(256, 192, 3);
  for (nda::index_t i = 0; i < input.shape().flat_size(); ++i) input.base()[i] = 3.0f;
  const stand_in::control::LogCapture log;
  EXPECT_FALSE(
      PreprocessYuv(YuvImageView(0, 0, nullptr, YuvFormat::kNv12), input.ref(), Unthreaded()));
  EXPECT_TRUE(log.Contains("Failed to downsample the luma plane."));
  // The missing chroma message shows that the call stopped at the luma plane.
  EXPECT_FALSE(log.Contains("Failed to downsample the chroma plane."));
  for (nda::index_t i = 0; i < input.shape().flat_size(); ++i) ASSERT_EQ(input.base()[i], 3.0f);
}

// Each case breaks one precondition and keeps the other, so the expected text can come only from
// the intended check: NV12 with four channels first, then three channels with another format
// value.
TEST(PreprocessYuvDeathTest, RequiresThreeChannels) {
  std::vector<uint8_t> frame = Frame(64, 48, 3);
  Input four(256, 192, 4);
  EXPECT_DEATH(
      PreprocessYuv(YuvImageView(64, 48, frame.data(), YuvFormat::kNv12), four.ref(), Unthreaded()),
      "dst.channels\\(\\) == kChannels \\(4 vs. 3\\)");
  Input three(256, 192, 3);
  EXPECT_DEATH(PreprocessYuv(YuvImageView(64, 48, frame.data(), static_cast<YuvFormat>(2)),
                             three.ref(), Unthreaded()),
               "src.yuv_format\\(\\) == YuvFormat::kNv12");
}

}  // namespace
}  // namespace vora::af
