/*
 * Slides a window over each channel of a float32 tensor and writes the clamped maximum and its
 * place in the window to two outputs of equal shape. Prepare checks the tensors, derives the
 * output size and leading padding from the options, and leaves the padding in the node's
 * user_data. Invoke reads the options again, takes that padding from user_data, and clips each
 * window to the input before searching it. Prepare must therefore have run for the current input
 * shape before Invoke does.
 */
#include <algorithm>
#include <cstdint>
#include <limits>

#include "tensorflow/lite/kernels/kernel_util.h"
#include "tflite/operations/custom_operations.h"
#include "tflite/operations/operation_options.h"

namespace tflite::operations {
namespace {

// padding, stride_width, stride_height, filter_width, filter_height, activation
using PoolOptions = Int32Options<6>;

// Half-open range of offsets within a window; it is empty when end is not above begin.
struct Window {
  int64_t begin;
  int64_t end;
};

// Number of windows along one side. A stride of 0 or less returns before the divisions. VALID adds
// the stride before dividing so that a filter larger than the input gives 0: size 2, filter 3,
// stride 2 is (2 - 3 + 2) / 2 = 0, where -1 / 2 + 1 would give 1.
int OutputSize(int32_t padding, int size, int32_t stride, int32_t filter) {
  if (stride <= 0) return 0;
  if (padding == kSame) return (int64_t{size} + stride - 1) / stride;
  if (padding == kValid) return std::max<int64_t>(0, (int64_t{size} - filter + stride) / stride);
  return 0;
}

// Padding before the input, half of the overhang rounded down, so an odd overhang leaves the
// larger part at the end. Three windows of 4 at stride 3 cover 10; over a size of 9 that leaves 1
// / 2 = 0 in front.
int PaddingSize(int output_size, int32_t stride, int32_t filter, int input_size) {
  const int64_t covered = (int64_t{output_size} - 1) * stride + filter;
  return static_cast<int>(std::max<int64_t>(0, (covered - input_size) / 2));
}

// The window's positions that lie inside the input, counted from the window's first.
Window Clip(int64_t first, int32_t filter, int size) {
  // With filter 3 and size 5, a window starting at -1 gives {1, 3} and one starting at 3 gives {0,
  // 2}.
  return {std::max<int64_t>(0, -first), std::min<int64_t>(filter, size - first)};
}

struct Limits {
  float low;
  float high;
};

Limits ActivationLimits(int32_t activation) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  switch (activation) {
    case 1:
      return {0, kLargest};
    case 2:
      return {-1, 1};
    case 3:
      return {0, 6};
    default:
      return {-kLargest, kLargest};
  }
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, ::tflite::NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, ::tflite::NumOutputs(node), 2);
  TfLiteTensor* output = ::tflite::GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, output != nullptr);
  TfLiteTensor* indices = ::tflite::GetOutput(context, node, 1);
  TF_LITE_ENSURE(context, indices != nullptr);
  const TfLiteTensor* input = ::tflite::GetInput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr);
  TF_LITE_ENSURE_EQ(context, ::tflite::NumDimensions(input), 4);
  TF_LITE_ENSURE_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, output->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, indices->type, kTfLiteFloat32);
  PoolOptions options;
  TF_LITE_ENSURE_OK(context, ReadOptions(context, node, &options));
  const auto [padding, stride_width, stride_height, filter_width, filter_height, activation] =
      options.values;

  const Nhwc in(input);
  const int out_width = OutputSize(padding, in.width, stride_width, filter_width);
  const int out_height = OutputSize(padding, in.height, stride_height, filter_height);
  auto* state = static_cast<PoolPadding*>(node->user_data);
  state->width = PaddingSize(out_width, stride_width, filter_width, in.width);
  state->height = PaddingSize(out_height, stride_height, filter_height, in.height);

  TfLiteIntArray* dims = MakeDims(in.batch, out_height, out_width, in.channels);
  // ResizeTensor takes ownership of the array it receives, so the indices get a copy and the
  // original goes to the output in the last call.
  TF_LITE_ENSURE_OK(context, context->ResizeTensor(context, indices, TfLiteIntArrayCopy(dims)));
  return context->ResizeTensor(context, output, dims);
}

TfLiteStatus Invoke(TfLiteContext* context, TfLiteNode* node) {
  TfLiteTensor* output = ::tflite::GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, output != nullptr);
  TfLiteTensor* indices = ::tflite::GetOutput(context, node, 1);
  TF_LITE_ENSURE(context, indices != nullptr);
  const TfLiteTensor* input = ::tflite::GetInput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr);
  PoolOptions options;
  TF_LITE_ENSURE_OK(context, ReadOptions(context, node, &options));
  const auto [padding, stride_width, stride_height, filter_width, filter_height, activation] =
      options.values;
  const Limits limits = ActivationLimits(activation);
  const auto* state = static_cast<const PoolPadding*>(node->user_data);

  const Nhwc in(input);
  const Nhwc out(output);
  const float* source = input->data.f;
  float* maxima = output->data.f;
  float* positions = indices->data.f;
  for (int b = 0; b < std::min(in.batch, out.batch); ++b) {
    for (int out_y = 0; out_y < out.height; ++out_y) {
      // May be negative in the padded area. Adding an offset from rows brings it back inside the
      // input, which is what keeps the read below within the tensor.
      const int64_t in_y0 = int64_t{out_y} * stride_height - state->height;
      const Window rows = Clip(in_y0, filter_height, in.height);
      for (int out_x = 0; out_x < out.width; ++out_x) {
        const int64_t in_x0 = int64_t{out_x} * stride_width - state->width;
        const Window columns = Clip(in_x0, filter_width, in.width);
        for (int c = 0; c < std::min(in.channels, out.channels); ++c) {
          // If no value is greater than this start, for example in a window of NaNs, the position
          // stays 0 and the maximum is this number after clamping.
          float maximum = -std::numeric_limits<float>::max();
          int64_t best_y = 0;
          int64_t best_x = 0;
          for (int64_t fy = rows.begin; fy < rows.end; ++fy) {
            for (int64_t fx = columns.begin; fx < columns.end; ++fx) {
              const float value = source[in.Offset(b, in_y0 + fy, in_x0 + fx, c)];
              // Strictly greater, so the first of equal values in row-major order keeps its
              // position.
              if (value > maximum) {
                maximum = value;
                best_y = fy;
                best_x = fx;
              }
            }
          }
          const int at = out.Offset(b, out_y, out_x, c);
          maxima[at] = std::clamp(maximum, limits.low, limits.high);
          if (positions != nullptr) {
            // Counted over the full window, not the clipped one: in a 3-wide filter, row 1 and
            // column 1 give 4.1 even if row 0 lies in the padding.
            positions[at] = static_cast<float>(best_y * filter_width + best_x) + 0.1f;
          }
        }
      }
    }
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* RegisterMaxPoolingWithArgmax2D() {
  // Initialized on the first call; later calls return the same pointer. Prepare and Invoke are the
  // ones from the unnamed namespace above.
  static const TfLiteRegistration registration =
      PoolingRegistration("MaxPoolingWithArgmax2D", Prepare, Invoke);
  return &registration;
}

}  // namespace tflite::operations
