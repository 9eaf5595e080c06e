// Frames on the DSP road, given only by descriptor so that no other runner can serve them: the
// DSP and the default road agree on the same frame, and a descriptor's number never brings back a
// buffer imported for an earlier frame or file.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/monitor/monitor.h"
#include "vora/af/saliency/c_api.h"
#include "vora/af/saliency/saliency_api.pb.h"
#include "vora/af/saliency/testing/disc_scene.h"
#include "vora/af/saliency/testing/memory_file.h"

namespace {

using ::stand_in::control::CallLog;
using ::vora::af::testing::Disc;
using ::vora::af::testing::DiscScene;
using ::vora::af::testing::MemoryFile;
using ::vora::af::testing::ReadFloats;

constexpr int kMapWidth = 256;
constexpr int kMapHeight = 192;
constexpr int kMapPixels = kMapWidth * kMapHeight;
constexpr size_t kMapBytes = kMapPixels * sizeof(float);

// A bright disc centred at (cx, cy).
std::vector<uint8_t> Scene(int width, int height, float cx, float cy) {
  return DiscScene(width, height, {Disc{cx, cy, 0.12f, 210}});
}

void Rewrite(int fd, const std::vector<uint8_t>& bytes) {
  if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
}

struct Result {
  std::vector<float> map;
  saliency_api::SaliencyOutput output;
};

Result Serve(SaliencyHandle runner, saliency_api::SaliencyInput input) {
  input.mutable_output_parameters()->set_width(kMapWidth);
  input.mutable_output_parameters()->set_height(kMapHeight);
  const std::string request = input.SerializeAsString();
  SaliencyBuffer reply = {nullptr, 0};
  Result result;
  if (RunSaliency(runner, request.data(), static_cast<int>(request.size()), &reply)) {
    ADD_FAILURE() << "the frame failed";
    return result;
  }
  EXPECT_TRUE(result.output.ParseFromArray(reply.data, reply.size));
  std::free(reply.data);
  return result;
}

// Hands the frame in `frame_fd` to `runner` by descriptor and proves, by `calls`, that the DSP
// served it.
Result RunByDescriptor(const CallLog& calls, SaliencyHandle runner, int frame_fd, int width,
                       int height) {
  const std::vector<float> unwritten(kMapPixels, -1.0f);
  const int map_fd = MemoryFile(unwritten.data(), kMapBytes);
  saliency_api::SaliencyInput input;
  input.set_image_width(width);
  input.set_image_height(height);
  input.set_yuv_size(width * height * 3 / 2);
  input.set_yuv_fd(frame_fd);
  input.mutable_output_parameters()->set_fd(map_fd);
  const int runs = calls.Count("HyxCapi_RunSync");
  Result result = Serve(runner, input);
  EXPECT_EQ(calls.Count("HyxCapi_RunSync"), runs + 1);
  result.map = ReadFloats(map_fd, kMapPixels);
  close(map_fd);
  return result;
}

Result RunByAddress(SaliencyHandle runner, std::vector<uint8_t>& frame, int width, int height) {
  Result result;
  std::vector<float> map(kMapPixels, -1.0f);
  saliency_api::SaliencyInput input;
  input.set_image_width(width);
  input.set_image_height(height);
  input.set_yuv_size(static_cast<int32_t>(frame.size()));
  input.set_yuv_address(reinterpret_cast<uintptr_t>(frame.data()));
  input.mutable_output_parameters()->set_address(reinterpret_cast<uintptr_t>(map.data()));
  result = Serve(runner, input);
  result.map = std::move(map);
  return result;
}

// The default road's answer for a frame, as a reference.
Result OnTheDefaultRoad(std::vector<uint8_t> frame, int width, int height) {
  SaliencyHandle runner = InitializeSaliency(SaliencyOptions{false, 0});
  if (runner == nullptr) std::abort();
  Result result = RunByAddress(runner, frame, width, height);
  DestroySaliency(runner);
  return result;
}

struct Differences {
  float map_max = 1e9f, map_mean = 1e9f;
  float best_box = 1e9f;   // The largest difference of an edge of the most salient box.
  float next_overlap = 0;  // Intersection over union of the next boxes.
  float score_max = 1e9f;
};

float Overlap(const saliency_api::BoundingBox& a, const saliency_api::BoundingBox& b) {
  const float w = std::min(a.x() + a.width(), b.x() + b.width()) - std::max(a.x(), b.x());
  const float h = std::min(a.y() + a.height(), b.y() + b.height()) - std::max(a.y(), b.y());
  const float both = std::max(w, 0.0f) * std::max(h, 0.0f);
  return both / (a.width() * a.height() + b.width() * b.height() - both);
}

Differences Compare(const Result& a, const Result& b) {
  Differences d;
  if (a.map.size() != kMapPixels || b.map.size() != kMapPixels) return d;
  if (a.output.detections_size() < 2 || b.output.detections_size() < 2) return d;
  double sum = 0;
  d.map_max = 0;
  for (int i = 0; i < kMapPixels; ++i) {
    const float e = std::fabs(a.map[i] - b.map[i]);
    d.map_max = std::max(d.map_max, e);
    sum += e;
  }
  d.map_mean = static_cast<float>(sum / kMapPixels);
  const saliency_api::BoundingBox &s = a.output.detections(0).bounding_box(),
                                  &t = b.output.detections(0).bounding_box();
  d.best_box = 0;
  for (float e : {s.x() - t.x(), s.y() - t.y(), s.width() - t.width(), s.height() - t.height()})
    d.best_box = std::max(d.best_box, std::fabs(e));
  d.next_overlap =
      Overlap(a.output.detections(1).bounding_box(), b.output.detections(1).bounding_box());
  d.score_max = 0;
  for (int i = 0; i < 2; ++i) {
    d.score_max = std::max(
        d.score_max, std::fabs(a.output.detections(i).score() - b.output.detections(i).score()));
  }
  std::printf("map max %.6f mean %.6f, best box %.6f, next boxes overlap %.3f, scores %.6f\n",
              d.map_max, d.map_mean, d.best_box, d.next_overlap, d.score_max);
  return d;
}

// The mean of `map` over `box`, which is how the box search scores a candidate.
float MeanIn(const std::vector<float>& map, const saliency_api::BoundingBox& box) {
  const int x0 = static_cast<int>(std::lround(box.x() * kMapWidth));
  const int y0 = static_cast<int>(std::lround(box.y() * kMapHeight));
  const int x1 = static_cast<int>(std::lround((box.x() + box.width()) * kMapWidth));
  const int y1 = static_cast<int>(std::lround((box.y() + box.height()) * kMapHeight));
  if (map.size() != kMapPixels || x1 <= x0 || y1 <= y0) return -1.0f;
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += map[y * kMapWidth + x];
  }
  return static_cast<float>(sum / ((x1 - x0) * (y1 - y0)));
}

