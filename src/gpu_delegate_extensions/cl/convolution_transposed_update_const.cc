/*
 * Builds OpenCL kernels for transposed convolutions of stride 2, as strings put together while the
 * 2x2, 3x3 or 4x4 variant is constructed. A list of taps ties the parts together: its order
 * becomes the weight layout and also the order of the emitted multiplies. In the kernel, a work
 * item walks the source slices, loads weights in batches into the slot of its wave, adds to four
 * accumulators and writes up to four output pixels. The Create functions construct a variant, then
 * Complete attaches weights, biases and scratch; BindArguments supplies the weight offset once
 * tensors are bound.
 */
#include "gpu_delegate_extensions/cl/convolution_transposed_update_const.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/cl/update_const.h"
#include "tensorflow/lite/delegates/gpu/common/task/tensor_desc.h"
#include "tensorflow/lite/delegates/gpu/common/task/weights_conversion.h"
#include "tensorflow/lite/delegates/gpu/common/task/work_group_picking.h"
#include "util/status_macros.h"

namespace tflite::gpu {
namespace {

// Splits the code into two paths: F32 works with float4 weights, while F16 and F32_F16 both take
// the half path.
bool IsF32(CalculationsPrecision precision) { return precision == CalculationsPrecision::F32; }

// Rounds up for non-negative values: an output 5 pixels wide needs (5 + 1) / 2 = 3 blocks of two
// pixels.
int CeilDiv(int value, int divisor) { return (value + divisor - 1) / divisor; }

// An accumulator (the output pixel it sums) and a source pixel of the 2x2 window, which meet at
// one kernel position.
struct Tap {
  // Index 0 to 3 in the 2x2 output block, with index % 2 as the column and index / 2 as the row;
  // it selects r0 to r3 in the kernel.
  int accumulator;
  // Index 0 to 3 in the source window, numbered like the accumulators; it selects src0 to src3.
  int source;
  // Row-major position in the convolution kernel: row 1, column 2 is 5 in a 3x3 kernel and 6 in a
  // 4x4 one.
  int kernel_index;
};

// The taps of a 3x3 kernel for the parity of the leading padding: a source pixel b of the window
// reaches output pixel a at kernel column (a % 2) - 2 (b % 2) + (1 for odd, 2 for even padding),
// and likewise for the rows. Sorted by accumulator, then source.
std::vector<Tap> Taps3x3(const int2& padding) {
  // The shift equals the padding minus twice PaddingOffset, so only parity matters here: padding 3
  // has offset 1 and leaves 3 - 2 = 1, padding 0 has offset -1 and leaves 0 + 2 = 2.
  const int x_shift = (padding.x & 1) != 0 ? 1 : 2;
  const int y_shift = (padding.y & 1) != 0 ? 1 : 2;
  std::vector<Tap> taps;
  for (int a = 0; a < 4; ++a) {
    for (int b = 0; b < 4; ++b) {
      const int column = a % 2 - 2 * (b % 2) + x_shift;
      const int row = a / 2 - 2 * (b / 2) + y_shift;
      // Three of the four column pairs and three of the four row pairs pass, so there are 9 taps
      // for either parity and each kernel position occurs once. With odd padding, a = 0 and b = 1
      // give column 0 - 2 + 1 = -1, which is dropped.
      if (column >= 0 && column < 3 && row >= 0 && row < 3)
        taps.push_back({a, b, row * 3 + column});
    }
  }
  return taps;
}

// The taps of a 4x4 kernel with leading padding 1, source-major.
std::vector<Tap> Taps4x4() {
  std::vector<Tap> taps;
  for (int b = 0; b < 4; ++b) {
    for (int a = 0; a < 4; ++a) {
      // The result is in 0 to 3 for any a and b, so no range test is needed and all 16 pairs are
      // taps. Source 0 meets accumulator 0 at column 2, row 2, which is kernel index 10.
      const int column = a % 2 - 2 * (b % 2) + 2;
      const int row = a / 2 - 2 * (b / 2) + 2;
      taps.push_back({a, b, row * 4 + column});
    }
  }
  return taps;
}

// Turns the tap order into the storage order of the weights: block i in the buffer holds kernel
// position remap[i]. The kernel can then read the buffer straight through while it emits its taps
// in list order.
std::vector<int> Remap(const std::vector<Tap>& taps) {
  std::vector<int> remap;
  remap.reserve(taps.size());
  for (const Tap& tap : taps) remap.push_back(tap.kernel_index);
  return remap;
}

// The first source column or row of the window relative to the block index. Division truncates
// toward zero, hence the separate branch below 1: padding 1 and 2 give 0, padding 3 gives 1,
// padding 0 and -1 give -1.
int PaddingOffset(int padding) { return padding >= 1 ? (padding - 1) / 2 : (padding - 2) / 2; }

// Both dimensions of kernel and stride must match, since the generated code has the 2x2 output
// block and the tap positions built in. Padding is left to the callers because each variant has
// its own condition.
bool IsStride2(const ConvolutionTransposedAttributes& attr, int kernel) {
  return attr.weights.shape.w == kernel && attr.weights.shape.h == kernel && attr.stride.w == 2 &&
         attr.stride.h == 2;
}

std::string KernelStart() { return UpdateConstPragmas() + "__kernel void main_function($0) {\n"; }

// With a batch axis, the first global id runs over width and batch together, so GetGridSize
// multiplies by the batch count: id 7 with batch 2 is X = 3, B = 1. The batch refs have to be set
// before the first tensor read or write, so this text comes first in the body.
std::string IndexX(const OperationDef& definition) {
  if (!definition.dst_tensors[0].HasAxis(Axis::BATCH)) return "  int X = get_global_id(0);\n";
  return "  int linear_id = get_global_id(0);\n"
         "  int X = linear_id / args.dst_tensor.Batch();\n"
         "  int B = linear_id % args.dst_tensor.Batch();\n"
         "  args.src_tensor.SetBatchRef(B);\n"
         "  args.dst_tensor.SetBatchRef(B);\n";
}

// Accumulators, the weight offset of the slice and the slot of this wave.
std::string SlotSetUp(const GpuInfo& gpu_info, CalculationsPrecision precision,
                      const char* c_offset) {
  std::string c;
  for (int r = 0; r < 4; ++r) absl::StrAppend(&c, "  ACCUM_FLT4 r", r, " = (ACCUM_FLT4)(0.0f);\n");
  // Needs Z to be declared earlier in the kernel text. Output slices lie one after another in the
  // weights, so slice Z starts Z * filter_offset elements in.
  c += "  int f_offset = Z * args.filter_offset;\n";
  absl::StrAppend(&c, "  int wave_id = (int)(", GetQcomSubgroupIdCode(gpu_info.adreno_info),
                  ");\n");
  // The expression passed in multiplies wave_id, so it has to follow that declaration. Waves with
  // different ids get separate slots in the shared scratch buffer.
  absl::StrAppend(&c, "  int c_offset = ", c_offset, ";\n");
  c += IsF32(precision)
           ? "  __constant float4* weights_cache = args.xmem.GetPtr(c_offset);\n"
           : "  __constant half16* weights_cache = args.xmem.GetPtr<half16>(c_offset);\n";
  return c;
}

// Loads `count` elements at f_offset and moves the offset on, so the batches of all source slices
// consume the weights in one pass. The sync stands between the load and the multiplies that read
// the loaded data. `count` has to match the taps that follow: 4 elements per tap in F32, 2
// otherwise.
std::string Batch(CalculationsPrecision precision, int count) {
  return absl::StrCat("  ", UpdateConstLoad(precision, count), "\n  f_offset += ", count, ";\n  ",
                      kUpdateConstSync, "\n");
}

// Used between two batches of the same loop body, because the next load overwrites the slot that
// the multiplies before it read.
std::string Sync() { return absl::StrCat("  ", kUpdateConstSync, "\n"); }

// The multiplies of taps [first, last), with blocks counted from the start of the batch.
std::string Multiplies(CalculationsPrecision precision, const std::vector<Tap>& taps, int first,
                       int last) {
  std::string c;
  for (int t = first; t < last; ++t) {
    // The block index restarts at 0 for each batch because each load fills the slot from its
    // start: taps 3 to 5 use blocks 0 to 2.
    c += UpdateConstMultiply(precision, absl::StrCat("r", taps[t].accumulator),
                             absl::StrCat("src", taps[t].source), t - first);
  }
  return c;
}

// The set-up of the four window reads for linear storage, with the columns and rows of the window
// given as expressions.
std::string WindowSetUp(TensorStorageType storage, const std::string columns[2],
                        const std::string rows[2]) {
  // Other storage types are read by coordinates and need no addresses.
  if (storage != TensorStorageType::BUFFER && storage != TensorStorageType::IMAGE_BUFFER) return "";
  std::string c;
  for (int i = 0; i < 2; ++i) {
    // The expressions go in without parentheses, which holds for sums such as SRC_X + 1 because
    // addition binds tighter than the comparisons.
    absl::StrAppend(&c, "  bool in_x", i, " = ", columns[i], " >= 0 && ", columns[i],
                    " < args.src_tensor.Width();\n");
  }
  for (int j = 0; j < 2; ++j) {
    absl::StrAppend(&c, "  bool in_y", j, " = ", rows[j], " >= 0 && ", rows[j],
                    " < args.src_tensor.Height();\n");
  }
  if (storage == TensorStorageType::BUFFER) {
    for (int i = 0; i < 2; ++i) {
      // Clamping keeps the address inside the buffer even for a pixel outside the source;
      // WindowRead then multiplies that value by zero. This is also why one common slice step dz
      // is enough here.
      absl::StrAppend(&c, "  int xc", i, " = clamp(", columns[i],
                      ", 0, args.src_tensor.Width() - 1);\n");
    }
    for (int j = 0; j < 2; ++j) {
      absl::StrAppend(&c, "  int yc", j, " = clamp(", rows[j],
                      ", 0, args.src_tensor.Height() - 1);\n");
    }
    for (int n = 0; n < 4; ++n) {
      absl::StrAppend(&c, "  int addr_", n, " = args.src_tensor.GetAddress(xc", n % 2, ", yc",
                      n / 2, ", 0);\n");
    }
    c += "  int dz = args.src_tensor.SliceStride();\n";
    return c;
  }
  for (int n = 0; n < 4; ++n) {
    absl::StrAppend(&c, "  int addr_", n, " = args.src_tensor.GetAddress(", columns[n % 2], ", ",
                    rows[n / 2], ", 0);\n");
  }
  for (int n = 0; n < 4; ++n) {
    // A pixel outside the source gets address -1, and its step below is 0, so it stays at -1
    // through all slices. WindowRead applies no mask for image buffers and relies on this address
    // reading as zero.
    absl::StrAppend(&c, "  addr_", n, " = select(-1, addr_", n, ", (in_x", n % 2, " && in_y", n / 2,
                    "));\n");
  }
  for (int n = 0; n < 4; ++n) {
    absl::StrAppend(&c, "  int dz_", n, " = select(0, args.src_tensor.SliceStride(), (in_x", n % 2,
                    " && in_y", n / 2, "));\n");
  }
  return c;
}

// The read of window pixel `n`; `texture_read` is the read for storage without addresses.
std::string WindowRead(TensorStorageType storage, int n, const std::string& texture_read) {
  const int i = n % 2;
  const int j = n / 2;
  std::string read;
  if (storage == TensorStorageType::BUFFER) {
    read = absl::StrCat("args.src_tensor.Read(addr_", n, ") * (FLT)(in_x", i, " && in_y", j,
                        "); addr_", n, " += dz;");
  } else if (storage == TensorStorageType::IMAGE_BUFFER) {
    read = absl::StrCat("args.src_tensor.Read(addr_", n, "); addr_", n, " += dz_", n, ";");
  } else {
    // Carries its own semicolon and no bounds mask, so pixels outside the source depend on the
    // texture read returning zero for them.
    read = texture_read;
  }
  return absl::StrCat("  FLT4 src", n, " = ", read, "\n");
}

template <typename Operation>
void AddBiases(const GpuInfo& gpu_info, const OperationDef& definition,
               const ConvolutionTransposedAttributes& attr, Operation& op) {
  // Biases come from the attributes even when the weights arrive at run time. The object name has
  // to match args.biases in the kernel text, which reads one element per output slice.
  TensorDescriptor desc = CreateConstantLinearTensorDescriptor(
      gpu_info, definition.src_tensors[0].GetDataType(), attr.bias);
  op.args_.AddObject("biases", std::make_unique<TensorDescriptor>(std::move(desc)));
}

// The definition with the run-time weights as its second source.
OperationDef WithWeightsSource(const OperationDef& definition) {
  OperationDef result = definition;
  // Keeps just the first source, so the result has exactly two; Finish takes that count as the
  // sign to declare the weights as a source buffer.
  result.src_tensors = {definition.src_tensors[0]};
  result.src_tensors.push_back(TensorDescriptor(DeduceDataTypeFromPrecision(definition.precision),
                                                TensorStorageType::BUFFER, Layout::HWC));
  return result;
}

}  // namespace

ConvolutionTransposedUpdateConst::ConvolutionTransposedUpdateConst(const OperationDef& definition,
                                                                   std::vector<int> remap,
                                                                   int wave_bytes)
    : GPUOperation(definition), remap_(std::move(remap)), wave_bytes_(wave_bytes) {
  // 16 * 8 = 128 items with a single Z. The slot belongs to the wave while the weight offset
  // depends on Z, so items that share a wave must agree on Z.
  work_group_size_ = int3(16, 8, 1);
}

// Last step of each variant's constructor. It registers the tensors under the names used in the
// code. With two sources, "weights" becomes a bound buffer; with one, UploadWeights must add an
// object of that name.
void ConvolutionTransposedUpdateConst::Finish(const GpuInfo& gpu_info, std::string code) {
  AddSrcTensor("src_tensor", definition_.src_tensors[0]);
  AddDstTensor("dst_tensor", definition_.dst_tensors[0]);
  if (definition_.src_tensors.size() == 2) {
    AddSrcBuffer("weights", UpdateConstWeightsDescriptor(GetPrecision()));
  }
  code_ = std::move(code);
  AddUpdateConstCompilerOptions(gpu_info, Cl20Models::k660AndEvery7xx, compiler_options_);
}

WeightsDescription ConvolutionTransposedUpdateConst::GetWeightsDescription() const {
  WeightsDescription desc;
  // Has to agree with the pointer type chosen in SlotSetUp: F32_F16 stores half floats as well.
  desc.type = IsF32(GetPrecision()) ? DataType::FLOAT32 : DataType::FLOAT16;
  desc.layout = WeightsLayout::kOICustomSpatialI4O4;
  // One output slice per group keeps all weights of a slice together, which the offset Z *
  // filter_offset depends on.
  desc.output_group_size = 1;
  desc.spatial_remap = remap_;
  return desc;
}

void ConvolutionTransposedUpdateConst::UploadWeights(
    const Tensor<OHWI, DataType::FLOAT32>& weights) {
  const WeightsDescription weights_desc = GetWeightsDescription();
  BufferDescriptor desc = UpdateConstWeightsDescriptor(GetPrecision());
  // The element count comes from the layout, not from the raw shape, and the buffer must have its
  // full size before RearrangeWeights fills it. A 2x2 kernel with 8 input and 8 output channels
  // has 2 * 2 * 2 * 2 = 16 blocks of 16 values, or 1024 bytes in F32.
  desc.data.resize(GetTotalElementsCountForLayout(weights_desc, weights.shape) *
                   UpdateConstScalarSize(GetPrecision()));
  desc.size = desc.data.size();
  RearrangeWeights(weights, weights_desc, absl::MakeSpan(desc.data));
  args_.AddObject("weights", std::make_unique<BufferDescriptor>(std::move(desc)));
}

void ConvolutionTransposedUpdateConst::AddXmemBuffer(const GpuInfo& gpu_info) {
  // One slot for each wave that can run at once: 16 waves with slots of 192 bytes need 3072 bytes.
  // A smaller buffer would leave the highest wave ids without a slot.
  const int size = gpu_info.adreno_info.GetMaximumWavesCount() * wave_bytes_;
  args_.AddObject("xmem", std::make_unique<BufferDescriptor>(
                              UpdateConstScratchDescriptor(GetPrecision(), size)));
}

absl::Status ConvolutionTransposedUpdateConst::BindArguments(ArgumentsBinder* args) {
  // One 4x4 block per kernel position: 4 float4 or 2 half8 elements.
  const int per_slice = static_cast<int>(remap_.size()) * (IsF32(GetPrecision()) ? 4 : 2);
  // The number of source slices is taken from the bound tensor, so the constructors register the
  // argument with 0 and the value is set here. For a 3x3 kernel in F16 with 2 source slices it is
  // 2 * 9 * 2 = 36 elements per output slice.
  VORA_RETURN_IF_ERROR(args->SetInt("filter_offset", src_[0]->Slices() * per_slice));
  return absl::OkStatus();
}

void ConvolutionTransposedUpdateConst::GetPossibleKernelWorkGroups(
    TuningType tuning_type, const GpuInfo& gpu_info, const KernelInfo& kernel_info,
    std::vector<int3>* work_groups) const {
  // The tuning modes differ in how many candidates they offer; the default is the same 128-item
  // group that the constructor sets.
  if (tuning_type == TuningType::kExhaustive) {
    GetPossibleWorkGroupsXYMultipleOf(128, gpu_info, kernel_info, grid_size_,
                                      WorkGroupSizeAlignment::PRECISE, work_groups);
  } else if (tuning_type == TuningType::kFast) {
    work_groups->push_back(GetWorkGroupXY128Conv(grid_size_));
  } else {
    work_groups->push_back(int3(16, 8, 1));
  }
}

ConvolutionTransposedUpdateConst2x2::ConvolutionTransposedUpdateConst2x2(
    const OperationDef& definition, const GpuInfo& gpu_info)
    : ConvolutionTransposedUpdateConst(definition, {0, 1, 2, 3}, 128) {
  // Slot length in elements. It must stay in step with the 128 bytes given to the base class: 8 *
  // 16 = 128.
  args_.AddInt("c_off_x", 8);
  args_.AddInt("c_off_y", 0);
  args_.AddInt("filter_offset", 0);
  const CalculationsPrecision precision = GetPrecision();
  const TensorStorageType storage = definition.src_tensors[0].GetStorageType();
  std::string c = KernelStart() + IndexX(definition);
  c += "  int Y = get_global_id(1);\n  int Z = get_global_id(2);\n";
  // Drops items beyond the output, which occur when the global size is rounded up to whole work
  // groups.
  c += "  if (X * 2 >= args.dst_tensor.Width() || Y * 2 >= args.dst_tensor.Height() || Z >= "
       "args.dst_tensor.Slices()) return;\n";
  c += SlotSetUp(gpu_info, precision, "mad24(wave_id, args.c_off_x, args.c_off_y)");
  if (storage == TensorStorageType::BUFFER) {
    // Only the upper bounds are tested, since X and Y are global ids and cannot be negative. A
    // block past the source sums zeros and ends up with just the bias.
    c += "  bool in_x = X < args.src_tensor.Width();\n";
    c += "  bool in_y = Y < args.src_tensor.Height();\n";
    c += "  int xc = clamp(X, 0, args.src_tensor.Width() - 1);\n";
    c += "  int yc = clamp(Y, 0, args.src_tensor.Height() - 1);\n";
    c += "  int addr = args.src_tensor.GetAddress(xc, yc, 0);\n";
    c += "  int dz = args.src_tensor.SliceStride();\n";
  } else if (storage == TensorStorageType::IMAGE_BUFFER) {
    c += "  bool in_x = X < args.src_tensor.Width();\n";
    c += "  bool in_y = Y < args.src_tensor.Height();\n";
    c += "  int addr = args.src_tensor.GetAddress(X, Y, 0);\n";
    c += "  addr = select(-1, addr, (in_x && in_y));\n";
    c += "  int dz = select(0, args.src_tensor.SliceStride(), (in_x && in_y));\n";
  }
  c += "  for (int s = 0; s < args.src_tensor.Slices(); ++s) {\n";
  if (storage == TensorStorageType::BUFFER) {
    c += "  FLT4 src0 = args.src_tensor.Read(addr) * (FLT)(in_x && in_y); addr += dz;\n";
  } else if (storage == TensorStorageType::IMAGE_BUFFER) {
    c += "  FLT4 src0 = args.src_tensor.Read(addr); addr += dz;\n";
  } else {
    c += "  FLT4 src0 = args.src_tensor.Read(X, Y, s);\n";
  }
  // One source pixel feeds all four accumulators, each through the kernel position with the same
  // index.
  const std::vector<Tap> taps = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}};
  if (IsF32(precision)) {
    // Two F32 taps take 2 * 4 = 8 elements and fill the slot, so four taps need two batches. In
    // the half path 4 * 2 = 8 elements cover all taps at once.
    c += Batch(precision, 8) + Multiplies(precision, taps, 0, 2) + Sync();
    c += Batch(precision, 8) + Multiplies(precision, taps, 2, 4);
  } else {
    c += Batch(precision, 8) + Multiplies(precision, taps, 0, 4);
  }
  // X and Y change from block to output coordinates here, after the loop, because the source reads
  // above use the block index.
  c += "  }\n\n  X = X * 2;\n  Y = Y * 2;\n\n  FLT4 bias_val = args.biases.Read(Z);\n";
  // Odd output sizes cut the last block: at width 5, block 2 starts at column 4 and the writes to
  // column 5 are skipped.
  const char* guards[] = {"X < args.dst_tensor.Width() && Y < args.dst_tensor.Height()",
                          "X + 1 < args.dst_tensor.Width() && Y < args.dst_tensor.Height()",
                          "X < args.dst_tensor.Width() && Y + 1 < args.dst_tensor.Height()",
                          "X + 1 < args.dst_tensor.Width() && Y + 1 < args.dst_tensor.Height()"};
  const char* places[] = {"X, Y", "X + 1, Y", "X, Y + 1", "X + 1, Y + 1"};
  for (int r = 0; r < 4; ++r) {
    absl::StrAppend(&c, "  if (", guards[r], ") {\n    FLT4 result = TO_FLT4(r", r,
                    ") + bias_val;\n    args.dst_tensor.Write(result, ", places[r], ", Z);\n  }\n");
  }
  c += "}\n";
  Finish(gpu_info, std::move(c));
}

