/*
 * Builds the text of an OpenCL convolution kernel and attaches the data that the text names. A
 * constructor settles the parameters from the GPU, the slice counts and the output shape;
 * GenerateCode writes them into the source, and the upload methods add weights, biases and the
 * scratch buffer. In the kernel a subgroup owns one slot of constant memory: at each step it loads
 * a run of weights there, then multiplies source slices by them. Parameters must be final before
 * GenerateCode, since the loops, the weight layout and the slot size all follow from them.
 */
#include "gpu_delegate_extensions/cl/conv_update_const.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "tensorflow/lite/delegates/gpu/common/task/buffer_desc.h"
#include "tensorflow/lite/delegates/gpu/common/task/tensor_desc.h"
#include "tensorflow/lite/delegates/gpu/common/task/weights_conversion.h"
#include "tensorflow/lite/delegates/gpu/common/task/work_group_picking.h"
#include "tensorflow/lite/delegates/gpu/common/winograd_util.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace tflite::gpu {
namespace {

// Compilers from this major version on limit the concurrent subgroups themselves.
constexpr int kConcurrencyAttributeCompiler = 37;

// Rounds up, so five channels make CeilDiv(5, 4) = 2 slices. A zero divisor gives zero instead of
// a division fault.
int CeilDiv(int value, int divisor) { return divisor == 0 ? 0 : (value + divisor - 1) / divisor; }

Tensor<Linear, DataType::FLOAT32> Zeros(int count) {
  Tensor<Linear, DataType::FLOAT32> zeros;
  zeros.shape = Linear(count);
  zeros.data.assign(count, 0.0f);
  return zeros;
}

// F32_F16 is false here and so shares the half-precision weights, block size and slot size with
// F16.
bool IsF32(CalculationsPrecision precision) { return precision == CalculationsPrecision::F32; }

// Bytes of constant memory that the slots of one kernel share.
int ScratchBudget(const AdrenoInfo& adreno) {
  // A slot takes at most 256 bytes, so the budget alone allows at least 28 slots on the 640 and 12
  // elsewhere.
  return adreno.adreno_gpu == AdrenoGpu::kAdreno640 ? 7168 : 3072;
}

}  // namespace

// GuessBestParams goes first because all later values depend on the slices per thread. Grouping
// may lower that number after the slot count was found; slots then only get smaller, so the same
// count still fits the budget.
ConvUpdateConst::ConvUpdateConst(const GpuInfo& gpu_info, const OperationDef& definition,
                                 const Convolution2DAttributes& attr, const BHWC& weights_shape,
                                 const BHWC* dst_shape)
    : GPUOperation(definition),
      max_waves_(gpu_info.adreno_info.GetMaximumWavesCount()),
      compiler_major_(gpu_info.adreno_info.cl_compiler_version.major) {
  // The weights shape reads as O x KH x KW x I.
  const int src_slices = CeilDiv(weights_shape.c, 4);
  const int dst_slices = CeilDiv(weights_shape.b, 4);
  GuessBestParams(gpu_info, src_slices, dst_slices, dst_shape);
  // These flags make GenerateCode drop a loop and read at X or Y directly. That equals the general
  // coordinate formula only with a kernel size and stride of 1 and no padding on the axis. With
  // older compilers the loop stays and runs once.
  if (compiler_major_ >= kConcurrencyAttributeCompiler) {
    params_.x_kernel_is_1 = weights_shape.w == 1 && attr.dilations.w == 1 && attr.strides.w == 1 &&
                            attr.padding.prepended.w == 0 && attr.padding.appended.w == 0;
    params_.y_kernel_is_1 = weights_shape.h == 1 && attr.dilations.h == 1 && attr.strides.h == 1 &&
                            attr.padding.prepended.h == 0 && attr.padding.appended.h == 0;
  }
  // A work item uses one range of source slices, so its output slices must lie in a single group.
  // With 24 output channels in 2 groups there are 6 slices, 3 per group; the guess of 2 per thread
  // does not divide 3 and drops to 1. A guess of 4 with 6 slices per group drops to 2.
  if (attr.groups != 1) {
    const int group_slices = attr.groups == 0 ? 0 : dst_slices / attr.groups;
    params_.grouped = true;
    int& per_thread = params_.dst_slices_per_thread;
    if (group_slices % per_thread != 0) {
      per_thread = (group_slices % 2 == 0 && per_thread == 4) ? 2 : 1;
    }
    args_.AddInt("src_group_size", src_slices);
    args_.AddInt("dst_group_size", group_slices);
  }
  SetWorkGroupSize();
  // Distance, in 16-byte elements, between the weights of neighbouring Z values. For F32, 2 slices
  // per thread, a 3x3 kernel and 2 source slices it is 4 * 2 * 9 * 2 = 144. It must come after the
  // group adjustment.
  args_.AddInt("filter_offset", ElementsPerBlock() * params_.dst_slices_per_thread *
                                    weights_shape.w * weights_shape.h * src_slices);
  args_.AddInt("kernel_size_x", weights_shape.w);
  args_.AddInt("kernel_size_y", weights_shape.h);
}

