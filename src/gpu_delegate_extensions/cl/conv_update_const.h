// A 2-D convolution for Adreno 6xx and newer that stages its weights through constant memory (see
// update_const.h). One class serves plain and grouped convolutions, fully connected layers,
// weights given at run time, a batched product with one weight matrix per row, and the 1x1 stage
// of the 4x4-to-6x6 Winograd convolution. Callers test IsConvUpdateConstSupported first; creation
// never fails. Built on the delegate's thread, and owned by the delegate once selected.
#pragma once

#include <string>
#include <vector>

#include "gpu_delegate_extensions/cl/update_const.h"
#include "tensorflow/lite/delegates/gpu/common/operations.h"
#include "tensorflow/lite/delegates/gpu/common/shape.h"
#include "tensorflow/lite/delegates/gpu/common/task/gpu_operation.h"
#include "tensorflow/lite/delegates/gpu/common/task/weights_layout.h"
#include "tensorflow/lite/delegates/gpu/common/tensor.h"
#include "tensorflow/lite/delegates/gpu/common/types.h"

namespace tflite::gpu {

struct ConvUpdateConstParams {
  // X and Y come from one linear index over batch x width x height.
  bool linear_spatial = false;
  // Work groups are launched with the slice dimension first.
  bool slices_first_launch = false;
  // Output slices of one work item: 1, 2 or 4.
  int dst_slices_per_thread = 1;
  // Source slices of one step of the inner loop, and of one weight load: 1 or 2.
  int src_slices_per_iteration = 1;
  // Slots of "xmem", one per concurrently running subgroup.
  int subgroup_slots = 0;
  bool grouped = false;
  bool x_kernel_is_1 = false;
  bool y_kernel_is_1 = false;
  // Each destination row has weights of its own.
  bool weights_per_row = false;
};

class ConvUpdateConst : public GPUOperation {
 public:
  ConvUpdateConst(const GpuInfo& gpu_info, const OperationDef& definition,
                  const Convolution2DAttributes& attr, const BHWC& weights_shape,
                  const BHWC* dst_shape);
  ConvUpdateConst(const GpuInfo& gpu_info, const OperationDef& definition, int src_channels,
                  int dst_channels, const BHWC* dst_shape);
  ConvUpdateConst(ConvUpdateConst&& operation) = default;
  ConvUpdateConst& operator=(ConvUpdateConst&& operation) = default;

  absl::Status PostCompileCheck(const GpuInfo& gpu_info, const KernelInfo& kernel_info) override;
  absl::Status BindArguments(ArgumentsBinder* args) override;
  int3 GetGridSize() const override;
  void GetPossibleKernelWorkGroups(TuningType tuning_type, const GpuInfo& gpu_info,
                                   const KernelInfo& kernel_info,
                                   std::vector<int3>* work_groups) const override;

  const ConvUpdateConstParams& params() const { return params_; }
  ConvUpdateConstParams& mutable_params() { return params_; }
  // The layout that constant or converted run-time weights must have.
  WeightsDescription GetWeightsDescription() const;

  void GenerateCode(const GpuInfo& gpu_info, const int2& stride, const int2& padding,
                    const int2& dilation);
  void UploadWeights(const Tensor<OHWI, DataType::FLOAT32>& weights);
  void UploadBias(const Tensor<Linear, DataType::FLOAT32>& bias);
  void AddXmemBuffer();

 private:
  void GuessBestParams(const GpuInfo& gpu_info, int src_slices, int dst_slices,
                       const BHWC* dst_shape);
  void SetWorkGroupSize();
  // 16-byte elements of one 4x4 block of weights.
  int ElementsPerBlock() const;
  int SlotBytes() const;

  ConvUpdateConstParams params_;
  int max_waves_ = 1;
  int compiler_major_ = 0;
};

ConvUpdateConst CreateConvUpdateConst(const GpuInfo& gpu_info, const OperationDef& definition,
                                      const Convolution2DAttributes& attr,
                                      const BHWC* dst_shape = nullptr);
ConvUpdateConst CreateConvUpdateConst(const GpuInfo& gpu_info, const OperationDef& definition,
                                      const FullyConnectedAttributes& attr,
                                      const BHWC* dst_shape = nullptr);
// The weights arrive as the second source, already in GetWeightsDescription's layout.
ConvUpdateConst CreateConvUpdateConstDynamicWeights(const GpuInfo& gpu_info,
                                                    const OperationDef& definition,
                                                    const Convolution2DAttributes& attr,
                                                    const BHWC& weights_shape,
                                                    const BHWC* dst_shape = nullptr);
// Row y of the first source times weight matrix y of the second source (OHWI shape per matrix).
ConvUpdateConst CreateConvUpdateConstBatchedMatMul(const GpuInfo& gpu_info,
                                                   const OperationDef& definition,
                                                   const OHWI& weights_shape,
                                                   const BHWC* dst_shape = nullptr);
ConvUpdateConst CreateConvUpdateConstWino4x4To6x6(const GpuInfo& gpu_info,
                                                  const OperationDef& definition,
                                                  const Convolution2DAttributes& attr,
                                                  const BHWC* dst_shape = nullptr);

}  // namespace tflite::gpu