int3 ConvolutionTransposedUpdateConst2x2::GetGridSize() const {
  // Rounds up so that an odd last row or column still gets a block; the guards in the kernel drop
  // its missing half.
  return int3(dst_[0]->Batch() * CeilDiv(dst_[0]->Width(), 2), CeilDiv(dst_[0]->Height(), 2),
              dst_[0]->Slices());
}

ConvolutionTransposedUpdateConst3x3::ConvolutionTransposedUpdateConst3x3(
    const OperationDef& definition, const int2& padding, const GpuInfo& gpu_info)
    : ConvolutionTransposedUpdateConst(definition, Remap(Taps3x3(padding)), 192),
      padding_(padding) {
  args_.AddInt("elements_per_subgroup", 12);
  args_.AddInt("padding_x", PaddingOffset(padding.x));
  args_.AddInt("padding_y", PaddingOffset(padding.y));
  args_.AddInt("filter_offset", 0);
  const CalculationsPrecision precision = GetPrecision();
  const TensorStorageType storage = definition.src_tensors[0].GetStorageType();
  // Must be built from the same padding as the list handed to Remap, otherwise the multiplies
  // would pair pixels with the wrong weight blocks.
  const std::vector<Tap> taps = Taps3x3(padding);
  std::string c = KernelStart() + IndexX(definition);
  // Output and source positions are kept apart because the padding shifts only the source. With
  // padding 1, block 2 writes columns 4 and 5 and reads source columns 2 and 3.
  c += "  int DST_X = X * 2;\n  int SRC_X = X + args.padding_x;\n";
  c += "  int Y = get_global_id(1);\n  int DST_Y = Y * 2;\n  int SRC_Y = Y + args.padding_y;\n";
  c += "  int Z = get_global_id(2);\n";
  c += "  if (DST_X >= args.dst_tensor.Width() || DST_Y >= args.dst_tensor.Height() || Z >= "
       "args.dst_tensor.Slices()) return;\n";
  c += SlotSetUp(gpu_info, precision, "mul24(wave_id, args.elements_per_subgroup)");
  const std::string columns[] = {"SRC_X", "SRC_X + 1"};
  const std::string rows[] = {"SRC_Y", "SRC_Y + 1"};
  c += WindowSetUp(storage, columns, rows);
  c += "  for (int s = 0; s < args.src_tensor.Slices(); ++s) {\n";
  // All four pixels are read before the first batch, because the taps are sorted by accumulator
  // and even the early ones can refer to a late source pixel.
  for (int n = 0; n < 4; ++n) {
    c += WindowRead(
        storage, n,
        absl::StrCat("args.src_tensor.Read(SRC_X + ", n % 2, ", SRC_Y + ", n / 2, ", s);"));
  }
  if (IsF32(precision)) {
    // Nine taps make 36 elements in F32, loaded as 12 + 12 + 12, and 18 in the half path, loaded
    // as 12 + 6. These sums must equal the per-slice count in BindArguments, or f_offset drifts
    // from the second source slice on.
    c += Batch(precision, 12) + Multiplies(precision, taps, 0, 3) + Sync();
    c += Batch(precision, 12) + Multiplies(precision, taps, 3, 6) + Sync();
    c += Batch(precision, 12) + Multiplies(precision, taps, 6, 9);
  } else {
    c += Batch(precision, 12) + Multiplies(precision, taps, 0, 6) + Sync();
    c += Batch(precision, 6) + Multiplies(precision, taps, 6, 9);
  }
  c += "  }\n  FLT4 bias_val = args.biases.Read(Z);\n";
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      const std::string column = absl::StrCat("DST_X + ", i);
      const std::string row = absl::StrCat("DST_Y + ", j);
      // Accumulator 2 * j + i belongs to column i and row j of the block, the same numbering as in
      // the taps.
      absl::StrAppend(&c, "  if (", column, " < args.dst_tensor.Width() && ", row,
                      " < args.dst_tensor.Height()) {\n    FLT4 res0 = TO_FLT4(r", 2 * j + i,
                      ") + bias_val;\n    args.dst_tensor.Write(res0, ", column, ", ", row,
                      ", Z);\n  }\n");
    }
  }
  c += "}\n";
  Finish(gpu_info, std::move(c));
}