ConvUpdateConst::ConvUpdateConst(const GpuInfo& gpu_info, const OperationDef& definition,
                                 int src_channels, int dst_channels, const BHWC* dst_shape)
    : GPUOperation(definition),
      max_waves_(gpu_info.adreno_info.GetMaximumWavesCount()),
      compiler_major_(gpu_info.adreno_info.cl_compiler_version.major) {
  const int src_slices = CeilDiv(src_channels, 4);
  GuessBestParams(gpu_info, src_slices, CeilDiv(dst_channels, 4), dst_shape);
  // The callers of this constructor pass stride 1 and zero padding to GenerateCode, which is what
  // the flags require. The kernel sizes of 1 below are still needed by the loops that older
  // compilers keep.
  if (compiler_major_ >= kConcurrencyAttributeCompiler) {
    params_.x_kernel_is_1 = true;
    params_.y_kernel_is_1 = true;
  }
  SetWorkGroupSize();
  args_.AddInt("filter_offset", ElementsPerBlock() * params_.dst_slices_per_thread * src_slices);
  args_.AddInt("kernel_size_x", 1);
  args_.AddInt("kernel_size_y", 1);
}

int ConvUpdateConst::ElementsPerBlock() const { return IsF32(GetPrecision()) ? 4 : 2; }

// F32 takes one source slice per iteration and halves take up to two, so the largest slot is 4 *
// 64 = 256 bytes for the one and 4 * 2 * 32 = 256 for the other.
int ConvUpdateConst::SlotBytes() const {
  return (IsF32(GetPrecision()) ? 64 : 32) * params_.dst_slices_per_thread *
         params_.src_slices_per_iteration;
}

void ConvUpdateConst::SetWorkGroupSize() {
  // Both shapes hold 128 items with a single Z, so a full wave of 128 shares one Z and can share
  // one slot of weights.
  work_group_size_ = params_.linear_spatial ? int3(128, 1, 1) : int3(16, 8, 1);
}

