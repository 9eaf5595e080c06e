// The region operation on OpenCL writes its matrix only for an output size without a zero side.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "gpu_delegate_extensions/cl/custom_tasks.h"
#include "gpu_delegate_extensions/cl/testing/adreno_environment.h"
#include "tensorflow/lite/delegates/gpu/cl/cl_operation.h"
#include "tensorflow/lite/delegates/gpu/cl/tensor.h"
#include "util/status_macros.h"

namespace tflite::gpu {
namespace {

// Runs the region operation over a box into a destination that holds 7 everywhere before.
absl::Status RunOverSevens(testing_adreno::AdrenoEnvironment& env, const HW& output_size,
                           std::vector<float>* result) {
  // 32-bit floats in plain buffers, so the values below come back unrounded and can be compared
  // exactly.
  const OperationDef definition =
      env.Definition(CalculationsPrecision::F32, TensorStorageType::BUFFER, false);
  RoIToTransformMatrixAttributes attr;
  attr.output_size = output_size;
  attr.version = 1;
  auto op = std::make_unique<GPUOperation>(CreateRoIToTransformMatrix(definition, attr));

  TensorFloat32 box, sevens;
  // The box is one pixel whose four channels are x0, y0, x1 and y1.
  box.shape = BHWC(1, 1, 1, 4);
  box.data = {0.25f, 0.5f, 0.75f, 1.0f};
  // Four pixels of four channels, each pixel holding one row of the 4x4 matrix.
  sevens.shape = BHWC(1, 1, 4, 4);
  sevens.data.assign(16, 7.0f);
  TensorDescriptor src_desc = definition.src_tensors[0];
  src_desc.UploadData(box);
  TensorDescriptor dst_desc = definition.dst_tensors[0];
  // The sevens go into the descriptor that the destination is created from, so they are in its
  // memory before the kernel runs. The matrix has no 7 in it, so any write would show.
  dst_desc.UploadData(sevens);

  cl::Environment& cl = env.cl();
  cl::Tensor src, dst;
  VORA_RETURN_IF_ERROR(src.CreateFromDescriptor(src_desc, &cl.context()));
  VORA_RETURN_IF_ERROR(dst.CreateFromDescriptor(dst_desc, &cl.context()));
  // Bound while `op` still owns the operation; Init below takes it over and leaves `op` null.
  op->SetSrc(&src, 0);
  op->SetDst(&dst, 0);
  VORA_RETURN_IF_ERROR(op->AssembleCode(env.gpu_info()));
  cl::ClOperation cl_op;
  cl_op.Init(std::move(op));
  cl::CreationContext creation;
  creation.device = cl.GetDevicePtr();
  creation.context = &cl.context();
  creation.queue = cl.queue();
  creation.cache = cl.program_cache();
  VORA_RETURN_IF_ERROR(cl_op.Compile(creation));
  VORA_RETURN_IF_ERROR(cl_op.UpdateParams());
  VORA_RETURN_IF_ERROR(cl_op.AddToQueue(cl.queue()));
  // The dispatch is only enqueued until here, so the destination is read back after the wait.
  VORA_RETURN_IF_ERROR(cl.queue()->WaitForCompletion());
  TensorDescriptor out;
  VORA_RETURN_IF_ERROR(dst.ToDescriptor(&out, cl.queue()));
  TensorFloat32 downloaded;
  out.DownloadData(&downloaded);
  *result = std::move(downloaded.data);
  return absl::OkStatus();
}

TEST(RoIToTransformMatrixTest, ZeroOutputSizeLeavesTheDestinationAsItWas) {
  testing_adreno::AdrenoEnvironment env(650, 37, false);
  ASSERT_TRUE(env.status().ok()) << env.status();
  const std::vector<float> untouched(16, 7.0f);
  // HW takes the height first, so these are a zero height, a zero width and both. Either side
  // alone has to stop the kernel, because each is a divisor in it.
  for (const HW& size : {HW(0, 4), HW(4, 0), HW(0, 0)}) {
    std::vector<float> result;
    const absl::Status run = RunOverSevens(env, size, &result);
    ASSERT_TRUE(run.ok()) << run;
    EXPECT_EQ(result, untouched) << size.h << "x" << size.w;
  }
  // The same destination gets the matrix of a real size: rows of the box's scale and corner.
  std::vector<float> result;
  // Height 2 and width 4 differ so that swapped sides would show: the x scale is (0.75 - 0.25) / 4
  // = 0.125 and the y scale (1.0 - 0.5) / 2 = 0.25. The corner (0.25, 0.5) ends the first two
  // rows.
  ASSERT_TRUE(RunOverSevens(env, HW(2, 4), &result).ok());
  EXPECT_EQ(result,
            (std::vector<float>{0.125f, 0, 0, 0.25f, 0, 0.25f, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace tflite::gpu
