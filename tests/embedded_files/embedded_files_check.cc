// Runs in a build that was given other files to embed than the generated ones: a network that
// passes the luma through, and a kernel library that names one function more. The frame and the
// map go by descriptor, which only the DSP road serves.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/embedded_file.h"
#include "gmock/gmock.h"
#include "stand_ins/hyx/elf_symbols.h"
#include "stand_ins/monitor/monitor.h"
#include "vora/af/saliency/c_api.h"
#include "vora/af/saliency/saliency_api.pb.h"
#include "vora/af/saliency/testing/memory_file.h"

namespace {

using ::vora::af::testing::MemoryFile;
using ::vora::af::testing::ReadFloats;
constexpr int kWidth = 512;
constexpr int kHeight = 384;
constexpr int kMapWidth = 256;
constexpr int kMapHeight = 192;
constexpr size_t kMapBytes = kMapWidth * kMapHeight * sizeof(float);

TEST(EmbeddedFiles, TheKernelLibraryIsTheOneGiven) {
  const EmbeddedFile& library = *EmbeddedKernelFileToc();
  const std::optional<std::set<std::string>> functions =
      hyx_stand_in::DefinedFunctions(library.data, library.size);
  ASSERT_TRUE(functions.has_value());
  EXPECT_THAT(*functions, ::testing::ElementsAre("test_record", "yuv_saliency_process"));
}

TEST(EmbeddedFiles, TheNetworkGivenMakesTheMap) {
  // Luma that changes from pixel to pixel, so that each map pixel has a value of its own.
  std::vector<uint8_t> frame(kWidth * kHeight * 3 / 2, 128);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame[y * kWidth + x] = static_cast<uint8_t>(x * 7 + y * 3);
  const int frame_fd = MemoryFile(frame.data(), frame.size());
  const std::vector<float> unwritten(kMapWidth * kMapHeight, -1.0f);
  const int map_fd = MemoryFile(unwritten.data(), kMapBytes);

  saliency_api::SaliencyInput input;
  input.set_image_width(kWidth);
  input.set_image_height(kHeight);
  input.set_yuv_fd(frame_fd);
  input.mutable_output_parameters()->set_width(kMapWidth);
  input.mutable_output_parameters()->set_height(kMapHeight);
  input.mutable_output_parameters()->set_fd(map_fd);
  const std::string request = input.SerializeAsString();
  const stand_in::control::CallLog calls;
  SaliencyHandle runner = InitializeSaliency(SaliencyOptions{true, 5});
  ASSERT_NE(runner, nullptr);
  SaliencyBuffer reply = {nullptr, 0};
  EXPECT_FALSE(RunSaliency(runner, request.data(), static_cast<int>(request.size()), &reply));
  std::free(reply.data);
  DestroySaliency(runner);
  EXPECT_EQ(calls.Count("HyxCapi_RunSync"), 1);

  const std::vector<float> map = ReadFloats(map_fd, kMapWidth * kMapHeight);
  // Each map pixel is the mean of a 2 x 2 block of luma, rounded, in 0..1.
  int differences = 0;
  for (int y = 0; y < kMapHeight; ++y) {
    for (int x = 0; x < kMapWidth; ++x) {
      const uint8_t* top = &frame[2 * y * kWidth + 2 * x];
      const int sum = top[0] + top[1] + top[kWidth] + top[kWidth + 1];
      const float expected = static_cast<float>((sum + 2) / 4) / 255.0f;
      differences += std::abs(map[y * kMapWidth + x] - expected) > 1e-6f;
    }
  }
  EXPECT_EQ(differences, 0);
  close(frame_fd);
  close(map_fd);
}

}  // namespace