// Whether the most salient box holds the point (cx, cy), in fractions of the frame.
bool BestBoxHolds(const Result& result, float cx, float cy) {
  if (result.output.detections_size() < 1) return false;
  const saliency_api::BoundingBox& box = result.output.detections(0).bounding_box();
  return box.x() <= cx && cx <= box.x() + box.width() && box.y() <= cy &&
         cy <= box.y() + box.height();
}

class DspRoadFrames : public testing::Test {
 protected:
  void SetUp() override {
    dsp_ = InitializeSaliency(SaliencyOptions{true, 5});
    ASSERT_NE(dsp_, nullptr);
  }
  void TearDown() override { DestroySaliency(dsp_); }

  Result OnTheDsp(int frame_fd, int width, int height) {
    return RunByDescriptor(calls_, dsp_, frame_fd, width, height);
  }

  const CallLog calls_;
  SaliencyHandle dsp_ = nullptr;
};

struct Tolerance {
  int width, height;
  float map_max, map_mean, best_box, next_overlap, score_max;
  // How much less salient one road's most salient box may be on the other road's map.
  float best_box_saliency;
};

TEST(DspRoad, AgreesWithTheDefaultRoad) {
  // 512 x 384 halves exactly into the network's input, and the roads agree to rounding. 1920 x
  // 1080 is resampled by each road in its own way: a few map pixels on the discs' rims differ, and
  // the boxes stand on plateaus of equal windows (a candidate taller than a disc holds all of it
  // at several places), among which rounding picks: each may slide by a step of the box search (3
  // map pixels), but the most salient box must be as salient on the other road's map. A runner of
  // each size, as the DSP fits its box search to its first frame.
  const CallLog calls;
  for (const Tolerance& size :
       {Tolerance{512, 384, 1e-4f, 1e-5f, 1e-4f, 0.999f, 1e-4f, 1e-4f},
        Tolerance{1920, 1080, 0.2f, 0.002f, 3.5f / 192, 0.5f, 0.01f, 0.002f}}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    // Two discs, so that both boxes stand on something rather than on a flat, empty map.
    std::vector<uint8_t> frame = DiscScene(
        size.width, size.height, {Disc{0.7f, 0.35f, 0.12f, 210}, Disc{0.2f, 0.7f, 0.1f, 180}});
    const int fd = MemoryFile(frame.data(), frame.size());
    SaliencyHandle runner = InitializeSaliency(SaliencyOptions{true, 5});
    ASSERT_NE(runner, nullptr);
    const Result dsp = RunByDescriptor(calls, runner, fd, size.width, size.height);
    DestroySaliency(runner);
    close(fd);
    const Result reference = OnTheDefaultRoad(frame, size.width, size.height);
    ASSERT_EQ(dsp.output.detections_size(), 2);
    EXPECT_TRUE(BestBoxHolds(dsp, 0.7f, 0.35f));
    const Differences d = Compare(dsp, reference);
    EXPECT_LE(d.map_max, size.map_max);
    EXPECT_LE(d.map_mean, size.map_mean);
    EXPECT_LE(d.best_box, size.best_box);
    EXPECT_GE(d.next_overlap, size.next_overlap);
    EXPECT_LE(d.score_max, size.score_max);
    EXPECT_NEAR(MeanIn(reference.map, dsp.output.detections(0).bounding_box()),
                reference.output.detections(0).score(), size.best_box_saliency);
  }
}