void ConvUpdateConst::GuessBestParams(const GpuInfo& gpu_info, int src_slices, int dst_slices,
                                      const BHWC* dst_shape) {
  const bool f32 = IsF32(GetPrecision());
  // The inner loop advances by this number and tests only afterwards, so an odd slice count must
  // go one at a time: 3 slices in steps of 2 would read a fourth.
  params_.src_slices_per_iteration = (src_slices % 2 == 0 && !f32) ? 2 : 1;
  int& per_thread = params_.dst_slices_per_thread;
  // Slice counts 1 to 8 give 1, 2, 1, 4, 1, 2, 4, 4. From 7 on the last work item may cover slices
  // that do not exist; the generated bounds test skips them.
  per_thread = (dst_slices < 7 && dst_slices % 4 != 0) ? (dst_slices % 2 == 0 ? 2 : 1) : 4;
  params_.slices_first_launch = gpu_info.adreno_info.adreno_gpu == AdrenoGpu::kAdreno650;
  params_.linear_spatial = true;
  if (dst_shape != nullptr) {
    const int batch_width = dst_shape->b * dst_shape->w;
    const int height = dst_shape->h;
    // Counts the 128-item work groups needed by a linear index and by the shapes 128x1, 64x2, 32x4
    // and 16x8. For 100 x 10 pixels linear needs 8 and the best 2-D shape 10, so linear wins. For
    // 256 x 192 both need 384, and a tie goes to 2-D.
    const int linear = CeilDiv(batch_width * height, 128);
    const int best_2d = std::min({10 * linear, height * CeilDiv(batch_width, 128),
                                  CeilDiv(height, 2) * CeilDiv(batch_width, 64),
                                  CeilDiv(height, 4) * CeilDiv(batch_width, 32),
                                  CeilDiv(height, 8) * CeilDiv(batch_width, 16)});
    params_.linear_spatial = linear < best_2d;
    // Small outputs get fewer slices per work item and thus more work items. One work group with 8
    // slices gives at most 8 per unit, so 4 falls to 2 on the first test and to 1 on the second.
    // An unknown unit count of zero acts like the smallest load.
    const int compute_units = gpu_info.GetComputeUnitsCount();
    const float per_unit = compute_units == 0 ? 0.0f
                                              : static_cast<float>(linear * dst_slices) /
                                                    static_cast<float>(compute_units);
    if (per_unit < 32.0f && per_thread >= 4) per_thread = 2;
    if (per_unit < 16.0f && per_thread >= 2) per_thread = 1;
  }
  // Must stay last, as SlotBytes reads both slice numbers set above. F32 with 4 slices per thread
  // gives 3072 / 256 = 12 slots, even if the GPU can run 16 waves.
  params_.subgroup_slots = std::min(ScratchBudget(gpu_info.adreno_info) / SlotBytes(), max_waves_);
}

WeightsDescription ConvUpdateConst::GetWeightsDescription() const {
  WeightsDescription desc;
  desc.type = IsF32(GetPrecision()) ? DataType::FLOAT32 : DataType::FLOAT16;
  desc.layout = WeightsLayout::kOSpatialIOGroupI4O4;
  // The group size must equal the slices per thread, because the kernel reads weights in one
  // rising run and assigns consecutive blocks to r0, r1 and so on. Weights converted before this
  // parameter is final would land on the wrong outputs.
  desc.output_group_size = params_.dst_slices_per_thread;
  return desc;
}

