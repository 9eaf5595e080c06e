// A depthwise 2-D convolution with channel multiplier 1 for Adreno 6xx and newer that stages its
// weights through constant memory (see update_const.h). Each work item computes four channels at
// one position. The taps of a slice and its bias are stored as one run, which the kernel copies
// into its slot a chunk at a time, so any kernel size fits a slot of at most 224 bytes. Callers
// test IsDepthwiseConvUpdateConstSupported first; creation never fails.
#pragma once

#include <string>
#include <vector>

#include "tensorflow/lite/delegates/gpu/common/operations.h"
#include "tensorflow/lite/delegates/gpu/common/task/gpu_operation.h"

namespace tflite::gpu {

class DepthwiseConvUpdateConst : public GPUOperation {
 public:
  DepthwiseConvUpdateConst(const OperationDef& definition,
                           const DepthwiseConvolution2DAttributes& attr, const GpuInfo& gpu_info);
  DepthwiseConvUpdateConst(DepthwiseConvUpdateConst&& operation) = default;
  DepthwiseConvUpdateConst& operator=(DepthwiseConvUpdateConst&& operation) = default;

  int3 GetGridSize() const override;
  void GetPossibleKernelWorkGroups(TuningType tuning_type, const GpuInfo& gpu_info,
                                   const KernelInfo& kernel_info,
                                   std::vector<int3>* work_groups) const override;

  // Taps that one slot holds and one load brings.
  int taps_per_chunk() const { return taps_per_chunk_; }

  void UploadWeightsAndBias(const Tensor<OHWI, DataType::FLOAT32>& weights,
                            const Tensor<Linear, DataType::FLOAT32>& bias);
  void AddXmemBuffer(const GpuInfo& gpu_info);

 private:
  std::string GenerateCode(const GpuInfo& gpu_info, const DepthwiseConvolution2DAttributes& attr);
  // The weights of tap `t`, appending the reload of the slot to `code` first when `t` starts a
  // new chunk.
  std::string GetWeightCode(int t, int load_count, std::string& code) const;
  // Taps stored per slice: the weights, the bias, and copies of the bias up to a whole chunk.
  int StoredTaps(int taps) const;
  int TapsPerElement() const;

  int taps_per_chunk_ = 0;
};

bool IsDepthwiseConvUpdateConstSupported(const GpuInfo& gpu_info,
                                         const DepthwiseConvolution2DAttributes& attr);

DepthwiseConvUpdateConst CreateDepthwiseConvUpdateConst(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const DepthwiseConvolution2DAttributes& attr);

}  // namespace tflite::gpu