int3 ConvolutionTransposedUpdateConst3x3::GetGridSize() const {
  return int3(dst_[0]->Batch() * CeilDiv(dst_[0]->Width(), 2), CeilDiv(dst_[0]->Height(), 2),
              dst_[0]->Slices());
}

ConvolutionTransposedUpdateConst4x4::ConvolutionTransposedUpdateConst4x4(
    const OperationDef& definition, const GpuInfo& gpu_info)
    : ConvolutionTransposedUpdateConst(definition, Remap(Taps4x4()), 192) {
  args_.AddInt("elements_per_subgroup", 12);
  args_.AddInt("filter_offset", 0);
  Finish(gpu_info, GenerateCode(definition, gpu_info));
}

std::string ConvolutionTransposedUpdateConst4x4::GenerateCode(const OperationDef& definition,
                                                              const GpuInfo& gpu_info) const {
  const CalculationsPrecision precision = definition.precision;
  const TensorStorageType storage = definition.src_tensors[0].GetStorageType();
  const std::vector<Tap> taps = Taps4x4();
  std::string c = KernelStart() + IndexX(definition);
  c += "  int Y = get_global_id(1);\n  int Z = get_global_id(2);\n";
  // The comparison is > because blocks start one pixel early: at width 8, block 4 covers columns 7
  // and 8, and column 7 still has to be written.
  c += "  if (X * 2 > args.dst_tensor.Width() || Y * 2 > args.dst_tensor.Height() || Z >= "
       "args.dst_tensor.Slices()) return;\n";
  c += SlotSetUp(gpu_info, precision, "mul24(wave_id, args.elements_per_subgroup)");
  // With leading padding 1, the block at output columns 2X - 1 and 2X takes its input from source
  // columns X - 1 and X. The first of them is outside the source when X is 0.
  const std::string columns[] = {"X - 1", "X"};
  const std::string rows[] = {"Y - 1", "Y"};
  c += WindowSetUp(storage, columns, rows);
  c += "  for (int s = 0; s < args.src_tensor.Slices(); ++s) {\n";
  // Emits the read of a single window pixel so that it can be placed right before the batch that
  // first uses it.
  const auto read = [&](int n) {
    return WindowRead(
        storage, n,
        absl::StrCat("args.src_tensor.Read(X + ", n % 2 - 1, ", Y + ", n / 2 - 1, ", s);"));
  };
  if (IsF32(precision)) {
    // The taps are source-major, four per pixel, which fixes where the reads go: taps 3 to 5 end
    // pixel 0 and begin pixel 1, so pixel 1 is read before them. Taps 9 to 11 still belong to
    // pixel 2 and need no new read.
    c += read(0) + Batch(precision, 12) + Multiplies(precision, taps, 0, 3) + Sync();
    c += read(1) + Batch(precision, 12) + Multiplies(precision, taps, 3, 6) + Sync();
    c += read(2) + Batch(precision, 12) + Multiplies(precision, taps, 6, 9) + Sync();
    c += Batch(precision, 12) + Multiplies(precision, taps, 9, 12) + Sync();
    c += read(3) + Batch(precision, 8) + Multiplies(precision, taps, 12, 14) + Sync();
    c += Batch(precision, 8) + Multiplies(precision, taps, 14, 16);
  } else {
    // Six taps fit one batch here, reaching from pixel 0 into pixel 1, so both are read first. The
    // loads add up to 12 + 12 + 8 = 32 elements, 2 for each of 16 taps.
    c += read(0) + read(1) + Batch(precision, 12) + Multiplies(precision, taps, 0, 6) + Sync();
    c += read(2) + Batch(precision, 12) + Multiplies(precision, taps, 6, 12) + Sync();
    c += read(3) + Batch(precision, 8) + Multiplies(precision, taps, 12, 16);
  }
  c += "  }\n\n  X = X * 2 - 1;\n  Y = Y * 2 - 1;\n\n  FLT4 bias_val = args.biases.Read(Z);\n";
  // The first block starts at -1, so the left and top pixels need a lower bound. They need no
  // upper one: the early return leaves 2X at most the width, hence 2X - 1 is a valid column.
  const char* guards[] = {"X >= 0 && Y >= 0", "X + 1 < args.dst_tensor.Width() && Y >= 0",
                          "X >= 0 && Y + 1 < args.dst_tensor.Height()",
                          "X + 1 < args.dst_tensor.Width() && Y + 1 < args.dst_tensor.Height()"};
  const char* places[] = {"X, Y", "X + 1, Y", "X, Y + 1", "X + 1, Y+1"};
  for (int r = 0; r < 4; ++r) {
    absl::StrAppend(&c, "  if (", guards[r], ") {\n    FLT4 result = TO_FLT4(r", r,
                    ") + bias_val;\n    args.dst_tensor.Write(result, ", places[r], ", Z);\n  }\n");
  }
  c += "}\n";
  return c;
}

