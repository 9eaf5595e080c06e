// The C functions on the DSP road: a frame and a map given only by descriptor, which no other
// runner reads, so a reply proves the road.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/scoped_property.h"
#include "stand_ins/monitor/monitor.h"
#include "vora/af/saliency/c_api.h"
#include "vora/af/saliency/saliency_api.pb.h"
#include "vora/af/saliency/testing/memory_file.h"

namespace {

using ::vora::af::testing::MemoryFile;
using ::vora::af::testing::ReadFloats;
constexpr int kWidth = 512;
constexpr int kHeight = 384;
constexpr size_t kMapBytes = 256 * 192 * sizeof(float);

std::string RequestByDescriptor(int frame_fd, int map_fd) {
  saliency_api::SaliencyInput input;
  input.set_image_width(kWidth);
  input.set_image_height(kHeight);
  input.set_yuv_size(kWidth * kHeight * 3 / 2);
  input.set_yuv_fd(frame_fd);
  input.mutable_output_parameters()->set_width(256);
  input.mutable_output_parameters()->set_height(192);
  input.mutable_output_parameters()->set_fd(map_fd);
  return input.SerializeAsString();
}

TEST(DspRoadTest, TheCFunctionsServeFramesByDescriptorOnTheDsp) {
  std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2, 128);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame[y * kWidth + x] = (x > 300 && y > 200) ? 230 : 40;
  const int frame_fd = MemoryFile(frame.data(), frame.size());
  const std::vector<float> unwritten(256 * 192, -1.0f);
  const int map_fd = MemoryFile(unwritten.data(), kMapBytes);

  stand_in::control::CallLog calls;
  SaliencyHandle runner = InitializeSaliency(SaliencyOptions{true, 5});
  ASSERT_NE(runner, nullptr);
  const std::string request = RequestByDescriptor(frame_fd, map_fd);
  SaliencyBuffer reply = {nullptr, 0};
  ASSERT_FALSE(RunSaliency(runner, request.data(), static_cast<int>(request.size()), &reply));
  saliency_api::SaliencyOutput output;
  ASSERT_TRUE(output.ParseFromArray(reply.data, reply.size));
  std::free(reply.data);
  DestroySaliency(runner);

  EXPECT_GE(calls.Count("HyxCapi_RunSync"), 1);
  ASSERT_EQ(output.detections_size(), 2);
  EXPECT_GT(output.detections(0).score(), 0.0f);
  const std::vector<float> map = ReadFloats(map_fd, 256 * 192);
  for (size_t i = 0; i < map.size(); ++i) ASSERT_TRUE(map[i] >= 0.0f && map[i] <= 1.0f) << i;
  close(frame_fd);
  close(map_fd);
}

TEST(DspRoadTest, ThePropertyForbidsTheDsp) {
  const stand_in::control::ScopedProperty property("camera.debug.saliency.use_dsp", "0");
  stand_in::control::CallLog calls;
  SaliencyHandle runner = InitializeSaliency(SaliencyOptions{true, 5});
  ASSERT_NE(runner, nullptr);
  DestroySaliency(runner);
  EXPECT_EQ(calls.Count("HyxCapi_RunSync"), 0);
  EXPECT_EQ(calls.Count("HyxCapi_ConnectKel"), 0);
}

}  // namespace
