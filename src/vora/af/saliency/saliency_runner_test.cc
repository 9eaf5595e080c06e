/*
 * Checks the default runner with its network on the CPU, then the parts around it: copying the
 * network's output, the engine options, the choice between runners and the C interface. Frame
 * paints a synthetic NV12 picture and Request ties it to a map prefilled with a value no result
 * can have, so tests can tell a refused frame from a served one. Most refusals are recognised by
 * their log line, which shows that the intended check fired and not merely some check. The
 * fixture's tests share one runner, so none may depend on what an earlier frame left behind.
 */
#include "vora/af/saliency/saliency_runner.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/scoped_property.h"
#include "vora/af/saliency/c_api.h"
#include "vora/af/saliency/runner_choice.h"
#include "vora/af/saliency/saliency_engine_options.h"
#include "vora/af/saliency/testing/frame_request.h"

namespace vora::af {
namespace {

using ::stand_in::control::LogCapture;
using ::stand_in::control::ScopedProperty;
using ::testing::Each;
using ::testing::Eq;

constexpr int kMapSize = 256 * 192;
// Outside the 0 to 1 range to which results are clamped.
constexpr float kUnwritten = 42.0f;

// Only the delegate is switched off, so the tests need no accelerator but otherwise run with the
// usual options.
lensform::TfLiteInferenceEngineOptions CpuOptions() {
  lensform::TfLiteInferenceEngineOptions options = MakeSaliencyEngineOptions();
  options.use_tarpon_delegate = false;
  return options;
}

// An NV12 frame: a grey, lightly textured ground with bright, coloured discs on it.
struct Frame {
  Frame(int width, int height) : width(width), height(height), bytes(width * height * 3 / 2) {
    for (int y = 0; y < height; ++y) {
      // The remainder is 0 to 10, giving luma from 90 to 100.
      for (int x = 0; x < width; ++x) bytes[y * width + x] = 90 + (x * 7 + y * 3) % 11;
    }
    // The chroma plane starts right after the width * height luma bytes; 128 in both channels
    // means no colour.
    for (int i = width * height; i < static_cast<int>(bytes.size()); ++i) bytes[i] = 128;
  }
  // A disc at (cx, cy) in fractions of the frame, its radius a fraction of the height.
  void AddDisc(float cx, float cy, float radius) {
    // Measured against the height alone, so the disc is round in a frame of any shape. In 640x480,
    // AddDisc(0.7, 0.4, 0.15) covers 72 pixels around (448, 192).
    const float r = radius * height;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const float dx = x - cx * width, dy = y - cy * height;
        if (dx * dx + dy * dy > r * r) continue;
        bytes[y * width + x] = 235;
        // One U, V pair serves a 2x2 block, so the row is halved and the column rounded down to
        // even. Pixel (5, 3) of a 640x480 frame finds its pair at 307200 + 640 + 4 = 307844.
        uint8_t* chroma = &bytes[width * height + (y / 2) * width + (x / 2) * 2];
        chroma[0] = 70;
        chroma[1] = 200;
      }
    }
  }

  int width, height;
  std::vector<uint8_t> bytes;
};

// The input refers to the frame and the map by address, so the frame must outlive the request, and
// a copied request would still write into the first one's map.
struct Request {
  explicit Request(Frame& frame)
      : map(kMapSize, kUnwritten),
        input(testing::FrameRequest(frame.width, frame.height, frame.bytes, map.data())) {}
  bool MapUntouched() const {
    for (float value : map) {
      if (value != kUnwritten) return false;
    }
    return true;
  }

  // Must stay declared before input: members are initialised in this order, and input's
  // initialiser takes map.data().
  std::vector<float> map;
  saliency_api::SaliencyInput input;
};