int3 ConvolutionTransposedUpdateConst4x4::GetGridSize() const {
  // The extra 2 pays for the blocks starting at -1: a width of 8 needs (8 + 2) / 2 = 5 blocks,
  // which cover columns -1 to 8.
  return int3(dst_[0]->Batch() * CeilDiv(dst_[0]->Width() + 2, 2),
              CeilDiv(dst_[0]->Height() + 2, 2), dst_[0]->Slices());
}

bool IsConvolutionTransposedUpdateConst2x2Supported(const GpuInfo& gpu_info, const OperationDef&,
                                                    const ConvolutionTransposedAttributes& attr) {
  // Leading padding must be zero because output block X is taken from source pixel X alone.
  // Trailing padding is not tested, as it only changes the output size and the kernel reads that
  // from the destination tensor.
  return IsConvUpdateConstSupported(gpu_info) && IsStride2(attr, 2) &&
         attr.padding.prepended.w == 0 && attr.padding.prepended.h == 0;
}

bool IsConvolutionTransposedUpdateConst3x3Supported(const GpuInfo& gpu_info, const OperationDef&,
                                                    const ConvolutionTransposedAttributes& attr) {
  // Padding is not restricted: its parity selects the tap order and the rest goes into the source
  // offset.
  return IsConvUpdateConstSupported(gpu_info) && IsStride2(attr, 3);
}