// Appends the kernel in execution order and registers its scalar arguments. The text also refers
// to "biases", "xmem" and, with one source, "weights", which the upload methods must add under
// exactly these names.
void ConvUpdateConst::GenerateCode(const GpuInfo& gpu_info, const int2& stride, const int2& padding,
                                   const int2& dilation) {
  const TensorDescriptor& src_desc = definition_.src_tensors[0];
  AddSrcTensor("src_tensor", src_desc);
  // With a second source the weights are a bound buffer; otherwise UploadWeights supplies an
  // object of the same name and descriptor.
  if (definition_.src_tensors.size() == 2) {
    AddSrcBuffer("weights", UpdateConstWeightsDescriptor(GetPrecision()));
  }
  AddDstTensor("dst_tensor", definition_.dst_tensors[0]);
  // Only a placeholder: the real value needs the source tensor, so BindArguments sets it.
  if (params_.weights_per_row) args_.AddInt("y_offset", 0);
  const int elements_per_subgroup = SlotBytes() / 16;
  args_.AddInt("elements_per_subgroup", elements_per_subgroup);
  // Shifts subgroup ids so that the highest ones fill the buffer. With 12 slots of 16 elements and
  // 16 waves the offset is -64, and ids 4 to 15 land on slots 0 to 11.
  args_.AddInt("const_mem_offset", (params_.subgroup_slots - max_waves_) * elements_per_subgroup);
  args_.AddInt("stride_x", stride.x);
  args_.AddInt("stride_y", stride.y);
  args_.AddInt("padding_x", padding.x);
  args_.AddInt("padding_y", padding.y);
  args_.AddInt("dilation_x", dilation.x);
  args_.AddInt("dilation_y", dilation.y);

  const int per_thread = params_.dst_slices_per_thread;
  const int per_step = params_.src_slices_per_iteration;
  const bool f32 = IsF32(GetPrecision());
  const bool batch = src_desc.HasAxis(Axis::BATCH);
  std::string c = UpdateConstPragmas();
  // Holds the number of running subgroups to the number of slots. Below this compiler version
  // PostCompileCheck guards the same rule.
  if (compiler_major_ >= kConcurrencyAttributeCompiler) {
    absl::StrAppend(&c, "__attribute__((qcom_max_concurrent_subgroups(", params_.subgroup_slots,
                    ")))\n");
  }
  c += "__kernel void main_function(\n$0) {\n";
  // With slices launched first, the group ids arrive permuted while the local ids do not: group
  // dimension 0 counts Z, 1 counts X and 2 counts Y. get_global_id would mix the two orders. These
  // strings and work_group_launch_order_ below must change together.
  const char* group_x = "get_group_id(1) * get_local_size(0) + get_local_id(0)";
  const char* group_y = "get_group_id(2) * get_local_size(1) + get_local_id(1)";
  const char* group_z = "get_group_id(0) * get_local_size(2) + get_local_id(2)";
  if (params_.linear_spatial) {
    absl::StrAppend(&c, "  int linear_spatial = ",
                    params_.slices_first_launch ? group_x : "get_global_id(0)", ";\n");
    // Batch varies fastest. With batch 2 and width 6, index 15 gives B = 1, leaves 7, and so X =
    // 1, Y = 1.
    if (batch) {
      c += "  int B = linear_spatial % args.dst_tensor.Batch();\n";
      c += "  linear_spatial = linear_spatial / args.dst_tensor.Batch();\n";
    }
    c += "  int X = linear_spatial % args.dst_tensor.Width();\n";
    c += "  int Y = linear_spatial / args.dst_tensor.Width();\n";
    absl::StrAppend(&c, "  int Z = ", params_.slices_first_launch ? group_z : "get_global_id(2)",
                    ";\n");
  } else if (params_.slices_first_launch) {
    absl::StrAppend(&c, "  int X = ", group_x, ";\n  int Y = ", group_y, ";\n  int Z = ", group_z,
                    ";\n");
    if (batch) c += "  int B = X % args.dst_tensor.Batch();\n  X = X / args.dst_tensor.Batch();\n";
  } else {
    c += "  int X = get_global_id(0);\n  int Y = get_global_id(1);\n";
    if (batch) c += "  int B = X % args.dst_tensor.Batch();\n  X = X / args.dst_tensor.Batch();\n";
    c += "  int Z = get_global_id(2);\n";
  }
  if (batch) c += "  args.src_tensor.SetBatchRef(B);\n  args.dst_tensor.SetBatchRef(B);\n";
  // The dispatch is rounded up to whole work groups, so items beyond the output must leave before
  // they read or write.
  absl::StrAppend(&c, "  if (X >= args.dst_tensor.Width() || Y >= args.dst_tensor.Height() || Z * ",
                  per_thread, " >= args.dst_tensor.Slices()) return;\n\n");
  for (int j = 0; j < per_thread; ++j) {
    absl::StrAppend(&c, "  ACCUM_FLT4 r", j, " = (ACCUM_FLT4)(0, 0, 0, 0);\n");
  }
  c += "\n";
  std::string start = "0";
  std::string end = "args.src_tensor.Slices()";
  // With 3 output and 2 source slices per group and one slice per thread, Z = 4 belongs to group 1
  // and reads source slices 2 and 3.
  if (params_.grouped) {
    absl::StrAppend(&c, "  int group_id = (Z * ", per_thread, ") / args.dst_group_size;\n");
    c += "  int src_start_slice = group_id * args.src_group_size;\n";
    c += "  int src_end_slice = src_start_slice + args.src_group_size;\n";
    start = "src_start_slice";
    end = "src_end_slice";
  }
  // The padding argument is the negated leading padding, so with stride 2 and padding 1 the item X
  // = 0 starts at -1 and X = 3 at 5.
  c += "  int x_coord = mad24(X, args.stride_x, args.padding_x);\n";
  c += "  int y_coord = mad24(Y, args.stride_y, args.padding_y);\n";
  c += "  int coord_x, coord_y, coord_s;\n";
  c += params_.weights_per_row ? "  int f_offset = Z * args.filter_offset + Y * args.y_offset;\n"
                               : "  int f_offset = Z * args.filter_offset;\n";
  absl::StrAppend(&c, "\n  int subgroup_id = (int)(", GetQcomSubgroupIdCode(gpu_info.adreno_info),
                  ");\n");
  c += "  int c_offset = mad24(subgroup_id, args.elements_per_subgroup, args.const_mem_offset);\n";
  c += f32 ? "  __constant float4* weights_cache = args.xmem.GetPtr(c_offset);\n\n"
           : "  __constant half16* weights_cache = args.xmem.GetPtr<half16>(c_offset);\n\n";

  // Gathers the range tests for axes on which the storage does not itself return zero outside the
  // image. It stays empty when no test is needed.
  std::string check;
  const auto add_check = [&check](const char* term) {
    check = check.empty() ? term : absl::StrCat(check, " && ", term);
  };
  // The nesting y, x, source slice, output slice is the order of the weights in memory; swapping
  // loops would break the running f_offset.
  if (!params_.y_kernel_is_1) {
    c += "  int y = 0;\n  do {\n  coord_y = mad24(y, args.dilation_y, y_coord);\n";
    if (!src_desc.SupportsZeroClamp(Axis::HEIGHT, gpu_info)) {
      // The flag is taken before the clamp. The clamp makes the address valid, and the flag later
      // cancels the value read there.
      c += "  bool in_y = coord_y >= 0 && coord_y < args.src_tensor.Height();\n";
      c += "  coord_y = clamp(coord_y, 0, args.src_tensor.Height() - 1);\n";
      add_check("in_y");
    }
  } else {
    c += "  coord_y = Y;\n";
  }
  if (!params_.x_kernel_is_1) {
    c += "  int x = 0;\n  do {\n  coord_x = mad24(x, args.dilation_x, x_coord);\n";
    if (!src_desc.SupportsZeroClamp(Axis::WIDTH, gpu_info)) {
      c += "  bool in_x = coord_x >= 0 && coord_x < args.src_tensor.Width();\n";
      c += "  coord_x = clamp(coord_x, 0, args.src_tensor.Width() - 1);\n";
      add_check("in_x");
    }
  } else {
    c += "  coord_x = X;\n";
  }
  const TensorStorageType storage = src_desc.GetStorageType();
  const bool linear_storage =
      storage == TensorStorageType::BUFFER || storage == TensorStorageType::IMAGE_BUFFER;
  bool selects = false;
  if (linear_storage) {
    absl::StrAppend(&c, "  int addr = args.src_tensor.GetAddress(coord_x, coord_y, ", start,
                    ");\n");
    c += "  int dz = args.src_tensor.SliceStride();\n";
    // Address -1 reads as zero here, which saves the multiplication. The stride must become zero
    // too, or the second slice would step from -1 to a real address.
    if (src_desc.ReturnsZeroForNegOneRead(gpu_info) && !check.empty()) {
      absl::StrAppend(&c, "  addr = select(-1, addr, ", check, ");\n");
      absl::StrAppend(&c, "  dz = select(0, dz, ", check, ");\n");
      selects = true;
    }
  }
  const std::string factor = check.empty() ? "" : absl::StrCat(" * INIT_FLT(", check, ")");
  absl::StrAppend(&c, "  coord_s = ", start, ";\n  do {\n");
  for (int i = 0; i < per_step; ++i) {
    if (selects) {
      absl::StrAppend(&c, "    FLT4 src", i, " = args.src_tensor.Read(addr); addr += dz;");
    } else if (linear_storage) {
      absl::StrAppend(&c, "    FLT4 src", i, " = args.src_tensor.Read(addr)", factor,
                      "; addr += dz;");
    } else {
      absl::StrAppend(&c, "    FLT4 src", i, " = args.src_tensor.Read(coord_x, coord_y, coord_s)",
                      factor, ";");
    }
    c += " coord_s++;\n";
  }
  // One step uses exactly one slot: for 4 slices per thread, F32 gives 4 * 4 * 1 = 16 elements and
  // paired halves give 2 * 4 * 2 = 16, both 256 bytes.
  const int count = ElementsPerBlock() * per_thread * per_step;
  absl::StrAppend(&c, "    ", UpdateConstLoad(GetPrecision(), count), "\n");
  // The offset moves on after the load has used it, and the sync stands between the load and the
  // multiplications that read the slot.
  absl::StrAppend(&c, "    f_offset += ", count, ";\n    ", kUpdateConstSync, "\n");
  // Blocks are numbered by source slice first, then output slice: with 4 slices per thread, src1
  // and r2 use block 1 * 4 + 2 = 6.
  for (int i = 0; i < per_step; ++i) {
    for (int j = 0; j < per_thread; ++j) {
      c += UpdateConstMultiply(GetPrecision(), absl::StrCat("r", j), absl::StrCat("src", i),
                               i * per_thread + j);
    }
  }
  absl::StrAppend(&c, "  } while (coord_s < ", end, ");\n");
  if (!params_.x_kernel_is_1) c += "  x++;\n  } while (x < args.kernel_size_x);\n";
  if (!params_.y_kernel_is_1) c += "  y++;\n  } while (y < args.kernel_size_y);\n";
  c += "\n";
  absl::StrAppend(&c, "  coord_s = mul24(Z, ", per_thread, ");\n  coord_x = X;\n  coord_y = Y;\n");
  // Each output slice is tested alone, since the last work item may be partly filled: with 7
  // slices and 4 per thread, Z = 1 writes slices 4 to 6 and skips 7.
  for (int j = 0; j < per_thread; ++j) {
    absl::StrAppend(&c, "  if (coord_s < args.dst_tensor.Slices()) {\n", "    FLT4 res = TO_FLT4(r",
                    j, ") + args.biases.Read(coord_s);\n",
                    "    args.dst_tensor.Write(res, coord_x, coord_y, coord_s);\n",
                    "    coord_s++;\n  }\n");
  }
  c += "}\n";
  code_ = std::move(c);
  if (params_.slices_first_launch) work_group_launch_order_ = int3(2, 0, 1);
  AddUpdateConstCompilerOptions(gpu_info, Cl20Models::k660And730, compiler_options_);
}