// Recomputes a box's score independently of the runner, as the mean of the map cells it covers.
// Box edges are fractions of the frame: x 0.25 with width 0.5 covers columns 64 up to, but not
// including, 192. The box must cover at least one cell, or the division at the end has a zero
// divisor.
float MapMean(const std::vector<float>& map, const saliency_api::BoundingBox& box) {
  // Rounded rather than truncated, because a cell edge stored as a float fraction may come back
  // slightly below the whole number.
  const int x0 = std::lround(box.x() * 256), x1 = std::lround((box.x() + box.width()) * 256);
  const int y0 = std::lround(box.y() * 192), y1 = std::lround((box.y() + box.height()) * 192);
  // Summed in double so that adding up to 49152 cells does not eat into the 1e-4 tolerance of the
  // comparisons.
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += map[y * 256 + x];
  }
  return static_cast<float>(sum / ((x1 - x0) * (y1 - y0)));
}

class SaliencyRunnerTest : public ::testing::Test {
 protected:
  // Built once for the suite, which loads the network once instead of once per test.
  static void SetUpTestSuite() { runner_ = new SaliencyRunner(CpuOptions()); }
  static void TearDownTestSuite() { delete runner_; }
  static SaliencyRunner* runner_;
};
SaliencyRunner* SaliencyRunnerTest::runner_ = nullptr;

TEST_F(SaliencyRunnerTest, WritesTheMapAndReportsBoxesThenRegions) {
  Frame frame(640, 480);
  frame.AddDisc(0.7f, 0.4f, 0.15f);
  Request request(frame);
  saliency_api::BoundingBox* roi = request.input.add_rois();
  roi->set_x(0.25f);
  roi->set_y(0.25f);
  roi->set_width(0.5f);
  roi->set_height(0.5f);
  // A source the caller should not see again: the runner has to replace it with ROI.
  roi->set_source(static_cast<saliency_api::BoundingBox::Source>(7));
  // Its width is left at 0, so it covers no cell.
  saliency_api::BoundingBox* empty = request.input.add_rois();
  empty->set_x(0.5f);
  empty->set_height(0.5f);

  saliency_api::SaliencyOutput output;
  ASSERT_EQ(runner_->Run(request.input, &output), 0);

  for (float value : request.map) ASSERT_TRUE(value >= 0.0f && value <= 1.0f) << value;
  ASSERT_EQ(output.detections_size(), 4);
  const auto& first = output.detections(0);
  EXPECT_EQ(first.bounding_box().source(), saliency_api::BoundingBox::SEARCH);
  EXPECT_EQ(output.detections(1).bounding_box().source(), saliency_api::BoundingBox::SEARCH);
  EXPECT_GT(first.score(), 0.0f);
  EXPECT_NEAR(first.score(), MapMean(request.map, first.bounding_box()), 1e-4f);
  // The two search boxes come best first.
  EXPECT_GE(first.score(), output.detections(1).score());
  EXPECT_EQ(output.detections(2).bounding_box().source(), saliency_api::BoundingBox::ROI);
  EXPECT_FLOAT_EQ(output.detections(2).bounding_box().width(), 0.5f);
  EXPECT_NEAR(output.detections(2).score(), MapMean(request.map, *roi), 1e-4f);
  // An area of zero has no mean, so the score is -1. The region still gets its detection, which
  // keeps the detections in step with the requested regions.
  EXPECT_EQ(output.detections(3).score(), -1.0f);
}

TEST_F(SaliencyRunnerTest, EmptySearchParametersGiveTheWholeFrame) {
  Frame frame(320, 240);
  Request request(frame);
  // The call alone makes the message present, though empty, so the runner takes its values instead
  // of falling back on the defaults. Both boxes then cover the whole frame with a score of 0.
  request.input.mutable_roi_computation_parameters();
  saliency_api::SaliencyOutput output;
  ASSERT_EQ(runner_->Run(request.input, &output), 0);
  ASSERT_EQ(output.detections_size(), 2);
  for (const auto& detection : output.detections()) {
    EXPECT_EQ(detection.bounding_box().x(), 0.0f);
    EXPECT_EQ(detection.bounding_box().y(), 0.0f);
    EXPECT_EQ(detection.bounding_box().width(), 1.0f);
    EXPECT_EQ(detection.bounding_box().height(), 1.0f);
    EXPECT_EQ(detection.score(), 0.0f);
  }
}

// One way to spoil a valid request, and the log line that must answer it. The lambdas capture
// nothing, so they convert to the plain function pointer.
struct Refusal {
  const char* name;
  void (*spoil)(saliency_api::SaliencyInput&);
  const char* line;
};