bool IsConvolutionTransposedUpdateConst4x4Supported(const GpuInfo& gpu_info, const OperationDef&,
                                                    const ConvolutionTransposedAttributes& attr) {
  // Padding 1 is built into the tap positions and the window columns X - 1 and X, so no other
  // value would give correct output.
  return IsConvUpdateConstSupported(gpu_info) && IsStride2(attr, 4) &&
         attr.padding.prepended.w == 1 && attr.padding.prepended.h == 1;
}

namespace {

// Shared tail of the Create functions. Without the upload, the operation must have been
// constructed with a second source, or the kernel has no "weights". Taking and returning the
// concrete type lets callers keep access to GetWeightsDescription.
template <typename Operation>
Operation Complete(Operation op, const GpuInfo& gpu_info, const OperationDef& definition,
                   const ConvolutionTransposedAttributes& attr, bool upload_weights) {
  if (upload_weights) op.UploadWeights(attr.weights);
  AddBiases(gpu_info, definition, attr, op);
  op.AddXmemBuffer(gpu_info);
  return op;
}

// Swaps into x, y order: the width padding becomes x and the height padding y.
int2 LeadingPadding(const ConvolutionTransposedAttributes& attr) {
  return int2(attr.padding.prepended.w, attr.padding.prepended.h);
}

}  // namespace

