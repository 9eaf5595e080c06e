// What each constant-memory kernel tells the Adreno compiler and driver: its pragmas, subgroup id,
// compiler options, concurrency limit, slot arithmetic and scratch size, per model and precision.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/cl/conv_update_const.h"
#include "gpu_delegate_extensions/cl/convolution_transposed_update_const.h"
#include "gpu_delegate_extensions/cl/depthwise_conv_update_const.h"
#include "gpu_delegate_extensions/cl/testing/adreno_environment.h"
#include "tensorflow/lite/delegates/gpu/common/task/buffer_desc.h"

namespace tflite::gpu {
namespace {

using P = CalculationsPrecision;
using testing_adreno::HandMadeAdreno;
using testing_adreno::HandMadeDefinition;

Convolution2DAttributes Convolution(int src_channels, int dst_channels) {
  Convolution2DAttributes attr;
  attr.weights.shape = OHWI(dst_channels, 3, 3, src_channels);
  attr.weights.data.resize(attr.weights.shape.DimensionsProduct());
  attr.bias.shape = Linear(dst_channels);
  attr.bias.data.resize(dst_channels);
  attr.padding.prepended = attr.padding.appended = HW(1, 1);
  return attr;
}

ConvolutionTransposedAttributes Transposed(int kernel, int padding) {
  ConvolutionTransposedAttributes attr;
  attr.weights.shape = OHWI(8, kernel, kernel, 8);
  attr.weights.data.resize(attr.weights.shape.DimensionsProduct());
  attr.bias.shape = Linear(8);
  attr.bias.data.resize(8);
  attr.stride = HW(2, 2);
  attr.padding.prepended = attr.padding.appended = HW(padding, padding);
  return attr;
}

struct SchemeCase {
  std::string name;
  std::function<GPUOperation(const GpuInfo&, const OperationDef&)> make;
  P precision;
  bool cl20_on_740;
  // Expected on a 16-wave model and on the 30-wave Adreno 640.
  std::map<std::string, int> ints, ints_640;
  int scratch_bytes, scratch_bytes_640;
  int concurrency = 0, concurrency_640 = 0;  // 0: no limit in the code
};

void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }

std::vector<SchemeCase> Cases() {
  const auto conv = [](int src, int dst) {
    return [src, dst](const GpuInfo& gpu, const OperationDef& definition) -> GPUOperation {
      return CreateConvUpdateConst(gpu, definition, Convolution(src, dst), nullptr);
    };
  };
  const auto depthwise = [](const GpuInfo& gpu, const OperationDef& definition) -> GPUOperation {
    DepthwiseConvolution2DAttributes attr;
    attr.weights.shape = OHWI(1, 3, 3, 8);
    attr.weights.data.resize(attr.weights.shape.DimensionsProduct());
    attr.bias.shape = Linear(8);
    attr.bias.data.resize(8);
    attr.strides = attr.dilations = HW(1, 1);
    return CreateDepthwiseConvUpdateConst(gpu, definition, attr);
  };
  const auto transposed2 = [](const GpuInfo& gpu, const OperationDef& definition) -> GPUOperation {
    return CreateConvolutionTransposedUpdateConst2x2(gpu, definition, Transposed(2, 0));
  };
  const auto transposed3 = [](const GpuInfo& gpu, const OperationDef& definition) -> GPUOperation {
    return CreateConvolutionTransposedUpdateConst3x3(gpu, definition, Transposed(3, 1));
  };
  const auto transposed4 = [](const GpuInfo& gpu, const OperationDef& definition) -> GPUOperation {
    return CreateConvolutionTransposedUpdateConst4x4(gpu, definition, Transposed(4, 1));
  };
  return {
      // Four output slices per work item: 3072 / 256 bytes = 12 slots (28 of 7168 on the 640).
      {"conv_f32_four_slices",
       conv(8, 16),
       P::F32,
       false,
       {{"elements_per_subgroup", 16}, {"const_mem_offset", -64}},
       {{"elements_per_subgroup", 16}, {"const_mem_offset", -32}},
       3072,
       7168,
       12,
       28},
      // Halves read two source slices per step: the same 256 bytes a slot.
      {"conv_f16_four_slices_two_sources",
       conv(8, 16),
       P::F16,
       false,
       {{"elements_per_subgroup", 16}, {"const_mem_offset", -64}},
       {{"elements_per_subgroup", 16}, {"const_mem_offset", -32}},
       3072,
       7168,
       12,
       28},
      // An odd source slice count reads one at a time: 24 slots of 128 bytes, capped.
      {"conv_f32_f16_one_source",
       conv(4, 16),
       P::F32_F16,
       false,
       {{"elements_per_subgroup", 8}, {"const_mem_offset", 0}},
       {{"elements_per_subgroup", 8}, {"const_mem_offset", 0}},
       2048,
       3840,
       16,
       30},
      // One output slice: 48 slots of 64 bytes, capped at the wave count.
      {"conv_f32_one_slice",
       conv(8, 4),
       P::F32,
       false,
       {{"elements_per_subgroup", 4}, {"const_mem_offset", 0}},
       {{"elements_per_subgroup", 4}, {"const_mem_offset", 0}},
       1024,
       1920,
       16,
       30},
      {"depthwise_f32",
       depthwise,
       P::F32,
       false,
       {{"c_off_x", 10}, {"c_off_y", 0}},
       {{"c_off_x", 10}, {"c_off_y", 0}},
       2560,
       4800},
      {"depthwise_f16",
       depthwise,
       P::F16,
       false,
       {{"c_off_x", 5}, {"c_off_y", 0}},
       {{"c_off_x", 5}, {"c_off_y", 0}},
       1280,
       2400},
      {"transposed_2x2_f32",
       transposed2,
       P::F32,
       true,
       {{"c_off_x", 8}, {"c_off_y", 0}},
       {{"c_off_x", 8}, {"c_off_y", 0}},
       2048,
       3840},
      {"transposed_2x2_f16",
       transposed2,
       P::F16,
       true,
       {{"c_off_x", 8}, {"c_off_y", 0}},
       {{"c_off_x", 8}, {"c_off_y", 0}},
       2048,
       3840},
      {"transposed_3x3_f32_f16",
       transposed3,
       P::F32_F16,
       true,
       {{"elements_per_subgroup", 12}},
       {{"elements_per_subgroup", 12}},
       3072,
       5760},
      {"transposed_4x4_f32",
       transposed4,
       P::F32,
       true,
       {{"elements_per_subgroup", 12}},
       {{"elements_per_subgroup", 12}},
       3072,
       5760},
  };
}

class UpdateConstSchemeTest : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(UpdateConstSchemeTest, TellsTheCompilerWhatTheModelNeeds) {
  const SchemeCase& c = GetParam();
  for (int model : {640, 650, 660, 730, 740}) {
    SCOPED_TRACE(model);
    const bool is_640 = model == 640;
    const GPUOperation op = c.make(HandMadeAdreno(model, 37, 4), HandMadeDefinition(c.precision));

    EXPECT_TRUE(
        absl::StartsWith(op.code_,
                         "#pragma OPENCL EXTENSION cl_qcom_subgroup_uniform_load: enable\n"
                         "#pragma OPENCL EXTENSION cl_qcom_subgroup_constant_load: enable\n"));
    EXPECT_TRUE(absl::StrContains(op.code_, is_640 ? "(int)(qcom_get_physical_sub_group_id());"
                                                   : "(int)((0xF & "
                                                     "qcom_get_physical_sub_group_id()));"));
    const int concurrency = is_640 ? c.concurrency_640 : c.concurrency;
    EXPECT_EQ(absl::StrContains(op.code_, "qcom_max_concurrent_subgroups"), concurrency != 0);
    if (concurrency != 0) {
      EXPECT_TRUE(absl::StrContains(
          op.code_, absl::StrCat("__attribute__((qcom_max_concurrent_subgroups(", concurrency,
                                 ")))\n__kernel void main_function(")));
    }

    std::vector<CompilerOptions> options = {CompilerOptions::kAdrenoFullSimd};
    if (model == 660 || model == 730 || (model == 740 && c.cl20_on_740)) {
      options.push_back(CompilerOptions::kCl20);
    }
    EXPECT_EQ(op.compiler_options_, options);

    for (const auto& [name, value] : is_640 ? c.ints_640 : c.ints) {
      const auto found = op.args_.GetIntValues().find(name);
      ASSERT_NE(found, op.args_.GetIntValues().end()) << name;
      EXPECT_EQ(found->second.value, value) << name;
    }
    const auto& objects = op.args_.GetObjects();
    ASSERT_EQ(objects.count("xmem"), 1u);
    ASSERT_EQ(objects.count("weights"), 1u);
    const auto* xmem = dynamic_cast<const BufferDescriptor*>(objects.at("xmem").get());
    const auto* weights = dynamic_cast<const BufferDescriptor*>(objects.at("weights").get());
    ASSERT_NE(xmem, nullptr);
    ASSERT_NE(weights, nullptr);
    const int bytes = is_640 ? c.scratch_bytes_640 : c.scratch_bytes;
    EXPECT_EQ(xmem->size, bytes);
    EXPECT_EQ(xmem->attributes,
              std::vector<std::string>{absl::StrCat("max_constant_size((", bytes, "))")});
    EXPECT_EQ(weights->attributes, std::vector<std::string>{"sub_group_uniform"});
    EXPECT_EQ(weights->memory_type, MemoryType::CONSTANT);
    EXPECT_EQ(xmem->memory_type, MemoryType::CONSTANT);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, UpdateConstSchemeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tflite::gpu