TEST_F(SaliencyRunnerTest, RefusesBadFramesWithoutWritingTheMap) {
  // The order of the runner's checks matters in some entries. A width of 641 also contradicts the
  // buffer size, and the expected line shows that the dimensions are looked at first. The short
  // buffer misses 640 * 480 * 3 / 2 = 460800 by one byte.
  const Refusal refusals[] = {
      {"no address", [](auto& in) { in.set_yuv_address(0); },
       "YUV input is expected, but not provided."},
      {"frame by descriptor only",
       [](auto& in) {
         in.set_yuv_address(0);
         in.set_yuv_fd(3);
       },
       "YUV input is expected, but not provided."},
      {"odd width before size", [](auto& in) { in.set_image_width(641); },
       "YUV should have even dimensions, but got 641x480"},
      {"one byte short", [](auto& in) { in.set_yuv_size(460799); },
       "Unexpected buffer size: 460799 != 640x480x1.5"},
      {"negative size",
       [](auto& in) {
         // Two negative sides multiply to a positive size, and -2 * -2 * 1.5 = 6 matches the
         // stated one, so only a check of the sign can refuse this.
         in.set_image_width(-2);
         in.set_image_height(-2);
         in.set_yuv_size(6);
       },
       "YUV dimensions must not be negative, but got -2x-2"},
      {"overflowing size",
       [](auto& in) {
         // In 32 bits 65536 * 65536 wraps to 0 and would agree with the stated size of 0; the
         // product has to be computed in a wider type.
         in.set_image_width(65536);
         in.set_image_height(65536);
         in.set_yuv_size(0);
       },
       "Unexpected buffer size: 0 != 65536x65536x1.5"},
      {"map turned",
       [](auto& in) {
         // The turned map has the same 49152 cells, so comparing the cell count would not be
         // enough.
         in.mutable_output_parameters()->set_width(192);
         in.mutable_output_parameters()->set_height(256);
       },
       "Unexpected output buffer size: 192x256 != 256x192"},
      {"no map", [](auto& in) { in.clear_output_parameters(); },
       "Unexpected output buffer size: 0x0 != 256x192"},
      {"map without address", [](auto& in) { in.mutable_output_parameters()->clear_address(); },
       "The output buffer's address is expected, but not provided."},
      {"empty frame",
       [](auto& in) {
         // Zero sides are even, not negative and agree with a size of 0, so this request passes
         // the earlier checks and fails only when the image is converted.
         in.set_image_width(0);
         in.set_image_height(0);
         in.set_yuv_size(0);
       },
       "Failed to interleave input image."},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    Frame frame(640, 480);
    Request request(frame);
    refusal.spoil(request.input);
    saliency_api::SaliencyOutput output;
    // A new capture for each entry, since two entries expect the same line and the first must not
    // vouch for the second.
    const LogCapture log;
    EXPECT_EQ(runner_->Run(request.input, &output), 1);
    EXPECT_TRUE(log.Contains(refusal.line)) << refusal.line;
    EXPECT_EQ(output.detections_size(), 0);
    EXPECT_TRUE(request.MapUntouched());
  }
}

