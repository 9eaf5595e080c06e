/*
 * Builds a depthwise convolution whose weights are copied in chunks into constant memory while the
 * kernel runs. The constructor fixes the chunk size and generates the kernel text, then the upload
 * lays out weights and bias in the order in which that text consumes them, and finally the scratch
 * buffer is sized for all waves. A tap is one filter position with four channel values, and the
 * bias is stored as one more tap. Chunk size, stored tap count and tap order are shared by
 * generator and upload, so they must change together.
 */
#include "gpu_delegate_extensions/cl/depthwise_conv_update_const.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/cl/half_bits.h"
#include "gpu_delegate_extensions/cl/update_const.h"
#include "tensorflow/lite/delegates/gpu/common/task/work_group_picking.h"

namespace tflite::gpu {
namespace {

bool IsF32(CalculationsPrecision precision) { return precision == CalculationsPrecision::F32; }

int RoundUp(int value, int multiple) { return (value + multiple - 1) / multiple * multiple; }

}  // namespace

// An `o` of 1 means one filter per input channel. The upload reads only output index 0, so a
// larger multiplier would lose weights.
bool IsDepthwiseConvUpdateConstSupported(const GpuInfo& gpu_info,
                                         const DepthwiseConvolution2DAttributes& attr) {
  return IsConvUpdateConstSupported(gpu_info) && attr.weights.shape.o == 1;
}

DepthwiseConvUpdateConst::DepthwiseConvUpdateConst(const OperationDef& definition,
                                                   const DepthwiseConvolution2DAttributes& attr,
                                                   const GpuInfo& gpu_info)
    : GPUOperation(definition) {
  work_group_size_ = int3(16, 8, 1);
  const int taps = attr.weights.shape.h * attr.weights.shape.w;
  // The count includes the bias and is made even because a half8 holds two taps. A 3x3 filter
  // gives 9 + 1 = 10, one chunk in either precision. A 5x5 filter gives 26, which fits the half
  // limit of 28 but is cut to 14 in F32 and so takes two chunks. StoredTaps and GenerateCode read
  // this value, so it must be set first.
  taps_per_chunk_ = std::min(RoundUp(taps + 1, 2), IsF32(GetPrecision()) ? 14 : 28);
  args_.AddInt("stride_x", attr.strides.w);
  args_.AddInt("stride_y", attr.strides.h);
  // The padding is negated so that the kernel can add it: the source x is X * stride_x +
  // padding_x.
  args_.AddInt("padding_x", -attr.padding.prepended.w);
  args_.AddInt("padding_y", -attr.padding.prepended.h);
  args_.AddInt("dilation_x", attr.dilations.w);
  args_.AddInt("dilation_y", attr.dilations.h);
  // The distance between the weights of two slices, in buffer elements rather than taps. A 3x3
  // filter takes 10 float4 or 5 half8.
  args_.AddInt("filter_offset", StoredTaps(taps) / TapsPerElement());
  args_.AddInt("c_off_x", taps_per_chunk_ / TapsPerElement());
  args_.AddInt("c_off_y", 0);
  AddSrcTensor("src_tensor", definition.src_tensors[0]);
  AddDstTensor("dst_tensor", definition.dst_tensors[0]);
  code_ = GenerateCode(gpu_info, attr);
  AddUpdateConstCompilerOptions(gpu_info, Cl20Models::k660And730, compiler_options_);
}

int DepthwiseConvUpdateConst::TapsPerElement() const { return IsF32(GetPrecision()) ? 1 : 2; }

// Rounds up to whole chunks because each load copies a full chunk; the last load would otherwise
// run into the next slice's weights. For 5x5 in F32, 26 taps are stored as 28.
int DepthwiseConvUpdateConst::StoredTaps(int taps) const {
  return RoundUp(taps + 1, taps_per_chunk_);
}

// Returns the expression for tap `t` and, where a new chunk starts, first appends the code that
// loads it. Calls must therefore go through the taps in rising order, once each. With 14 taps per
// chunk, t = 14 emits a load and yields F[0]; in half precision t = 5 yields F[2].s4567. Tap 0
// emits nothing, as GenerateCode has already loaded the first chunk.
std::string DepthwiseConvUpdateConst::GetWeightCode(int t, int load_count,
                                                    std::string& code) const {
  const int u = t % taps_per_chunk_;
  if (t > 0 && u == 0) {
    absl::StrAppend(&code, "    ", kUpdateConstSync, "\n    ",
                    UpdateConstLoad(GetPrecision(), load_count), "\n    f_offset += ", load_count,
                    ";\n    ", kUpdateConstSync, "\n");
  }
  if (IsF32(GetPrecision())) return absl::StrCat("F[", u, "]");
  return absl::StrCat("F[", u / 2, "].", u % 2 == 0 ? "s0123" : "s4567");
}

std::string DepthwiseConvUpdateConst::GenerateCode(const GpuInfo& gpu_info,
                                                   const DepthwiseConvolution2DAttributes& attr) {
  const int kernel_w = attr.weights.shape.w;
  const int kernel_h = attr.weights.shape.h;
  const int taps = kernel_w * kernel_h;
  const int load_count = taps_per_chunk_ / TapsPerElement();
  const TensorStorageType storage = definition_.src_tensors[0].GetStorageType();
  const bool buffer = storage == TensorStorageType::BUFFER;
  const bool image_buffer = storage == TensorStorageType::IMAGE_BUFFER;

  std::string c = UpdateConstPragmas();
  c += "__kernel void main_function($0) {\n";
  // The batch is folded into the first grid dimension, matching GetGridSize. With a batch of 2, id
  // 5 becomes X = 2 and B = 1.
  if (definition_.dst_tensors[0].HasAxis(Axis::BATCH)) {
    c += "  int linear_id = get_global_id(0);\n";
    c += "  int X = linear_id / args.dst_tensor.Batch();\n";
    c += "  int B = linear_id % args.dst_tensor.Batch();\n";
    c += "  args.src_tensor.SetBatchRef(B);\n";
    c += "  args.dst_tensor.SetBatchRef(B);\n";
  } else {
    c += "  int X = get_global_id(0);\n";
  }
  c += "  int Y = get_global_id(1);\n  int Z = get_global_id(2);\n";
  c += "  int x_src = mad24(X, args.stride_x, args.padding_x);\n";
  c += "  int y_src = mad24(Y, args.stride_y, args.padding_y);\n";
  for (int i = 0; i < kernel_w; ++i) {
    absl::StrAppend(&c, "  int gidx", i, " = x_src + ", i, " * args.dilation_x;\n");
  }
  for (int j = 0; j < kernel_h; ++j) {
    absl::StrAppend(&c, "  int gidy", j, " = y_src + ", j, " * args.dilation_y;\n");
  }
  // Work items beyond the destination leave here, before they read the source or write a result.
  c += "  if (X >= args.dst_tensor.Width() || Y >= args.dst_tensor.Height() || Z >= "
       "args.dst_tensor.Slices()) return;\n\n";
  c += "  ACCUM_FLT4 r0 = (ACCUM_FLT4)(0, 0, 0, 0);\n\n";
  c += "  int f_offset = mul24(Z, args.filter_offset);\n";
  absl::StrAppend(&c, "  int wave_id = (int)(", GetQcomSubgroupIdCode(gpu_info.adreno_info),
                  ");\n");
  // Each wave gets its own stretch of the scratch buffer, c_off_x elements long, so waves don't
  // overwrite each other's weights. With 10 elements per wave, wave 3 starts at 30.
  c += "  int c_offset = mad24(wave_id, args.c_off_x, args.c_off_y);\n";
  c += IsF32(GetPrecision()) ? "  __constant float4* F = args.xmem.GetPtr(c_offset);\n"
                             : "  __constant half8* F = args.xmem.GetPtr<half8>(c_offset);\n";
  absl::StrAppend(&c, "  ", UpdateConstLoad(GetPrecision(), load_count), "\n");
  // Moves on to the second chunk, which is where the next load from GetWeightCode starts.
  absl::StrAppend(&c, "  f_offset += ", load_count, ";\n");
  if (buffer || image_buffer) {
    // The flags must be taken before the clamping below, after which all coordinates are in range
    // and the outside taps could no longer be told apart.
    for (int i = 0; i < kernel_w; ++i) {
      absl::StrAppend(&c, "  bool x", i, "_in = gidx", i, " >= 0 && gidx", i,
                      " < args.src_tensor.Width();\n");
    }
    for (int j = 0; j < kernel_h; ++j) {
      absl::StrAppend(&c, "  bool y", j, "_in = gidy", j, " >= 0 && gidy", j,
                      " < args.src_tensor.Height();\n");
    }
    for (int i = 0; i < kernel_w; ++i) {
      absl::StrAppend(&c, "  gidx", i, " = clamp(gidx", i, ", 0, args.src_tensor.Width() - 1);\n");
    }
    for (int j = 0; j < kernel_h; ++j) {
      absl::StrAppend(&c, "  gidy", j, " = clamp(gidy", j, ", 0, args.src_tensor.Height() - 1);\n");
    }
  }
  if (image_buffer) c += "  int linear_addr;\n";
  // Taps are handled in groups of three: the reads, a sync, then the sums. A 3x3 filter makes
  // three groups; 5x5 makes nine, the last with a single tap.
  for (int first = 0; first < taps; first += 3) {
    // The test always holds; the block only scopes the names of its reads.
    absl::StrAppend(&c, "  if (Z >= -", first + 1, ") {\n");
    const int last = std::min(first + 3, taps);
    for (int t = first; t < last; ++t) {
      // Taps run row by row, as in UploadWeightsAndBias. In a 3x3 filter, tap 5 is column 2 of row
      // 1.
      const int kx = t % kernel_w;
      const int ky = t / kernel_w;
      const std::string xs = absl::StrCat("gidx", kx);
      const std::string ys = absl::StrCat("gidy", ky);
      const std::string check = absl::StrCat("(x", kx, "_in && y", ky, "_in)");
      std::string read;
      if (buffer) {
        // The clamped coordinate keeps the read inside the buffer, and the factor 0 or 1 then
        // drops the value of an outside tap.
        read = absl::StrCat("args.src_tensor.Read(", xs, ", ", ys, ", Z) * (FLT)", check);
      } else if (image_buffer) {
        // OpenCL's select returns its second argument when the condition is true, so an inside tap
        // keeps its address and an outside tap gets -1.
        absl::StrAppend(&c, "    linear_addr = args.src_tensor.GetAddress(", xs, ", ", ys,
                        ", Z);\n    linear_addr = select(-1, linear_addr, ", check, ");\n");
        read = "args.src_tensor.Read(linear_addr)";
      } else {
        read = absl::StrCat("args.src_tensor.Read(", xs, ", ", ys, ", Z)");
      }
      absl::StrAppend(&c, "    FLT4 s", t - first, " = ", read, ";\n");
    }
    absl::StrAppend(&c, "    ", kUpdateConstSync, "\n");
    for (int t = first; t < last; ++t) {
      // Kept as a statement of its own because the call may append a chunk load to `c`, and that
      // load has to come before the line that uses the weight.
      const std::string weight = GetWeightCode(t, load_count, c);
      absl::StrAppend(&c, "    r0 += TO_ACCUM_TYPE(s", t - first, " * ", weight, ");\n");
    }
    c += "  }\n";
  }
  // The bias is the tap after the last weight.
  const std::string bias = GetWeightCode(taps, load_count, c);
  // The bias can itself open a new chunk. With 14 taps in F32 it is tap 14, so the call above
  // emits one more load just for it.
  absl::StrAppend(&c, "  FLT4 res0 = TO_FLT4(r0) + ", bias, ";\n");
  c += "  args.dst_tensor.Write(res0, X, Y, Z);\n}\n";
  return c;
}

// Writes slice by slice, then tap by tap, four channels at a time. Six channels make two slices,
// and the last two lanes of the second stay zero. With a 3x3 filter that is 2 * 10 * 4 = 80
// values.
void DepthwiseConvUpdateConst::UploadWeightsAndBias(const Tensor<OHWI, DataType::FLOAT32>& weights,
                                                    const Tensor<Linear, DataType::FLOAT32>& bias) {
  const int channels = weights.shape.i;
  const int slices = (channels + 3) / 4;
  const int taps = weights.shape.h * weights.shape.w;
  const int stored = StoredTaps(taps);
  std::vector<float> values;
  values.reserve(slices * stored * 4);
  for (int s = 0; s < slices; ++s) {
    for (int t = 0; t < stored; ++t) {
      for (int lane = 0; lane < 4; ++lane) {
        const int channel = s * 4 + lane;
        float value = 0.0f;
        if (t < taps && channel < channels) {
          value = weights.data[weights.shape.LinearIndex(
              {0, t / weights.shape.w, t % weights.shape.w, channel})];
        } else if (t >= taps && channel < static_cast<int>(bias.data.size())) {
          // The taps that only fill up the last chunk get the bias as well, but the kernel reads
          // just the first of them. A channel without a bias value keeps zero.
          value = bias.data[channel];
        }
        values.push_back(value);
      }
    }
  }
  BufferDescriptor desc = UpdateConstWeightsDescriptor(GetPrecision());
  if (IsF32(GetPrecision())) {
    desc.data.resize(values.size() * sizeof(float));
    std::memcpy(desc.data.data(), values.data(), desc.data.size());
  } else {
    desc.data.resize(values.size() * sizeof(uint16_t));
    for (size_t i = 0; i < values.size(); ++i) {
      const uint16_t half = ToHalfBits(values[i]);
      std::memcpy(desc.data.data() + i * sizeof(half), &half, sizeof(half));
    }
  }
  // The size is in bytes and differs by precision, so it is taken after the data has been filled
  // in.
  desc.size = desc.data.size();
  args_.AddObject("weights", std::make_unique<BufferDescriptor>(std::move(desc)));
}

// Room for one chunk of four-lane taps per wave, for the largest number of waves the GPU can have.
// This has to agree with c_off_x, the step between waves in the kernel.
void DepthwiseConvUpdateConst::AddXmemBuffer(const GpuInfo& gpu_info) {
  const int size = taps_per_chunk_ * UpdateConstScalarSize(GetPrecision()) *
                   gpu_info.adreno_info.GetMaximumWavesCount() * 4;
  args_.AddObject("xmem", std::make_unique<BufferDescriptor>(
                              UpdateConstScratchDescriptor(GetPrecision(), size)));
}

int3 DepthwiseConvUpdateConst::GetGridSize() const {
  return int3(dst_[0]->Width() * dst_[0]->Batch(), dst_[0]->Height(), dst_[0]->Slices());
}

// Exhaustive tuning gets a list of candidates, fast tuning a single one chosen for the grid, and
// other modes the 16x8x1 that the constructor also sets.
void DepthwiseConvUpdateConst::GetPossibleKernelWorkGroups(TuningType tuning_type,
                                                           const GpuInfo& gpu_info,
                                                           const KernelInfo& kernel_info,
                                                           std::vector<int3>* work_groups) const {
  if (tuning_type == TuningType::kExhaustive) {
    GetPossibleWorkGroupsXYMultipleOf(128, gpu_info, kernel_info, grid_size_,
                                      WorkGroupSizeAlignment::PRECISE, work_groups);
  } else if (tuning_type == TuningType::kFast) {
    work_groups->push_back(GetWorkGroupXY128Simple(grid_size_));
  } else {
    work_groups->push_back(int3(16, 8, 1));
  }
}

// The constructor must come first, since the upload and the scratch size depend on the chunk size
// it computes. The support check is not repeated here, so an `o` of 1 is a precondition.
DepthwiseConvUpdateConst CreateDepthwiseConvUpdateConst(
    const GpuInfo& gpu_info, const OperationDef& definition,
    const DepthwiseConvolution2DAttributes& attr) {
  DepthwiseConvUpdateConst result(definition, attr, gpu_info);
  result.UploadWeightsAndBias(attr.weights, attr.bias);
  result.AddXmemBuffer(gpu_info);
  return result;
}

}  // namespace tflite::gpu
