// The C functions on the DSP road: a frame and a map given only by descriptor, which no other
// runner reads, so a reply proves the road.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/scoped_property.h"
#include "stand_ins/monitor/monitor.h"
#include "vora/af/saliency/c_api.h"
#include "vora/af/saliency/saliency_api.pb.h"
#include "vora/af/saliency/testing/disc_scene.h"
#include "vora/af/saliency/testing/frame_request.h"
#include "vora/af/saliency/testing/memory_file.h"

namespace {

using ::vora::af::testing::DiscScene;
using ::vora::af::testing::FrameRequest;
using ::vora::af::testing::MemoryFile;
using ::vora::af::testing::ReadFloats;
constexpr int kWidth = 512;
constexpr int kHeight = 384;
// 256 x 192 floats of 4 bytes make 196608 bytes. This must match the width and height that
// RequestByDescriptor asks for, since the map file is created with this size.
constexpr size_t kMapBytes = 256 * 192 * sizeof(float);

// Sets no address for either the frame or the map, so the descriptors are the only way to reach
// them. The caller keeps both descriptors and closes them itself.
std::string RequestByDescriptor(int frame_fd, int map_fd) {
  saliency_api::SaliencyInput input;
  input.set_image_width(kWidth);
  input.set_image_height(kHeight);
  // A full-size luma plane plus half as many chroma bytes: 196608 + 98304 = 294912 for 512 x 384.
  input.set_yuv_size(kWidth * kHeight * 3 / 2);
  input.set_yuv_fd(frame_fd);
  input.mutable_output_parameters()->set_width(256);
  input.mutable_output_parameters()->set_height(192);
  input.mutable_output_parameters()->set_fd(map_fd);
  return input.SerializeAsString();
}

TEST(DspRoadTest, TheCFunctionsServeFramesByDescriptorOnTheDsp) {
  // The loop below overwrites only the first kWidth * kHeight bytes, the luma. The chroma behind
  // it stays at 128, which is neutral, so the bright corner stands out by brightness alone.
  std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2, 128);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame[y * kWidth + x] = (x > 300 && y > 200) ? 230 : 40;
  const int frame_fd = MemoryFile(frame.data(), frame.size());
  // -1 lies outside the range checked at the end, so a map pixel that the run leaves unwritten
  // fails the test.
  const std::vector<float> unwritten(256 * 192, -1.0f);
  const int map_fd = MemoryFile(unwritten.data(), kMapBytes);

  stand_in::control::CallLog calls;
  SaliencyHandle runner = InitializeSaliency(SaliencyOptions{true, 5});
  ASSERT_NE(runner, nullptr);
  const std::string request = RequestByDescriptor(frame_fd, map_fd);
  SaliencyBuffer reply = {nullptr, 0};
  // RunSaliency returns true on failure, hence ASSERT_FALSE.
  ASSERT_FALSE(RunSaliency(runner, request.data(), static_cast<int>(request.size()), &reply));
  saliency_api::SaliencyOutput output;
  ASSERT_TRUE(output.ParseFromArray(reply.data, reply.size));
  // The reply's memory passes to the caller, who releases it with free. Parsing has already copied
  // what the test needs into output.
  std::free(reply.data);
  DestroySaliency(runner);

  EXPECT_GE(calls.Count("HyxCapi_RunSync"), 1);
  // The request names no regions of interest, so the two detections are those of the box search.
  ASSERT_EQ(output.detections_size(), 2);
  EXPECT_GT(output.detections(0).score(), 0.0f);
  const std::vector<float> map = ReadFloats(map_fd, 256 * 192);
  for (size_t i = 0; i < map.size(); ++i) ASSERT_TRUE(map[i] >= 0.0f && map[i] <= 1.0f) << i;
  close(frame_fd);
  close(map_fd);
}

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void. After
// a failure the test therefore goes on with whatever output holds.
saliency_api::SaliencyOutput Reply(SaliencyHandle runner,
                                   const saliency_api::SaliencyInput& input) {
  const std::string request = input.SerializeAsString();
  SaliencyBuffer reply = {nullptr, 0};
  saliency_api::SaliencyOutput output;
  EXPECT_FALSE(RunSaliency(runner, request.data(), static_cast<int>(request.size()), &reply));
  EXPECT_TRUE(output.ParseFromArray(reply.data, reply.size));
  std::free(reply.data);
  return output;
}