TEST_F(SaliencyRunnerTest, ThreadsSharingTheRunnerGetTheirOwnResults) {
  constexpr int kThreads = 4;
  std::vector<Frame> frames;
  std::vector<std::string> alone;
  // First each frame is run with no other call in flight, to get its reference. Widths of 320,
  // 384, 448 and 512 and discs at 0.2, 0.4, 0.6 and 0.8 make the frames differ, so results swapped
  // between threads would show.
  for (int i = 0; i < kThreads; ++i) {
    frames.emplace_back(320 + 64 * i, 240);
    frames.back().AddDisc(0.2f + 0.2f * i, 0.5f, 0.2f);
    Request request(frames.back());
    saliency_api::SaliencyOutput output;
    ASSERT_EQ(runner_->Run(request.input, &output), 0);
    alone.push_back(output.SerializeAsString());
  }
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  // Each thread writes only its own element, so the counters need no lock; they are read after the
  // join.
  std::vector<int> mismatches(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop moves on while the thread runs. The rest is
    // captured by reference and lives past the join.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        Request request(frames[i]);
        saliency_api::SaliencyOutput output;
        if (runner_->Run(request.input, &output) != 0 || output.SerializeAsString() != alone[i]) {
          ++mismatches[i];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(mismatches, Each(Eq(0)));
}

TEST(CopyAndClampResults, ClampsToTheUnitRangeAndKeepsNan) {
  std::unique_ptr<SaliencyPredictor> predictor = SaliencyPredictor::Create(CpuOptions());
  ASSERT_NE(predictor, nullptr);
  // The engine writes this image; the test stands in for it.
  float* network = const_cast<float*>(predictor->OutputImage().data());
  // One value below the range, one above, NaN and one inside it; the last cell is set too, to show
  // that the copy reaches the end of the map.
  network[0] = -0.2f;
  network[1] = 1.7f;
  network[2] = std::numeric_limits<float>::quiet_NaN();
  network[3] = 0.25f;
  network[kMapSize - 1] = -0.0f;
  std::vector<float> map(kMapSize, kUnwritten);
  // Each entry gives minimum, extent, stride and flags: neighbouring cells are 1 apart, rows 256,
  // and the single channel would repeat after 49152.
  const halide_dimension_t dimensions[3] = {{0, 256, 1, 0}, {0, 192, 256, 0}, {0, 1, kMapSize, 0}};
  Halide::Runtime::Buffer<float> destination(map.data(), 3, dimensions);
  CopyAndClampResults(destination, *predictor);
  EXPECT_EQ(map[0], 0.0f);
  EXPECT_EQ(map[1], 1.0f);
  // NaN compares unequal even to itself, so it needs isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(map[2]));
  EXPECT_EQ(map[3], 0.25f);
  // Negative zero equals zero, so either sign passes; what fails is a cell still holding 42.
  EXPECT_EQ(map[kMapSize - 1], 0.0f);
}

// Pins the options one by one, so a changed default in the engine's option struct or in
// MakeSaliencyEngineOptions is noticed here.
TEST(SaliencyEngineOptions, RunOnTheAcceleratorWithFloatIo) {
  const lensform::TfLiteInferenceEngineOptions options = MakeSaliencyEngineOptions();
  EXPECT_TRUE(options.use_tarpon_delegate);
  EXPECT_FALSE(options.use_gpu || options.use_xnnpack || options.use_nnapi ||
               options.use_corvax_custom_op || options.map_model_file || options.use_signature);
  EXPECT_TRUE(options.gpu_precision_loss_allowed);
  EXPECT_EQ(options.thread_name, "af_sal_infer");
  EXPECT_EQ(options.tarpon_request_priority, 3);
  EXPECT_EQ(options.compile_service_option_11, 2);
  EXPECT_EQ(options.tarpon_power_state, 0);
  EXPECT_EQ(options.model_token, "af_saliency_model");
  EXPECT_EQ(options.signature_key, "serving_default");
  EXPECT_EQ(options.quantized_io_mode, 0);
  EXPECT_EQ(options.num_dispatcher_threads, 1);
  EXPECT_EQ(options.num_cpu_threads, 0);
  EXPECT_EQ(options.tensor_memory_mode, 0);
  EXPECT_TRUE(options.allocate_on_init);
}

// A leading '1' asks for the DSP and a leading '0' rules it out, whatever the caller's option
// says; an empty property or another first character leaves the decision to the option. "10"
// therefore counts as "1".
TEST(RunnerChoice, ThePropertysFirstCharacterDecidesFirst) {
  struct Case {
    bool use_dsp;
    const char* property;
    bool dsp;
  } cases[] = {
      {false, "1", true}, {false, "10", true}, {true, "1", true},  {true, "0", false},
      {true, "", true},   {true, "x", true},   {false, "", false}, {false, "0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantsDspRunner(c.use_dsp, c.property), c.dsp) << c.use_dsp << " '" << c.property;
  }
}

TEST(RunnerChoice, ReadsTheDebugProperty) {
  // An unset property reads as the empty string, which WantsDspRunner treats as no opinion.
  EXPECT_EQ(ReadUseDspProperty(), "");
  const ScopedProperty property("camera.debug.saliency.use_dsp", "10");
  EXPECT_EQ(ReadUseDspProperty(), "10");
}

TEST(RunnerChoice, FallsBackFromTheDspToAWorkingRunner) {
  const ScopedProperty property("camera.debug.saliency.use_dsp", "1");
  const LogCapture log;
  // The option says no DSP, but the property set above overrides it. Creating the DSP runner
  // fails, which is logged once, and the runner returned instead must serve a frame.
  std::unique_ptr<SaliencyRunnerBase> runner = CreateSaliencyRunner({false, 4}, CpuOptions());
  EXPECT_EQ(log.Count("Failed to create SaliencyRunnerDsp."), 1);
  Frame frame(128, 96);
  Request request(frame);
  saliency_api::SaliencyOutput output;
  EXPECT_EQ(runner->Run(request.input, &output), 0);
  EXPECT_EQ(output.detections_size(), 2);
}

// With no accelerator, the default options leave a runner that refuses every frame, clearly.
TEST(DefaultRunner, WithoutAnAcceleratorEveryFrameFails) {
  const LogCapture log;
  SaliencyHandle handle = InitializeSaliency({false, 0});
  // A network that fails to load does not cost the caller the handle; the failure is reported on
  // each frame instead.
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(log.Contains("Fail to initialize the inference engine."));
  Frame frame(128, 96);
  Request request(frame);
  const std::string bytes = request.input.SerializeAsString();
  for (int i = 0; i < 2; ++i) {
    // Filled with a pointer and a size that no reply would have, so the checks below prove that
    // the failed call reset both.
    SaliencyBuffer output = {&frame, 99};
    EXPECT_TRUE(RunSaliency(handle, bytes.data(), static_cast<int>(bytes.size()), &output));
    EXPECT_EQ(output.data, nullptr);
    EXPECT_EQ(output.size, 0);
  }
  // One line for each of the two frames: the refusal is repeated and not only logged the first
  // time.
  EXPECT_EQ(log.Count("The saliency network could not be loaded; no frame can be run."), 2);
  EXPECT_EQ(log.Count("Error processing saliency."), 2);
  EXPECT_TRUE(request.MapUntouched());
  DestroySaliency(handle);
}

TEST(CInterface, RefusesUnusableArgumentsAndLeavesTheRecord) {
  const LogCapture log;
  // The 7 marks the record as untouched. Bad arguments and an unparsable request must leave it
  // alone.
  SaliencyBuffer output = {nullptr, 7};
  const char byte = 0;
  EXPECT_TRUE(RunSaliency(nullptr, &byte, 0, &output));
  EXPECT_TRUE(log.Contains("Cannot RunSaliency on a null runner."));
  // release() passes ownership to the raw handle, which DestroySaliency takes back at the end.
  SaliencyHandle handle = CreateSaliencyRunner({false, 0}, CpuOptions()).release();
  EXPECT_TRUE(RunSaliency(handle, &byte, -1, &output));
  EXPECT_TRUE(RunSaliency(handle, nullptr, 3, &output));
  EXPECT_TRUE(RunSaliency(handle, &byte, 0, nullptr));
  EXPECT_EQ(output.size, 7);
  const char truncated[] = {0x32, 0x10, 0x08};  // A map record whose length runs past the end.
  EXPECT_TRUE(RunSaliency(handle, truncated, sizeof(truncated), &output));
  EXPECT_TRUE(log.Contains("Error parsing input."));
  EXPECT_EQ(output.size, 7);
  // The empty request parses and the runner refuses it.
  EXPECT_TRUE(RunSaliency(handle, nullptr, 0, &output));
  EXPECT_TRUE(log.Contains("YUV input is expected, but not provided."));
  // This request got as far as the runner, so the record is now cleared to null and 0, unlike
  // after the refusals above.
  EXPECT_EQ(output.data, nullptr);
  EXPECT_EQ(output.size, 0);
  DestroySaliency(handle);
  // Destroying a null handle does nothing but log, so it is harmless here after the real one is
  // gone.
  DestroySaliency(nullptr);
  EXPECT_TRUE(log.Contains("Attempting to destroy a null saliency runner."));
}

}  // namespace
}  // namespace vora::af
