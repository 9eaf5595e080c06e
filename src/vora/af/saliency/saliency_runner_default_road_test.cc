// The runner on its default road, the accelerator, here one whose device is the CPU: the network's
// input and output travel through the imported memory, and a failed invocation can be injected.
#include <cstdint>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "vora/af/saliency/c_api.h"
#include "vora/af/saliency/saliency_engine_options.h"
#include "vora/af/saliency/saliency_runner.h"
#include "vora/af/saliency/testing/cpu_backed_accelerator.h"
#include "vora/af/saliency/testing/frame_request.h"

namespace vora::af {
namespace {

using ::stand_in::control::LogCapture;
using testing::CpuBackedAccelerator;
using testing::FrameRequest;

// Lies outside the 0 to 1 range of a written map, so a cell that still holds it was not written.
constexpr float kUnwritten = 42.0f;

// A textured ground with a bright disc at (cx, cy), in fractions of the frame.
struct Frame {
  // In a 640x480 frame the disc has a radius of 0.12 * 480 = 57.6 pixels. The buffer is first
  // filled with 128, which leaves the chroma neutral wherever the disc does not reach.
  Frame(int width, int height, float cx, float cy)
      : width(width), height(height), bytes(width * height * 3 / 2, 128) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const float dx = x - cx * width, dy = y - cy * height, r = 0.12f * height;
        const bool inside = dx * dx + dy * dy <= r * r;
        // The remainder is 0 to 16, so the ground stays between 96 and 112, well below the disc's
        // 200.
        bytes[y * width + x] = inside ? 200 : 96 + (x * 7 + y * 13) % 17;
        if (inside) {
          // The chroma plane follows the luma and holds one U, V pair for each 2x2 block, so both
          // coordinates are halved and the column is made even again. Pixel (5, 3) of a 640x480
          // frame lands at 307200 + 640 + 4 = 307844. The four pixels of a block write the same
          // pair.
          bytes[width * height + (y / 2) * width + (x / 2) * 2] = 100;
          bytes[width * height + (y / 2) * width + (x / 2) * 2 + 1] = 165;
        }
      }
    }
  }
  int width, height;
  std::vector<uint8_t> bytes;
};

// One complete call, made in the constructor: the default initialisers have already filled the map
// when the body takes its address. The result is kept rather than checked, so a test can also
// expect a failure.
struct FrameRun {
  std::vector<float> map = std::vector<float>(256 * 192, kUnwritten);
  saliency_api::SaliencyOutput output;
  int result;

  FrameRun(SaliencyRunnerBase& runner, Frame& frame) {
    result = runner.Run(FrameRequest(frame.width, frame.height, frame.bytes, map.data()), &output);
  }
};

// Differs from the runner's usual options in the delegate alone, so a difference in the results
// can only come from the road taken.
lensform::TfLiteInferenceEngineOptions CpuOptions() {
  lensform::TfLiteInferenceEngineOptions options = MakeSaliencyEngineOptions();
  options.use_tarpon_delegate = false;
  return options;
}

// The accelerator's device is the CPU here, so the maps and the serialised detections are compared
// for exact equality, with no tolerance.
TEST(SaliencyRunnerOnItsDefaultRoad, GivesWhatTheCpuGives) {
  Frame frame(640, 480, 0.3f, 0.4f);
  SaliencyRunner cpu(CpuOptions());
  const FrameRun expected(cpu, frame);
  ASSERT_EQ(expected.result, 0);

  SaliencyRunner runner(MakeSaliencyEngineOptions());
  EXPECT_EQ(CpuBackedAccelerator::Get().imports.size(), 2u);
  const int invocations = CpuBackedAccelerator::Get().invocations;  // Counted for the process.
  const FrameRun run(runner, frame);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(CpuBackedAccelerator::Get().invocations, invocations + 1);
  EXPECT_EQ(run.map, expected.map);
  EXPECT_EQ(run.output.SerializeAsString(), expected.output.SerializeAsString());
}

TEST(SaliencyRunnerOnItsDefaultRoad, AFailedInvocationWritesNoMapAndTheNextFrameIsRight) {
  // The discs sit in different places, so a map left over from the first frame would not pass for
  // the second one's.
  Frame first(640, 480, 0.3f, 0.4f), second(640, 480, 0.7f, 0.6f);
  SaliencyRunner cpu(CpuOptions());
  const FrameRun expected(cpu, second);
  ASSERT_EQ(expected.result, 0);

  SaliencyRunner runner(MakeSaliencyEngineOptions());
  ASSERT_EQ(FrameRun(runner, first).result, 0);
  // Set after a good frame, so the failing call meets a runner that has already produced a result
  // it could wrongly hand out again.
  CpuBackedAccelerator::Get().failures_to_inject = 1;
  {
    const LogCapture log;
    const FrameRun failed(runner, second);
    EXPECT_EQ(failed.result, 1);
    EXPECT_TRUE(log.Contains("Inference failed, with message: "));
    EXPECT_EQ(failed.output.detections_size(), 0);
    EXPECT_THAT(failed.map, ::testing::Each(kUnwritten));
  }
  // The single injected failure is used up, so the same runner has to recover without being
  // rebuilt.
  const FrameRun next(runner, second);
  ASSERT_EQ(next.result, 0);
  EXPECT_EQ(next.map, expected.map);
  EXPECT_EQ(next.output.SerializeAsString(), expected.output.SerializeAsString());
}

TEST(SaliencyRunnerOnItsDefaultRoad, ServesTheCInterface) {
  Frame frame(320, 240, 0.5f, 0.5f);
  SaliencyHandle handle = InitializeSaliency({false, 0});
  std::vector<float> map(256 * 192, kUnwritten);
  // The message carries the map's address, not its cells; the map must therefore stay alive until
  // RunSaliency returns.
  const std::string bytes =
      FrameRequest(frame.width, frame.height, frame.bytes, map.data()).SerializeAsString();
  SaliencyBuffer reply = {nullptr, 0};
  // The C interface returns true for failure, hence the ASSERT_FALSE.
  ASSERT_FALSE(RunSaliency(handle, bytes.data(), static_cast<int>(bytes.size()), &reply));
  saliency_api::SaliencyOutput output;
  EXPECT_TRUE(output.ParseFromArray(reply.data, reply.size));
  EXPECT_EQ(output.detections_size(), 2);
  // The reply's memory belongs to the caller, who releases it with free.
  std::free(reply.data);
  DestroySaliency(handle);
  // The imports are counted for the process, so this also relies on the runners of the other tests
  // being gone.
  EXPECT_TRUE(CpuBackedAccelerator::Get().imports.empty());
}

}  // namespace
}  // namespace vora::af
