#include "gpu_delegate_extensions/cl/update_const.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/substitute.h"

namespace tflite::gpu {

bool IsConvUpdateConstSupported(const GpuInfo& gpu_info) {
  return gpu_info.IsApiOpenCl() && gpu_info.IsAdreno() &&
         gpu_info.adreno_info.IsAdreno6xxOrHigher();
}

std::string GetQcomSubgroupIdCode(const AdrenoInfo& adreno_info) {
  // The Adreno 640 runs up to 30 waves, so its ids need all five bits.
  if (adreno_info.adreno_gpu == AdrenoGpu::kAdreno640) return "qcom_get_physical_sub_group_id()";
  return "(0xF & qcom_get_physical_sub_group_id())";
}

std::string UpdateConstPragmas() {
  return "#pragma OPENCL EXTENSION cl_qcom_subgroup_uniform_load: enable\n"
         "#pragma OPENCL EXTENSION cl_qcom_subgroup_constant_load: enable\n";
}

void AddUpdateConstCompilerOptions(const GpuInfo& gpu_info, Cl20Models cl20,
                                   std::vector<CompilerOptions>& options) {
  options.push_back(CompilerOptions::kAdrenoFullSimd);
  const AdrenoInfo& adreno = gpu_info.adreno_info;
  const bool later = cl20 == Cl20Models::k660And730 ? adreno.adreno_gpu == AdrenoGpu::kAdreno730
                                                    : adreno.IsAdreno7xx();
  if (adreno.adreno_gpu == AdrenoGpu::kAdreno660 || later) {
    options.push_back(CompilerOptions::kCl20);
  }
}

int UpdateConstScalarSize(CalculationsPrecision precision) {
  return precision == CalculationsPrecision::F32 ? 4 : 2;
}

BufferDescriptor UpdateConstWeightsDescriptor(CalculationsPrecision precision) {
  BufferDescriptor desc;
  const bool f32 = precision == CalculationsPrecision::F32;
  desc.element_type = f32 ? DataType::FLOAT32 : DataType::FLOAT16;
  desc.element_size = f32 ? 4 : 8;
  desc.memory_type = MemoryType::CONSTANT;
  desc.attributes = {"sub_group_uniform"};
  return desc;
}

BufferDescriptor UpdateConstScratchDescriptor(CalculationsPrecision precision, int size_bytes) {
  BufferDescriptor desc = UpdateConstWeightsDescriptor(precision);
  desc.attributes = {absl::StrCat("max_constant_size((", size_bytes, "))")};
  desc.size = size_bytes;
  return desc;
}

std::string UpdateConstLoad(CalculationsPrecision precision, int count) {
  const char* load = precision == CalculationsPrecision::F32 ? "qcom_sub_group_constant_load4"
                                                             : "qcom_sub_group_constant_load8";
  return absl::StrCat(load, "(args.xmem.GetPtr(), args.weights.GetPtr(), c_offset, f_offset, ",
                      count, ");");
}

std::string UpdateConstMultiply(CalculationsPrecision precision, const std::string& accumulator,
                                const std::string& source, int block) {
  switch (precision) {
    case CalculationsPrecision::F32:
      return absl::Substitute(
          "  $0 += $1.x * weights_cache[$2];\n  $0 += $1.y * weights_cache[$3];\n"
          "  $0 += $1.z * weights_cache[$4];\n  $0 += $1.w * weights_cache[$5];\n",
          accumulator, source, 4 * block, 4 * block + 1, 4 * block + 2, 4 * block + 3);
    case CalculationsPrecision::F32_F16:
      return absl::Substitute(
          "  $0 += convert_float4($1.x * weights_cache[$2].s0123 + $1.y * "
          "weights_cache[$2].s4567 + $1.z * weights_cache[$2].s89ab + $1.w * "
          "weights_cache[$2].scdef);\n",
          accumulator, source, block);
    case CalculationsPrecision::F16:
      return absl::Substitute(
          "  $0 += $1.x * weights_cache[$2].s0123;\n  $0 += $1.y * weights_cache[$2].s4567;\n"
          "  $0 += $1.z * weights_cache[$2].s89ab;\n  $0 += $1.w * weights_cache[$2].scdef;\n",
          accumulator, source, block);
  }
  return "";
}

}  // namespace tflite::gpu