// Counts the imports of descriptor `fd` recorded in `calls`.
int ImportsOf(const CallLog& calls, int fd) {
  const std::string prefix = std::to_string(fd) + " ";
  int count = 0;
  for (const std::string& detail : calls.Details("HyxCapi_ImportBufferFromFd"))
    count += detail.rfind(prefix, 0) == 0;
  return count;
}

TEST_F(DspRoadFrames, SeeADescriptorRewrittenBetweenFramesWithoutImportingItAgain) {
  std::vector<uint8_t> first = Scene(512, 384, 0.25f, 0.3f);
  std::vector<uint8_t> second = Scene(512, 384, 0.75f, 0.7f);
  const int fd = MemoryFile(first.data(), first.size());
  const Result before = OnTheDsp(fd, 512, 384);
  Rewrite(fd, second);
  const Result after = OnTheDsp(fd, 512, 384);
  EXPECT_EQ(ImportsOf(calls_, fd), 1);
  close(fd);
  EXPECT_TRUE(BestBoxHolds(before, 0.25f, 0.3f));
  EXPECT_TRUE(BestBoxHolds(after, 0.75f, 0.7f));
  EXPECT_LE(Compare(after, OnTheDefaultRoad(second, 512, 384)).map_max, 1e-4f);
}

TEST_F(DspRoadFrames, NeverServeAnotherFileUnderAReusedNumber) {
  std::vector<uint8_t> first = Scene(512, 384, 0.25f, 0.3f);
  std::vector<uint8_t> second = Scene(512, 384, 0.75f, 0.7f);
  const int fd = MemoryFile(first.data(), first.size());
  const Result before = OnTheDsp(fd, 512, 384);
  // Closes the first file and gives its number to the second.
  const int other = MemoryFile(second.data(), second.size());
  ASSERT_EQ(dup2(other, fd), fd);
  close(other);
  const Result after = OnTheDsp(fd, 512, 384);
  close(fd);
  EXPECT_TRUE(BestBoxHolds(before, 0.25f, 0.3f));
  EXPECT_TRUE(BestBoxHolds(after, 0.75f, 0.7f));
  EXPECT_LE(Compare(after, OnTheDefaultRoad(second, 512, 384)).map_max, 1e-4f);
}

TEST_F(DspRoadFrames, ServeEachOfTwentyFiveRotatingDescriptorsItsOwnFrame) {
  constexpr int kFiles = 25;
  std::vector<int> files;
  std::vector<std::pair<float, float>> centres;
  for (int i = 0; i < kFiles; ++i) {
    const int column = i % 5, row = i / 5;
    centres.emplace_back(0.2f + 0.15f * column, 0.2f + 0.15f * row);
    const std::vector<uint8_t> frame = Scene(512, 384, centres[i].first, centres[i].second);
    files.push_back(MemoryFile(frame.data(), frame.size()));
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", file " << i);
      const Result result = OnTheDsp(files[i], 512, 384);
      EXPECT_TRUE(BestBoxHolds(result, centres[i].first, centres[i].second));
    }
  }
  for (int fd : files) close(fd);
}

TEST_F(DspRoadFrames, FollowAChangeOfFrameSize) {
  std::vector<uint8_t> small = Scene(512, 384, 0.25f, 0.3f);
  std::vector<uint8_t> large = Scene(1920, 1080, 0.75f, 0.7f);
  const int small_fd = MemoryFile(small.data(), small.size());
  const int large_fd = MemoryFile(large.data(), large.size());
  const Result small_reference = OnTheDefaultRoad(small, 512, 384);
  const Result large_reference = OnTheDefaultRoad(large, 1920, 1080);
  for (int fd : {small_fd, large_fd, small_fd}) {
    const bool is_small = fd == small_fd;
    SCOPED_TRACE(is_small ? "512 x 384" : "1920 x 1080");
    const Result result = OnTheDsp(fd, is_small ? 512 : 1920, is_small ? 384 : 1080);
    // The box search keeps the parameters fitted to the first frame, so only the map and the
    // place of the most salient box are compared at the larger size.
    const Differences d = Compare(result, is_small ? small_reference : large_reference);
    EXPECT_LE(d.map_max, is_small ? 1e-4f : 0.2f);
    EXPECT_LE(d.map_mean, is_small ? 1e-5f : 0.002f);
    if (is_small) {
      EXPECT_LE(d.best_box, 1e-4f);
    }
    EXPECT_TRUE(is_small ? BestBoxHolds(result, 0.25f, 0.3f) : BestBoxHolds(result, 0.75f, 0.7f));
  }
  close(small_fd);
  close(large_fd);
}

