// Transposed convolutions of stride 2 for Adreno 6xx and newer that stage their weights through
// constant memory (see update_const.h): 2x2 kernels without leading padding, 3x3 kernels with any
// padding, and 4x4 kernels with leading padding 1. Each work item computes a 2x2 block of output
// pixels of one output slice. Callers test the variant's Is...Supported first; creation never
// fails. Built and bound on the delegate's thread.
#pragma once

#include <vector>

#include "tensorflow/lite/delegates/gpu/common/operations.h"
#include "tensorflow/lite/delegates/gpu/common/task/gpu_operation.h"
#include "tensorflow/lite/delegates/gpu/common/task/weights_layout.h"

namespace tflite::gpu {

// What the three variants share: the weights in blocks of 4x4, one per kernel position in the
// variant's order, the scratch, and the binding of the per-slice weight offset.
class ConvolutionTransposedUpdateConst : public GPUOperation {
 public:
  absl::Status BindArguments(ArgumentsBinder* args) override;
  void GetPossibleKernelWorkGroups(TuningType tuning_type, const GpuInfo& gpu_info,
                                   const KernelInfo& kernel_info,
                                   std::vector<int3>* work_groups) const override;

  // The layout that constant or converted run-time weights must have.
  WeightsDescription GetWeightsDescription() const;
  const std::vector<int>& GetSpatialWeightsRemap() const { return remap_; }

  void UploadWeights(const Tensor<OHWI, DataType::FLOAT32>& weights);
  void AddXmemBuffer(const GpuInfo& gpu_info);

 protected:
  // `remap` lists the kernel positions in the order the kernel reads them; `wave_bytes` is the
  // slot of one wave.
  ConvolutionTransposedUpdateConst(const OperationDef& definition, std::vector<int> remap,
                                   int wave_bytes);
  void Finish(const GpuInfo& gpu_info, std::string code);

 private:
  std::vector<int> remap_;
  int wave_bytes_;
};

class ConvolutionTransposedUpdateConst2x2 : public ConvolutionTransposedUpdateConst {
 public:
  ConvolutionTransposedUpdateConst2x2(const OperationDef& definition, const GpuInfo& gpu_info);
  int3 GetGridSize() const override;
};

class ConvolutionTransposedUpdateConst3x3 : public ConvolutionTransposedUpdateConst {
 public:
  ConvolutionTransposedUpdateConst3x3(const OperationDef& definition, const int2& padding,
                                      const GpuInfo& gpu_info);
  int3 GetGridSize() const override;
  int2 padding() const { return padding_; }

 private:
  int2 padding_;
};

class ConvolutionTransposedUpdateConst4x4 : public ConvolutionTransposedUpdateConst {
 public:
  ConvolutionTransposedUpdateConst4x4(const OperationDef& definition, const GpuInfo& gpu_info);
  int3 GetGridSize() const override;

 private:
  std::string GenerateCode(const OperationDef& definition, const GpuInfo& gpu_info) const;
};

bool IsConvolutionTransposedUpdateConst2x2Supported(const GpuInfo& gpu_info,
                                                    const OperationDef& definition,
                                                    const ConvolutionTransposedAttributes& attr);
bool IsConvolutionTransposedUpdateConst3x3Supported(const GpuInfo& gpu_info,
                                                    const OperationDef& definition,
                                                    const ConvolutionTransposedAttributes& attr);
bool IsConvolutionTransposedUpdateConst4x4Supported(const GpuInfo& gpu_info,
                                                    const OperationDef& definition,
                                                    const ConvolutionTransposedAttributes& attr);

ConvolutionTransposedUpdateConst2x2 CreateConvolutionTransposedUpdateConst2x2(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr);
ConvolutionTransposedUpdateConst3x3 CreateConvolutionTransposedUpdateConst3x3(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr);
ConvolutionTransposedUpdateConst4x4 CreateConvolutionTransposedUpdateConst4x4(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr);

// The weights arrive as a second source, converted to GetWeightsDescription's layout.
ConvolutionTransposedUpdateConst2x2 CreateConvolutionTransposedUpdateConst2x2DynamicWeights(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr);
ConvolutionTransposedUpdateConst3x3 CreateConvolutionTransposedUpdateConst3x3DynamicWeights(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr);
ConvolutionTransposedUpdateConst4x4 CreateConvolutionTransposedUpdateConst4x4DynamicWeights(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr);

}  // namespace tflite::gpu
