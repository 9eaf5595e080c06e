/*
 * Pins down which kernel class the selectors return for a given GPU, API, tensor shape and set of
 * hints. Gpu() builds the device description from a name, Definition() the tensor layout, and
 * small helpers the attributes; a selector turns these into an operation, whose class Kind() names
 * for the comparison. Nothing is compiled or run, so no device is needed and the weights can stay
 * zero. Most tests are tables, where neighbouring rows differ in few inputs to show what tips the
 * choice.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "gpu_delegate_extensions/cl/conv_update_const.h"
#include "gpu_delegate_extensions/cl/convolution_transposed_update_const.h"
#include "gpu_delegate_extensions/cl/depthwise_conv_update_const.h"
#include "tensorflow/lite/delegates/gpu/common/selectors/convolution_selector.h"
#include "tensorflow/lite/delegates/gpu/common/selectors/convolution_transposed_selector.h"
#include "tensorflow/lite/delegates/gpu/common/selectors/dw_convolution_selector.h"
#include "tensorflow/lite/delegates/gpu/common/selectors/fully_connected_selector.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/conv_generic.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/convolution_transposed.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/convolution_transposed_3x3.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/convolution_transposed_3x3_thin.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/convolution_transposed_4x4.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/convolution_transposed_thin.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/depthwise_conv.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/depthwise_conv_3x3.h"
#include "tensorflow/lite/delegates/gpu/common/tasks/fully_connected.h"

namespace tflite::gpu {
namespace {

// Compares the exact run-time class, which typeid gives for a reference to a polymorphic type, so
// a derived kernel is never taken for its base. A plain GPUOperation is reported as ConvConstants
// because that kernel has no class of its own. A class not listed here comes back under the
// compiler's name for it, which then appears in the failure message.
std::string Kind(const GPUOperation& op) {
  const std::type_info& type = typeid(op);
  if (type == typeid(GPUOperation)) return "ConvConstants";
  if (type == typeid(ConvUpdateConst)) return "ConvUpdateConst";
  if (type == typeid(ConvGeneric)) return "ConvGeneric";
  if (type == typeid(DepthwiseConvUpdateConst)) return "DepthwiseConvUpdateConst";
  if (type == typeid(DepthwiseConv3x3)) return "DepthwiseConv3x3";
  if (type == typeid(DepthwiseConv)) return "DepthwiseConv";
  if (type == typeid(FullyConnected)) return "FullyConnected";
  if (type == typeid(ConvolutionTransposed)) return "ConvolutionTransposed";
  if (type == typeid(ConvolutionTransposedThin)) return "ConvolutionTransposedThin";
  if (type == typeid(ConvolutionTransposed3x3Thin)) return "ConvolutionTransposed3x3Thin";
  if (type == typeid(ConvolutionTransposed3x3)) return "ConvolutionTransposed3x3";
  if (type == typeid(ConvolutionTransposed4x4)) return "ConvolutionTransposed4x4";
  if (type == typeid(ConvolutionTransposedUpdateConst2x2)) return "UpdateConst2x2";
  if (type == typeid(ConvolutionTransposedUpdateConst3x3)) return "UpdateConst3x3";
  if (type == typeid(ConvolutionTransposedUpdateConst4x4)) return "UpdateConst4x4";
  return type.name();
}

GpuInfo Gpu(const std::string& description, GpuApi api, int compute_units = 4) {
  GpuInfo info;
  GetGpuInfoFromDeviceDescription(description, api, &info);
  // Set after the description is parsed so that the test's own count holds. It matters where a
  // kernel's work per thread depends on it.
  info.opencl_info.compute_units_count = compute_units;
  return info;
}

// One source and one destination with the same descriptor. `batch` only adds the batch axis to the
// layout; the number of batches is passed to the selector separately.
OperationDef Definition(bool batch = false) {
  OperationDef definition;
  definition.precision = CalculationsPrecision::F32;
  const Layout layout = batch ? Layout::BHWC : Layout::HWC;
  definition.src_tensors.push_back(
      TensorDescriptor(DataType::FLOAT32, TensorStorageType::BUFFER, layout));
  definition.dst_tensors = definition.src_tensors;
  return definition;
}

// A 3x3 kernel with a padding of 1 on each side. The data is sized to match the shapes, with
// zeros: for `in` = `out` = 4 that is 4 * 3 * 3 * 4 = 144 weights and 4 biases.
Convolution2DAttributes Conv(int in, int out) {
  Convolution2DAttributes attr;
  attr.padding.prepended = HW(1, 1);
  attr.padding.appended = HW(1, 1);
  attr.weights.shape = OHWI(out, 3, 3, in);
  attr.weights.data.resize(attr.weights.shape.DimensionsProduct());
  attr.bias.shape = Linear(out);
  attr.bias.data.resize(out);
  return attr;
}

const char kAdreno650[] = "qualcomm adreno 650";
const char kAdreno730[] = "qualcomm adreno 730";
const char kAdreno540[] = "qualcomm adreno 540";
const char kMali[] = "mali-g76";
const char kAmd[] = "amd radeon";
const char kNvidia[] = "nvidia geforce";
const char kOther[] = "unknown gpu";

TEST(ConvolutionSelectorTest, PicksByApiVendorAndShape) {
  struct Case {
    const char* gpu;
    GpuApi api;
    int in, out;
    BHWC dst;  // with `out` channels
    bool reduce_kernels;
    const char* expected;
  };
  const BHWC dst(1, 16, 16, 8);
  // On the Adreno 650 with OpenCL, 4 channels to 4 give ConvConstants, but ConvUpdateConst once
  // fewer kernels are asked for, and 64 to 64 give it even without the hint. The hint does not
  // help the Adreno 540 or the 650 under OpenGL, which both get ConvGeneric. On AMD, going from 4
  // to 8 output channels is enough to leave ConvConstants.
  for (const Case& c : {
           Case{kAdreno650, GpuApi::kOpenCl, 4, 4, dst, true, "ConvUpdateConst"},
           Case{kAdreno650, GpuApi::kOpenCl, 4, 4, dst, false, "ConvConstants"},
           Case{kAdreno650, GpuApi::kOpenCl, 64, 64, dst, false, "ConvUpdateConst"},
           Case{kAdreno730, GpuApi::kOpenCl, 64, 64, dst, false, "ConvUpdateConst"},
           Case{kAdreno540, GpuApi::kOpenCl, 64, 64, dst, true, "ConvGeneric"},
           Case{kAdreno540, GpuApi::kOpenCl, 4, 4, dst, false, "ConvConstants"},
           Case{kAdreno650, GpuApi::kOpenGl, 4, 4, dst, true, "ConvGeneric"},
           Case{kAdreno650, GpuApi::kVulkan, 64, 64, dst, false, "ConvGeneric"},
           Case{kAmd, GpuApi::kVulkan, 4, 8, dst, false, "ConvGeneric"},
           Case{kAmd, GpuApi::kVulkan, 4, 4, dst, false, "ConvConstants"},
           Case{kMali, GpuApi::kOpenCl, 4, 4, dst, false, "ConvGeneric"},
           Case{kNvidia, GpuApi::kOpenCl, 4, 4, dst, false, "ConvConstants"},
           Case{kNvidia, GpuApi::kOpenCl, 64, 64, dst, false, "ConvGeneric"},
           Case{kOther, GpuApi::kOpenCl, 64, 64, dst, false, "ConvGeneric"},
       }) {
    SCOPED_TRACE(std::string(c.gpu) + " " + std::to_string(static_cast<int>(c.api)) + " " +
                 std::to_string(c.out));
    ModelHints hints;
    if (c.reduce_kernels) hints.Add(ModelHints::kReduceKernelsCount);
    // Takes the channels from the case, so the destination agrees with the weights although the
    // table shares one `dst`.
    const BHWC dst_shape(c.dst.b, c.dst.h, c.dst.w, c.out);
    const auto op =
        SelectConvolution(Conv(c.in, c.out), dst_shape, Gpu(c.gpu, c.api), Definition(), hints);
    EXPECT_EQ(Kind(*op), c.expected);
  }
}

TEST(ConvolutionSelectorTest, ReducedKernelsGiveNoDestinationShape) {
  ModelHints hints;
  hints.Add(ModelHints::kReduceKernelsCount);
  // A destination of one pixel would lower the output slices per thread, without a shape not.
  const auto op = SelectConvolution(Conv(64, 64), BHWC(1, 1, 1, 64),
                                    Gpu(kAdreno650, GpuApi::kOpenCl, 8), Definition(), hints);
  // Has to stop the test on a mismatch, since the static_cast below is only valid for this class.
  ASSERT_EQ(Kind(*op), "ConvUpdateConst");
  EXPECT_EQ(static_cast<const ConvUpdateConst&>(*op).params().dst_slices_per_thread, 4);
}

// These three entry points choose between the same two classes: ConvUpdateConst for the Adreno 650
// and ConvGeneric for the others tried. Where weights come at run time, the selector also fills in
// how the caller must lay them out.
TEST(ConvolutionSelectorTest, WinogradDynamicAndBatchedProducts) {
  const GpuInfo adreno = Gpu(kAdreno650, GpuApi::kOpenCl);
  const GpuInfo mali = Gpu(kMali, GpuApi::kOpenCl);
  const GpuInfo old = Gpu(kAdreno540, GpuApi::kOpenCl);
  const BHWC dst(1, 36, 4, 16);
  EXPECT_EQ(Kind(*SelectConvolutionForWinograd(Conv(16, 16), dst, adreno, Definition(), {})),
            "ConvUpdateConst");
  EXPECT_EQ(Kind(*SelectConvolutionForWinograd(Conv(16, 16), dst, mali, Definition(), {})),
            "ConvGeneric");
  EXPECT_EQ(Kind(*SelectConvolutionForWinograd(Conv(16, 16), dst, old, Definition(), {})),
            "ConvGeneric");

  // Weights given at run time arrive as a second source tensor, here with the same descriptor as
  // the first.
  OperationDef two_sources = Definition();
  two_sources.src_tensors.push_back(two_sources.src_tensors[0]);
  WeightsDescription desc;
  // A leftover value on purpose: the selector has to reset the description, and the check for an
  // empty remap below would fail if it only filled in some fields.
  desc.spatial_remap = {1};
  auto op = SelectConvolutionWithDynamicWeights(Conv(16, 16), BHWC(16, 3, 3, 16), dst, adreno,
                                                two_sources, {}, &desc);
  ASSERT_EQ(Kind(*op), "ConvUpdateConst");
  EXPECT_EQ(desc.type, DataType::FLOAT32);
  EXPECT_EQ(desc.layout, WeightsLayout::kOSpatialIOGroupI4O4);
  // The weights must be grouped by as many output slices as the kernel computes per thread, or it
  // would read them in the wrong order. The expected value is taken from the kernel itself, so it
  // follows any change in its tuning.
  EXPECT_EQ(desc.output_group_size,
            static_cast<const ConvUpdateConst&>(*op).params().dst_slices_per_thread);
  EXPECT_TRUE(desc.spatial_remap.empty());
  EXPECT_EQ(Kind(*SelectConvolutionWithDynamicWeights(Conv(16, 16), BHWC(16, 3, 3, 16), dst, mali,
                                                      two_sources, {}, &desc)),
            "ConvGeneric");

  op = SelectConvolutionBatchedMatMul(OHWI(16, 1, 1, 16), dst, adreno, two_sources, {}, &desc);
  ASSERT_EQ(Kind(*op), "ConvUpdateConst");
  // The class alone would not tell this kernel from an ordinary convolution; this parameter does.
  EXPECT_TRUE(static_cast<const ConvUpdateConst&>(*op).params().weights_per_row);
  EXPECT_EQ(
      Kind(*SelectConvolutionBatchedMatMul(OHWI(16, 1, 1, 16), dst, mali, two_sources, {}, &desc)),
      "ConvGeneric");
}

// The multiplier is the output count in the weights' shape, so 8 input channels with a multiplier
// of 2 need 16 biases. On the Adreno 650 with OpenCL a multiplier of 2 leads to DepthwiseConv
// instead. With a multiplier of 1, the same GPU under OpenGL and the Adreno 540 both get
// DepthwiseConv3x3.
TEST(DepthwiseSelectorTest, PicksTheConstantMemoryKernelForMultiplierOne) {
  struct Case {
    const char* gpu;
    GpuApi api;
    int multiplier;
    const char* expected;
  };
  for (const Case& c : {
           Case{kAdreno650, GpuApi::kOpenCl, 1, "DepthwiseConvUpdateConst"},
           Case{kAdreno650, GpuApi::kOpenCl, 2, "DepthwiseConv"},
           Case{kAdreno650, GpuApi::kOpenGl, 1, "DepthwiseConv3x3"},
           Case{kAdreno540, GpuApi::kOpenCl, 1, "DepthwiseConv3x3"},
           Case{kOther, GpuApi::kOpenCl, 1, "DepthwiseConv3x3"},
           Case{kMali, GpuApi::kOpenCl, 1, "DepthwiseConv"},
       }) {
    SCOPED_TRACE(std::string(c.gpu) + " " + std::to_string(c.multiplier));
    DepthwiseConvolution2DAttributes attr;
    attr.padding.prepended = HW(1, 1);
    attr.padding.appended = HW(1, 1);
    attr.weights.shape = OHWI(c.multiplier, 3, 3, 8);
    attr.weights.data.resize(attr.weights.shape.DimensionsProduct());
    attr.bias.shape = Linear(8 * c.multiplier);
    attr.bias.data.resize(8 * c.multiplier);
    EXPECT_EQ(Kind(*SelectDWConvolution(attr, Gpu(c.gpu, c.api), Definition())), c.expected);
  }
}

// Without batches both GPUs tried get FullyConnected. With a batch axis and two batches the choice
// follows the convolutions: ConvUpdateConst on the Adreno 650, ConvGeneric on the Adreno 540 and
// Mali. The 1x1 weights, 32 inputs to 16 outputs, serve both forms.
TEST(FullyConnectedSelectorTest, BatchesGoToConvolutions) {
  FullyConnectedAttributes attr;
  attr.weights.shape = OHWI(16, 1, 1, 32);
  attr.weights.data.resize(attr.weights.shape.DimensionsProduct());
  attr.bias.shape = Linear(16);
  attr.bias.data.resize(16);
  const GpuInfo adreno = Gpu(kAdreno650, GpuApi::kOpenCl);
  EXPECT_EQ(Kind(*SelectFullyConnected(attr, adreno, Definition(false), 1)), "FullyConnected");
  EXPECT_EQ(Kind(*SelectFullyConnected(attr, adreno, Definition(true), 2)), "ConvUpdateConst");
  EXPECT_EQ(
      Kind(*SelectFullyConnected(attr, Gpu(kAdreno540, GpuApi::kOpenCl), Definition(true), 2)),
      "ConvGeneric");
  EXPECT_EQ(Kind(*SelectFullyConnected(attr, Gpu(kMali, GpuApi::kOpenCl), Definition(true), 2)),
            "ConvGeneric");
  EXPECT_EQ(Kind(*SelectFullyConnected(attr, Gpu(kMali, GpuApi::kOpenCl), Definition(false), 1)),
            "FullyConnected");
}

// A transposed convolution with stride 2, a square kernel and 8 input channels. A negative
// `pad_end` means the same padding at the end as at the start, so Transposed(4, 1, 16) pads by 1
// on all four sides.
ConvolutionTransposedAttributes Transposed(int kernel, int pad, int out, int pad_end = -1) {
  ConvolutionTransposedAttributes attr;
  attr.stride = HW(2, 2);
  attr.padding.prepended = HW(pad, pad);
  attr.padding.appended = HW(pad_end < 0 ? pad : pad_end, pad_end < 0 ? pad : pad_end);
  attr.weights.shape = OHWI(out, kernel, kernel, 8);
  attr.weights.data.resize(attr.weights.shape.DimensionsProduct());
  attr.bias.shape = Linear(out);
  attr.bias.data.resize(out);
  return attr;
}

TEST(TransposedSelectorTest, PicksByVendorAndKernel) {
  struct Case {
    const char* gpu;
    GpuApi api;
    ConvolutionTransposedAttributes attr;
    const char* expected;
    // Differs from `expected` in the first case only: a 2x2 kernel with 4 output channels gets the
    // thin kernel for constant weights, but UpdateConst2x2 when they come at run time.
    const char* expected_with_run_time_weights;
  };
  const GpuApi cl = GpuApi::kOpenCl;
  // Output channels and padding decide as well as kernel size. On the Adreno 650, a 3x3 kernel
  // gets the thin variant for 8 output channels and UpdateConst3x3 for 16. A 4x4 kernel needs its
  // padding of 1: with 0 the general ConvolutionTransposed is chosen.
  for (const Case& c : {
           Case{kAdreno650, cl, Transposed(2, 0, 4), "ConvolutionTransposedThin", "UpdateConst2x2"},
           Case{kAdreno650, cl, Transposed(2, 0, 8), "UpdateConst2x2", "UpdateConst2x2"},
           Case{kAdreno650, cl, Transposed(3, 1, 8), "ConvolutionTransposed3x3Thin",
                "ConvolutionTransposed3x3Thin"},
           Case{kAdreno650, cl, Transposed(3, 1, 16), "UpdateConst3x3", "UpdateConst3x3"},
           Case{kAdreno730, cl, Transposed(4, 1, 16), "UpdateConst4x4", "UpdateConst4x4"},
           Case{kAdreno650, cl, Transposed(4, 0, 16), "ConvolutionTransposed",
                "ConvolutionTransposed"},
           Case{kAdreno540, cl, Transposed(4, 1, 16), "ConvolutionTransposed",
                "ConvolutionTransposed"},
           Case{kAdreno650, GpuApi::kOpenGl, Transposed(2, 0, 8), "ConvolutionTransposed",
                "ConvolutionTransposed"},
           Case{kMali, cl, Transposed(4, 1, 16), "ConvolutionTransposed", "ConvolutionTransposed"},
           Case{kNvidia, cl, Transposed(4, 1, 16), "ConvolutionTransposed4x4",
                "ConvolutionTransposed4x4"},
           Case{kOther, cl, Transposed(3, 1, 16), "ConvolutionTransposed", "ConvolutionTransposed"},
       }) {
    SCOPED_TRACE(std::string(c.gpu) + " " + c.expected);
    const GpuInfo gpu = Gpu(c.gpu, c.api);
    EXPECT_EQ(Kind(*SelectConvolutionTransposed(c.attr, gpu, Definition())), c.expected);
    // New for each case, so nothing carries over from the kernel chosen before.
    WeightsDescription desc;
    EXPECT_EQ(
        Kind(*SelectConvolutionTransposedWithDynamicWeights(c.attr, gpu, Definition(), &desc)),
        c.expected_with_run_time_weights);
  }
}

// Uses 4 output channels, where constant weights would allow the thin kernel on the Adreno 650, so
// the description has to come from the kernel really returned.
TEST(TransposedSelectorTest, RunTimeWeightsAreDescribedByTheChosenKernel) {
  WeightsDescription desc;
  const auto op = SelectConvolutionTransposedWithDynamicWeights(
      Transposed(2, 0, 4), Gpu(kAdreno730, GpuApi::kOpenCl), Definition(), &desc);
  ASSERT_EQ(Kind(*op), "UpdateConst2x2");
  EXPECT_EQ(desc.layout, WeightsLayout::kOICustomSpatialI4O4);
  // One index for each of the 2 * 2 kernel positions, in their natural order.
  EXPECT_EQ(desc.spatial_remap, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace tflite::gpu