ConvolutionTransposedUpdateConst2x2 CreateConvolutionTransposedUpdateConst2x2(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr) {
  return Complete(ConvolutionTransposedUpdateConst2x2(definition, gpu_info), gpu_info, definition,
                  attr, true);
}

ConvolutionTransposedUpdateConst3x3 CreateConvolutionTransposedUpdateConst3x3(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr) {
  return Complete(ConvolutionTransposedUpdateConst3x3(definition, LeadingPadding(attr), gpu_info),
                  gpu_info, definition, attr, true);
}

ConvolutionTransposedUpdateConst4x4 CreateConvolutionTransposedUpdateConst4x4(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr) {
  return Complete(ConvolutionTransposedUpdateConst4x4(definition, gpu_info), gpu_info, definition,
                  attr, true);
}

ConvolutionTransposedUpdateConst2x2 CreateConvolutionTransposedUpdateConst2x2DynamicWeights(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr) {
  // The two-source definition goes only to the constructor. The original one is enough for
  // Complete, which reads just the first source's data type from it.
  return Complete(ConvolutionTransposedUpdateConst2x2(WithWeightsSource(definition), gpu_info),
                  gpu_info, definition, attr, false);
}

ConvolutionTransposedUpdateConst3x3 CreateConvolutionTransposedUpdateConst3x3DynamicWeights(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr) {
  // The padding still comes from the attributes and is fixed at construction; the run-time weights
  // have to be arranged in the tap order that belongs to it.
  return Complete(ConvolutionTransposedUpdateConst3x3(WithWeightsSource(definition),
                                                      LeadingPadding(attr), gpu_info),
                  gpu_info, definition, attr, false);
}

ConvolutionTransposedUpdateConst4x4 CreateConvolutionTransposedUpdateConst4x4DynamicWeights(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const ConvolutionTransposedAttributes& attr) {
  return Complete(ConvolutionTransposedUpdateConst4x4(WithWeightsSource(definition), gpu_info),
                  gpu_info, definition, attr, false);
}

}  // namespace tflite::gpu