void ConvUpdateConst::UploadWeights(const Tensor<OHWI, DataType::FLOAT32>& weights) {
  const WeightsDescription weights_desc = GetWeightsDescription();
  const int scalar_size = UpdateConstScalarSize(GetPrecision());
  BufferDescriptor desc = UpdateConstWeightsDescriptor(GetPrecision());
  // The layout function counts scalars, so the byte size depends on the precision's scalar size.
  desc.data.resize(GetTotalElementsCountForLayout(weights_desc, weights.shape) * scalar_size);
  desc.size = desc.data.size();
  RearrangeWeights(weights, weights_desc, absl::MakeSpan(desc.data));
  args_.AddObject("weights", std::make_unique<BufferDescriptor>(std::move(desc)));
}

void ConvUpdateConst::UploadBias(const Tensor<Linear, DataType::FLOAT32>& bias) {
  // The kernel reads a bias for each output slice whether or not the layer has one, so an empty
  // bias becomes a single zero.
  TensorDescriptor desc =
      CreateConstantLinearTensorDescriptor(definition_.GetDataType(), TensorStorageType::TEXTURE_2D,
                                           bias.data.empty() ? Zeros(1) : bias);
  args_.AddObject("biases", std::make_unique<TensorDescriptor>(std::move(desc)));
}

