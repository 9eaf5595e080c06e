/*
 * Tests the Qualcomm helpers against a simulated Adreno device: the preamble defines, the
 * extensions the device keeps, and the weight image for convolution. The device tests build their
 * own AdrenoEnvironment and stop if its status is bad, because they go on to use its device info
 * or context. A CallLog made before the call under test records the OpenCL calls or makes the next
 * one fail, which exposes both the arguments and the error path.
 */
#include "tensorflow/lite/delegates/gpu/cl/util.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gpu_delegate_extensions/cl/qcom_util.h"
#include "gpu_delegate_extensions/cl/testing/adreno_environment.h"
#include "stand_ins/monitor/monitor.h"

namespace tflite::gpu::cl {
namespace {

using Defines = std::vector<std::pair<std::string, std::string>>;

TEST(QcomUtilTest, PreambleNamesTheImageBuiltIns) {
  const Defines expected = {{"CONVOLVE_IMAGE_F16", "qcom_convolve_imageh"},
                            {"READ_IMAGE_2x2_F16", "qcom_read_imageh_2x2"}};
  EXPECT_EQ(GetQcomImageDefines(), expected);
  EXPECT_EQ(GetClSpecificDefines(), expected);
  EXPECT_TRUE(GetUnsupportedExtensions().empty());
}

TEST(QcomUtilTest, DeviceKeepsTheAdrenoExtensions) {
  testing_adreno::AdrenoEnvironment env(650, 37, false);
  ASSERT_TRUE(env.status().ok()) << env.status();
  EXPECT_TRUE(env.gpu_info().SupportsExtension("cl_qcom_recordable_queues"));
  EXPECT_TRUE(env.gpu_info().SupportsExtension("cl_qcom_subgroup_constant_load"));
}

TEST(QcomUtilTest, FilterImageIsCentredOnTheKernel) {
  testing_adreno::AdrenoEnvironment env(650, 37, false);
  ASSERT_TRUE(env.status().ok()) << env.status();
  const std::vector<uint16_t> ones(9, 0x3C00);  // in half precision
  struct Case {
    int width, height;
    std::string detail;
  };
  // The expected centre is each side halved and rounded down: 3 gives 1, 4 gives 2, 2 gives 1 and
  // 1 gives 0. The nine weights cover the largest case, 3x3.
  for (const Case& c :
       {Case{3, 3, "weight image 3x3 centre 1,1"}, Case{4, 2, "weight image 4x2 centre 2,1"},
        Case{1, 1, "weight image 1x1 centre 0,0"}}) {
    // Made anew for each case, so the recorded details hold just that case's single call.
    stand_in::control::CallLog log;
    cl_mem filter = nullptr;
    const absl::Status status = CreateQcomConvolutionFilter(env.cl().context().context(), c.width,
                                                            c.height, &filter, ones.data());
    EXPECT_TRUE(status.ok()) << status;
    EXPECT_EQ(log.Details("clCreateImage"), std::vector<std::string>{c.detail});
    ASSERT_NE(filter, nullptr);
    // The caller owns the image it receives and has to release it.
    clReleaseMemObject(filter);
  }
}

TEST(QcomUtilTest, FilterImageFailureCarriesTheErrorCode) {
  testing_adreno::AdrenoEnvironment env(650, 37, false);
  ASSERT_TRUE(env.status().ok()) << env.status();
  stand_in::control::CallLog log;
  log.FailNext("clCreateImage");
  cl_mem filter = nullptr;
  const std::vector<uint16_t> halves(9, 0x3C00);
  const absl::Status status =
      CreateQcomConvolutionFilter(env.cl().context().context(), 3, 3, &filter, halves.data());
  EXPECT_EQ(status.code(), absl::StatusCode::kUnknown);
  EXPECT_EQ(status.message(), "Failed to create special Qcom filter image(clCreateImage) - -65");
  // A failed creation leaves the caller's handle null, so there is nothing to release.
  EXPECT_EQ(filter, nullptr);
}

}  // namespace
}  // namespace tflite::gpu::cl
