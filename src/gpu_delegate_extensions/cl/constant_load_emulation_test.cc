// The emulated constant loads: what a kernel reads from its slot is what a synced load put there,
// and anything else is NaN, so kernels that skip a sync or load out of bounds fail visibly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "gpu_delegate_extensions/cl/testing/adreno_environment.h"
#include "tensorflow/lite/delegates/gpu/cl/buffer.h"
#include "tensorflow/lite/delegates/gpu/common/task/compiler_options.h"

namespace tflite::gpu::cl {
namespace {

// Loads `count` elements from weights[1] into slot `offset` of a scratch of four, then writes the
// first two elements of the slot, and the subgroup id, to the output.
constexpr char kKernel[] = R"(
#pragma OPENCL EXTENSION cl_qcom_subgroup_uniform_load: enable
#pragma OPENCL EXTENSION cl_qcom_subgroup_constant_load: enable
__kernel void main_function(__global float4* out,
  __constant float4* weights  __attribute__((sub_group_uniform)),
  __constant float4* xmem  __attribute__((max_constant_size((64))))) {
  int c_offset = OFFSET;
  qcom_sub_group_constant_load4(xmem, weights, c_offset, 1, COUNT);
  SYNC
  __constant float4* slot = (xmem + c_offset);
  out[0] = slot[0];
  out[1] = slot[1];
  out[2] = (float4)((float)qcom_get_physical_sub_group_id());
}
)";

struct KernelRun {
  absl::Status status;
  std::vector<float> out;
};

KernelRun RunKernel(testing_adreno::AdrenoEnvironment& env, int offset, int count, bool sync) {
  const std::string code = absl::StrReplaceAll(
      kKernel, {{"OFFSET", absl::StrCat(offset)},
                {"COUNT", absl::StrCat(count)},
                {"SYNC", sync ? "qcom_sub_group_sync(QCOM_CLK_CONST_LOAD_SYNC);" : ""}});
  Environment& cl = env.cl();
  CLKernel kernel;
  KernelRun run;
  run.status = cl.program_cache()->GetOrCreateCLKernel(code, "main_function",
                                                       {CompilerOptions::kAdrenoFullSimd},
                                                       cl.context(), cl.device(), &kernel);
  if (!run.status.ok()) return run;
  const std::vector<float> weights = {9, 9, 9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
  Buffer weights_buffer, out_buffer, scratch;
  run.status.Update(
      CreateReadOnlyBuffer(weights.size() * 4, weights.data(), &cl.context(), &weights_buffer));
  run.status.Update(CreateReadWriteBuffer(3 * 16, &cl.context(), &out_buffer));
  run.status.Update(CreateReadWriteBuffer(64, &cl.context(), &scratch));
  if (!run.status.ok()) return run;
  cl_mem arguments[] = {out_buffer.GetMemoryPtr(), weights_buffer.GetMemoryPtr(),
                        scratch.GetMemoryPtr()};
  for (cl_uint i = 0; i < 3; ++i) clSetKernelArg(kernel.kernel(), i, sizeof(cl_mem), &arguments[i]);
  run.status = cl.queue()->Dispatch(kernel, int3(1, 1, 1), int3(1, 1, 1));
  if (run.status.ok()) run.status = out_buffer.ReadData(cl.queue(), &run.out);
  return run;
}

TEST(ConstantLoadEmulationTest, SyncedLoadsFillTheSlot) {
  testing_adreno::AdrenoEnvironment env(650, 37, false);
  ASSERT_TRUE(env.status().ok()) << env.status();
  const KernelRun run = RunKernel(env, 2, 2, true);
  ASSERT_TRUE(run.status.ok()) << run.status;
  EXPECT_EQ(run.out, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 15, 15, 15, 15}));
}

TEST(ConstantLoadEmulationTest, UnsyncedOrOutOfBoundsLoadsReadNan) {
  testing_adreno::AdrenoEnvironment env(640, 37, false);
  ASSERT_TRUE(env.status().ok()) << env.status();
  struct Case {
    int offset, count;
    bool sync;
  };
  for (const Case& c : {Case{0, 2, false}, Case{3, 2, true}, Case{-1, 2, true}}) {
    SCOPED_TRACE(absl::StrCat(c.offset, " ", c.count, " ", c.sync));
    const KernelRun run = RunKernel(env, c.offset, c.count, c.sync);
    ASSERT_TRUE(run.status.ok()) << run.status;
    ASSERT_EQ(run.out.size(), 12u);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(std::isnan(run.out[i])) << i;
    EXPECT_EQ(run.out[8], 29);  // the highest wave of an Adreno 640
  }
}

}  // namespace
}  // namespace tflite::gpu::cl