void ConvUpdateConst::AddXmemBuffer() {
  // Uses the final slot size and count; 12 slots of 256 bytes fill the 3072-byte budget.
  const int size = params_.subgroup_slots * SlotBytes();
  args_.AddObject("xmem", std::make_unique<BufferDescriptor>(
                              UpdateConstScratchDescriptor(GetPrecision(), size)));
}

// On older compilers nothing in the source limits concurrency, so the compiled kernel is rejected
// when it could run more waves than there are slots; two waves would then overwrite each other's
// weights.
absl::Status ConvUpdateConst::PostCompileCheck(const GpuInfo& gpu_info,
                                               const KernelInfo& kernel_info) {
  if (compiler_major_ >= kConcurrencyAttributeCompiler) return absl::OkStatus();
  // A kernel without private memory limits no waves, and would divide by zero below.
  const int waves = kernel_info.private_memory_size <= 0
                        ? gpu_info.adreno_info.GetMaximumWavesCount()
                        : gpu_info.adreno_info.GetMaximumWavesCount(kernel_info.private_memory_size,
                                                                    /*full_wave=*/true);
  if (waves > params_.subgroup_slots) {
    return util::ResourceExhaustedError(
        absl::StrCat("We cannot create so many subgroups for ConvUpdateConst - ", waves));
  }
  return absl::OkStatus();
}