// Gathers the four edges' values so that whole boxes compare in one expectation, exactly and
// without a tolerance. Score and source are left out.
std::tuple<float, float, float, float> Box(const saliency_api::SaliencyOutput::Detection& found) {
  const saliency_api::BoundingBox& box = found.bounding_box();
  return {box.x(), box.y(), box.width(), box.height()};
}

// What each road takes of a request: the default road scores every region of interest and
// searches with each frame's parameters; the DSP road scores the first region alone and keeps
// the parameters of its first frame.
TEST(DspRoadTest, ScoresOnlyTheFirstRegionAndKeepsTheFirstFramesParameters) {
  const std::vector<uint8_t> frame = DiscScene(kWidth, kHeight, {{0.7f, 0.6f, 0.25f, 230}});
  std::vector<float> map(256 * 192);
  saliency_api::SaliencyInput first = FrameRequest(kWidth, kHeight, frame, map.data());
  // The regions differ only in x, from 0.0 to 0.6, so the x of a returned region tells which one
  // was scored.
  for (int i = 0; i < 7; ++i) {
    saliency_api::BoundingBox* region = first.add_rois();
    region->set_x(0.1f * static_cast<float>(i));
    region->set_y(0.2f);
    region->set_width(0.3f);
    region->set_height(0.4f);
  }
  // Copied after the regions are added, so both requests carry the same seven and differ only in
  // the search parameters set below.
  saliency_api::SaliencyInput small_boxes = first;
  auto* parameters = small_boxes.mutable_roi_computation_parameters();
  parameters->set_stride(3);
  parameters->add_aspect_ratios(1.0f);
  parameters->add_scales(100.0f);
  parameters->set_banned_zone_expansion(1.0f);

  stand_in::control::CallLog calls;
  SaliencyHandle dsp = InitializeSaliency(SaliencyOptions{true, 0});
  const saliency_api::SaliencyOutput dsp_first = Reply(dsp, first);
  // Must go to the same runner as the first request: the kept parameters belong to the runner, and
  // a new one would fit its search to small_boxes.
  const saliency_api::SaliencyOutput dsp_then = Reply(dsp, small_boxes);
  DestroySaliency(dsp);
  // Proves that both requests ran on the DSP, which the replies alone would not show.
  ASSERT_EQ(calls.Count("HyxCapi_RunSync"), 2);
  SaliencyHandle cpu = InitializeSaliency(SaliencyOptions{false, 0});
  const saliency_api::SaliencyOutput cpu_first = Reply(cpu, first);
  const saliency_api::SaliencyOutput cpu_then = Reply(cpu, small_boxes);
  DestroySaliency(cpu);

  // Two boxes from the search plus all seven regions.
  EXPECT_EQ(cpu_first.detections_size(), 9);
  // Two searched boxes plus the first region. The region comes last, at index 2.
  ASSERT_EQ(dsp_first.detections_size(), 3);
  const saliency_api::BoundingBox& scored = dsp_first.detections(2).bounding_box();
  EXPECT_EQ(scored.source(), saliency_api::BoundingBox::ROI);
  EXPECT_EQ(std::make_tuple(scored.x(), scored.y(), scored.width(), scored.height()),
            std::make_tuple(0.0f, 0.2f, 0.3f, 0.4f));
  ASSERT_EQ(dsp_then.detections_size(), 3);
  ASSERT_EQ(cpu_then.detections_size(), 9);
  // Shows that the changed parameters do move the best box in this scene, so the equal boxes on
  // the DSP below mean that it kept its earlier parameters.
  EXPECT_NE(Box(cpu_then.detections(0)), Box(cpu_first.detections(0)));
  EXPECT_EQ(Box(dsp_then.detections(0)), Box(dsp_first.detections(0)));
  EXPECT_EQ(Box(dsp_then.detections(1)), Box(dsp_first.detections(1)));
}

TEST(DspRoadTest, ThePropertyForbidsTheDsp) {
  // Set before the runner is created and held until the test ends, so it covers initialization
  // too.
  const stand_in::control::ScopedProperty property("camera.debug.saliency.use_dsp", "0");
  stand_in::control::CallLog calls;
  SaliencyHandle runner = InitializeSaliency(SaliencyOptions{true, 5});
  // The options ask for the DSP, yet the property only withholds it: a runner must still come
  // back.
  ASSERT_NE(runner, nullptr);
  DestroySaliency(runner);
  EXPECT_EQ(calls.Count("HyxCapi_RunSync"), 0);
  // No frame is sent in this test, so this count is what covers initialization itself.
  EXPECT_EQ(calls.Count("HyxCapi_ConnectKel"), 0);
}

}  // namespace