TEST_F(DspRoadFrames, SeeHostFramesFreedAfterEachFrame) {
  // Each frame lives in memory of its own that is freed once it has run, and the next one
  // usually takes the same address; the map goes by descriptor, which only the DSP serves. More
  // frames than the pool holds imports.
  for (int i = 0; i < 25; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    const float cx = 0.2f + 0.12f * (i % 6), cy = i % 2 == 0 ? 0.3f : 0.7f;
    const std::vector<uint8_t> scene = Scene(512, 384, cx, cy);
    auto frame = std::make_unique<uint8_t[]>(scene.size());
    std::copy(scene.begin(), scene.end(), frame.get());
    const std::vector<float> unwritten(kMapPixels, -1.0f);
    const int map_fd = MemoryFile(unwritten.data(), kMapBytes);
    saliency_api::SaliencyInput input;
    input.set_image_width(512);
    input.set_image_height(384);
    input.set_yuv_size(static_cast<int32_t>(scene.size()));
    input.set_yuv_address(reinterpret_cast<uintptr_t>(frame.get()));
    input.mutable_output_parameters()->set_fd(map_fd);
    const int imports = calls_.Count("HyxCapi_ImportBufferFromHostAddress");
    const int runs = calls_.Count("HyxCapi_RunSync");
    const Result result = Serve(dsp_, input);
    frame.reset();
    close(map_fd);
    EXPECT_EQ(calls_.Count("HyxCapi_RunSync"), runs + 1);
    EXPECT_GE(calls_.Count("HyxCapi_ImportBufferFromHostAddress"), imports + 1);
    EXPECT_TRUE(BestBoxHolds(result, cx, cy));
  }
}

TEST(DspRoad, TwoDspRunnersAndADefaultOneServeThreadsAtOnce) {
  const CallLog calls;
  SaliencyHandle dsp[2] = {nullptr, nullptr};
  {
    std::thread other([&dsp] { dsp[1] = InitializeSaliency(SaliencyOptions{true, 5}); });
    dsp[0] = InitializeSaliency(SaliencyOptions{true, 3});
    other.join();
  }
  SaliencyHandle reference = InitializeSaliency(SaliencyOptions{false, 0});
  ASSERT_TRUE(dsp[0] != nullptr && dsp[1] != nullptr && reference != nullptr);

  constexpr int kThreads = 6;  // Two on each runner.
  constexpr int kFrames = 4;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::vector<int> served(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const float cx = 0.2f + 0.12f * t, cy = t % 2 == 0 ? 0.3f : 0.7f;
      std::vector<uint8_t> frame = Scene(512, 384, cx, cy);
      const int frame_fd = MemoryFile(frame.data(), frame.size());
      for (int i = 0; i < kFrames; ++i) {
        Result result;
        if (t < 4) {
          // By descriptor, which only the DSP serves.
          const std::vector<float> unwritten(kMapPixels, -1.0f);
          const int map_fd = MemoryFile(unwritten.data(), kMapBytes);
          saliency_api::SaliencyInput input;
          input.set_image_width(512);
          input.set_image_height(384);
          input.set_yuv_fd(frame_fd);
          input.mutable_output_parameters()->set_fd(map_fd);
          result = Serve(dsp[t % 2], input);
          close(map_fd);
        } else {
          result = RunByAddress(reference, frame, 512, 384);
        }
        served[t] += BestBoxHolds(result, cx, cy);
      }
      close(frame_fd);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(served[t], kFrames) << "thread " << t;
  // Every frame of the DSP threads ran on the DSP, at the power state of its runner.
  const std::vector<std::string> runs = calls.Details("HyxCapi_RunSync");
  EXPECT_EQ(runs.size(), 4 * kFrames);
  EXPECT_EQ(std::count(runs.begin(), runs.end(), "power state 3"), 2 * kFrames);
  EXPECT_EQ(std::count(runs.begin(), runs.end(), "power state 5"), 2 * kFrames);
  DestroySaliency(reference);
  std::thread other([&dsp] { DestroySaliency(dsp[1]); });
  DestroySaliency(dsp[0]);
  other.join();
}

}  // namespace