absl::Status ConvUpdateConst::BindArguments(ArgumentsBinder* args) {
  if (!params_.weights_per_row) return absl::OkStatus();
  // One row's weights for one Z. With 2 source slices, F32 and one slice per thread this is 8
  // elements, and 5 rows make filter_offset 40. That replaces the constructor's value, which
  // covers a single matrix.
  const int y_offset = ElementsPerBlock() * params_.dst_slices_per_thread * src_[0]->Slices();
  VORA_RETURN_IF_ERROR(args->SetInt("y_offset", y_offset));
  VORA_RETURN_IF_ERROR(args->SetInt("filter_offset", src_[0]->Height() * y_offset));
  return absl::OkStatus();
}

// Must mirror how the kernel decodes its ids. A linear grid is padded to whole groups of 128, so
// 1000 pixels become 1024 items; a 2-D grid folds the batch into X.
int3 ConvUpdateConst::GetGridSize() const {
  const int width = dst_[0]->Width();
  const int height = dst_[0]->Height();
  const int batch = dst_[0]->Batch();
  const int slices = CeilDiv(dst_[0]->Slices(), params_.dst_slices_per_thread);
  if (params_.linear_spatial) {
    return int3(CeilDiv(width * height * batch, 128) * 128, 1, slices);
  }
  return int3(batch * width, height, slices);
}

void ConvUpdateConst::GetPossibleKernelWorkGroups(TuningType tuning_type, const GpuInfo& gpu_info,
                                                  const KernelInfo& kernel_info,
                                                  std::vector<int3>* work_groups) const {
  const bool exhaustive = tuning_type == TuningType::kExhaustive;
  const bool fast = tuning_type == TuningType::kFast;
  // Weights differ by row here, so a wave must stay within one Y. An X size of 128 with Y size 1
  // ensures that.
  if (params_.weights_per_row) {
    if (exhaustive) {
      GetPossibleWorkGroupsXMultipleOf(128, gpu_info, kernel_info, grid_size_,
                                       WorkGroupSizeAlignment::PRECISE, work_groups);
    } else {
      work_groups->push_back(int3(128, 1, 8));
    }
  } else if (params_.linear_spatial) {
    if (exhaustive) {
      GetPossibleWorkGroupsXMultipleOf(128, gpu_info, kernel_info, grid_size_,
                                       WorkGroupSizeAlignment::PRECISE, work_groups);
    } else {
      work_groups->push_back(fast ? GetWorkGroupXY128ConvLinear(grid_size_) : int3(16, 8, 1));
    }
  } else if (exhaustive) {
    GetPossibleWorkGroupsXYMultipleOf(128, gpu_info, kernel_info, grid_size_,
                                      WorkGroupSizeAlignment::PRECISE, work_groups);
  } else {
    work_groups->push_back(fast ? GetWorkGroupXY128Conv(grid_size_) : int3(16, 8, 1));
  }
}

