// The constant-memory weight scheme that the Adreno convolutions share. Each subgroup copies the
// weights of its next step from "weights" into its own slot of the constant scratch "xmem", waits
// for the copy, and lets all its lanes read the slot with uniform loads. Offsets and counts are in
// 16-byte elements: a float4 in full precision, a half8 otherwise.
#pragma once

#include <string>
#include <vector>

#include "tensorflow/lite/delegates/gpu/common/gpu_info.h"
#include "tensorflow/lite/delegates/gpu/common/precision.h"
#include "tensorflow/lite/delegates/gpu/common/task/buffer_desc.h"
#include "tensorflow/lite/delegates/gpu/common/task/compiler_options.h"

namespace tflite::gpu {

// OpenCL on an Adreno of the 6xx generation or newer: the gate of every kernel of the scheme.
bool IsConvUpdateConstSupported(const GpuInfo& gpu_info);

// The kernel expression of the calling subgroup's physical id.
std::string GetQcomSubgroupIdCode(const AdrenoInfo& adreno_info);

// The two extension pragmas that open every kernel of the scheme.
std::string UpdateConstPragmas();

// Which Adrenos build a kernel of the scheme as OpenCL 2.0: the convolutions ask for it on the 660
// and 730, the transposed convolutions on the 660 and every 7xx.
enum class Cl20Models { k660And730, k660AndEvery7xx };

// The compiler options of a kernel of the scheme, appended to `options`: full SIMD always, then
// OpenCL 2.0 on the models of `cl20`.
void AddUpdateConstCompilerOptions(const GpuInfo& gpu_info, Cl20Models cl20,
                                   std::vector<CompilerOptions>& options);

// The descriptor of "weights" or "xmem" for `precision`, without size or data.
BufferDescriptor UpdateConstWeightsDescriptor(CalculationsPrecision precision);
BufferDescriptor UpdateConstScratchDescriptor(CalculationsPrecision precision, int size_bytes);

// 4 bytes per scalar in full precision, 2 otherwise.
int UpdateConstScalarSize(CalculationsPrecision precision);

// The load of `count` elements into the slot at `c_offset` from "weights" at `f_offset`.
std::string UpdateConstLoad(CalculationsPrecision precision, int count);

// The multiply-accumulate of source vector `source` into accumulator `accumulator` with the 4x4
// block `block` of the slot, one statement per line.
std::string UpdateConstMultiply(CalculationsPrecision precision, const std::string& accumulator,
                                const std::string& source, int block);

// Waits for the loads of the calling subgroup.
inline constexpr char kUpdateConstSync[] = "qcom_sub_group_sync(QCOM_CLK_CONST_LOAD_SYNC);";

}  // namespace tflite::gpu