ConvUpdateConst CreateConvUpdateConst(const GpuInfo& gpu_info, const OperationDef& definition,
                                      const Convolution2DAttributes& attr, const BHWC* dst_shape) {
  const OHWI& w = attr.weights.shape;
  ConvUpdateConst result(gpu_info, definition, attr, BHWC(w.o, w.h, w.w, w.i), dst_shape);
  // The kernel adds the padding to the coordinate, hence the minus signs; sizes go in as (w, h).
  result.GenerateCode(gpu_info, int2(attr.strides.w, attr.strides.h),
                      int2(-attr.padding.prepended.w, -attr.padding.prepended.h),
                      int2(attr.dilations.w, attr.dilations.h));
  result.UploadWeights(attr.weights);
  result.UploadBias(attr.bias);
  result.AddXmemBuffer();
  return result;
}

ConvUpdateConst CreateConvUpdateConst(const GpuInfo& gpu_info, const OperationDef& definition,
                                      const FullyConnectedAttributes& attr, const BHWC* dst_shape) {
  ConvUpdateConst result(gpu_info, definition, attr.weights.shape.i, attr.weights.shape.o,
                         dst_shape);
  result.GenerateCode(gpu_info, int2(1, 1), int2(0, 0), int2(1, 1));
  result.UploadWeights(attr.weights);
  result.UploadBias(attr.bias);
  result.AddXmemBuffer();
  return result;
}

ConvUpdateConst CreateConvUpdateConstDynamicWeights(const GpuInfo& gpu_info,
                                                    const OperationDef& definition,
                                                    const Convolution2DAttributes& attr,
                                                    const BHWC& weights_shape,
                                                    const BHWC* dst_shape) {
  // No weights are uploaded, so the definition must carry a second source tensor, or the kernel's
  // "weights" would stay undeclared.
  ConvUpdateConst result(gpu_info, definition, attr, weights_shape, dst_shape);
  result.GenerateCode(gpu_info, int2(attr.strides.w, attr.strides.h),
                      int2(-attr.padding.prepended.w, -attr.padding.prepended.h),
                      int2(attr.dilations.w, attr.dilations.h));
  result.UploadBias(attr.bias);
  result.AddXmemBuffer();
  return result;
}

ConvUpdateConst CreateConvUpdateConstBatchedMatMul(const GpuInfo& gpu_info,
                                                   const OperationDef& definition,
                                                   const OHWI& weights_shape,
                                                   const BHWC* dst_shape) {
  ConvUpdateConst result(gpu_info, definition, weights_shape.i, weights_shape.o, dst_shape);
  // Set before GenerateCode, which reads both. A linear index could put several rows into one
  // wave, though the rows need different weights. The constructor has already chosen a work group
  // size, so it is replaced by hand.
  result.mutable_params().linear_spatial = false;
  result.mutable_params().weights_per_row = true;
  result.work_group_size_ = int3(128, 1, 1);
  result.GenerateCode(gpu_info, int2(1, 1), int2(0, 0), int2(1, 1));
  result.UploadBias(Zeros(weights_shape.o));
  result.AddXmemBuffer();
  return result;
}

ConvUpdateConst CreateConvUpdateConstWino4x4To6x6(const GpuInfo& gpu_info,
                                                  const OperationDef& definition,
                                                  const Convolution2DAttributes& attr,
                                                  const BHWC* dst_shape) {
  ConvUpdateConst result(gpu_info, definition, attr.weights.shape.i, attr.weights.shape.o,
                         dst_shape);
  result.mutable_params().linear_spatial = false;
  result.mutable_params().weights_per_row = true;
  result.work_group_size_ = int3(128, 1, 1);
  result.GenerateCode(gpu_info, int2(1, 1), int2(0, 0), int2(1, 1));
  Tensor<OHWI, DataType::FLOAT32> winograd_weights;
  // The transform turns each 3x3 kernel into 36 values, one for each row of the transformed
  // source, which is why the per-row path with a 1x1 kernel fits.
  RearrangeWeightsToWinograd4x4To6x6Weights(attr.weights, &winograd_weights);
  result.UploadWeights(winograd_weights);
  // Texture reads past the end give zero, so one zero biases every output slice.
  result.UploadBias(Zeros(1));
  result.AddXmemBuffer();
  return result;
}

}  // namespace tflite::gpu
