/*
 * Spreads each input value into a larger, otherwise zero tensor, at the place in its window that
 * the matching index names. Prepare requires indices of the input's shape, sizes the output as
 * input times filter, and stores the padding in the node's user_data. Invoke reads that padding,
 * splits each index into a row and column of the window, and drops those that are not usable
 * numbers or land outside the output.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tensorflow/lite/kernels/kernel_util.h"
#include "tflite/operations/custom_operations.h"
#include "tflite/operations/operation_options.h"

namespace tflite::operations {
namespace {

// padding, stride_width, stride_height, filter_width, filter_height; the padding is not used.
using UnpoolOptions = Int32Options<5>;

// Larger positions lie outside every output; they are skipped like any other outside one.
constexpr float kLargestPosition = 1 << 30;

// The windows are laid out over the output here, so the overhang is measured against it. Four
// windows of 2 at stride 3 cover 11, and an output of 8 gives (11 - 8) / 2 = 1. With stride equal
// to filter, covered equals the output and the result is 0.
int PaddingSize(int input_size, int32_t stride, int32_t filter, int64_t output_size) {
  const int64_t covered = (int64_t{input_size} - 1) * stride + filter;
  return static_cast<int>(std::max<int64_t>(0, (covered - output_size) / 2));
}

// Compares the number of dimensions as well as each size.
bool SameDims(const TfLiteTensor* a, const TfLiteTensor* b) {
  return TfLiteIntArrayEqual(a->dims, b->dims);
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, ::tflite::NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, ::tflite::NumOutputs(node), 1);
  TfLiteTensor* output = ::tflite::GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, output != nullptr);
  const TfLiteTensor* input = ::tflite::GetInput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr);
  const TfLiteTensor* indices = ::tflite::GetInput(context, node, 1);
  TF_LITE_ENSURE(context, indices != nullptr);
  TF_LITE_ENSURE_EQ(context, ::tflite::NumDimensions(indices), 4);
  TF_LITE_ENSURE_EQ(context, ::tflite::NumDimensions(input), 4);
  TF_LITE_ENSURE_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, output->type, kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, indices->type, kTfLiteFloat32);
  // Invoke reads the indices with the input's shape and divides by the filter width.
  TF_LITE_ENSURE(context, SameDims(indices, input));
  UnpoolOptions options;
  TF_LITE_ENSURE_OK(context, ReadOptions(context, node, &options));
  const auto [padding, stride_width, stride_height, filter_width, filter_height] = options.values;
  TF_LITE_ENSURE(context, filter_width > 0 && filter_height > 0);

  const Nhwc in(input);
  // Widened before multiplying, so that the product cannot overflow int and the check against
  // INT32_MAX sees the true size.
  const int64_t out_width = int64_t{in.width} * filter_width;
  const int64_t out_height = int64_t{in.height} * filter_height;
  TF_LITE_ENSURE(context, out_width <= INT32_MAX && out_height <= INT32_MAX);
  auto* state = static_cast<PoolPadding*>(node->user_data);
  state->width = PaddingSize(in.width, stride_width, filter_width, out_width);
  state->height = PaddingSize(in.height, stride_height, filter_height, out_height);
  return context->ResizeTensor(context, output,
                               MakeDims(in.batch, out_height, out_width, in.channels));
}

TfLiteStatus Invoke(TfLiteContext* context, TfLiteNode* node) {
  TfLiteTensor* output = ::tflite::GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, output != nullptr);
  const TfLiteTensor* input = ::tflite::GetInput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr);
  const TfLiteTensor* indices = ::tflite::GetInput(context, node, 1);
  TF_LITE_ENSURE(context, indices != nullptr);
  UnpoolOptions options;
  TF_LITE_ENSURE_OK(context, ReadOptions(context, node, &options));
  const auto [padding, stride_width, stride_height, filter_width, filter_height] = options.values;
  const auto* state = static_cast<const PoolPadding*>(node->user_data);

  const Nhwc in(input);
  const Nhwc out(output);
  // Only places named by an index are written below, and the buffer may still hold values from an
  // earlier run, so the zeros have to be set on each call.
  std::fill_n(output->data.f, output->bytes / sizeof(float), 0.0f);
  for (int b = 0; b < std::min(in.batch, out.batch); ++b) {
    for (int in_y = 0; in_y < in.height; ++in_y) {
      for (int in_x = 0; in_x < in.width; ++in_x) {
        for (int c = 0; c < std::min(in.channels, out.channels); ++c) {
          const int at = in.Offset(b, in_y, in_x, c);
          const float position = indices->data.f[at];
          // Comes before the cast because converting NaN or a value beyond the integer's range is
          // undefined.
          if (!(std::abs(position) < kLargestPosition)) continue;  // NaN too.
          // Truncation drops the fraction that pooling adds: with a filter width of 3, 4.1 becomes
          // 4, which is row 1 and column 1 of the window.
          const int64_t i = static_cast<int64_t>(position);
          const int64_t fy = i / filter_width;
          const int64_t fx = i - fy * filter_width;
          const int64_t out_y = int64_t{in_y} * stride_height - state->height + fy;
          const int64_t out_x = int64_t{in_x} * stride_width - state->width + fx;
          // Catches positions that pass the size limit but miss the output, such as 1e9, and
          // places that fall in the padding.
          if (out_y < 0 || out_y >= out.height || out_x < 0 || out_x >= out.width) continue;
          // If windows overlap and two values meet at one place, the one visited later replaces
          // the earlier; they are not added or compared.
          output->data.f[out.Offset(b, out_y, out_x, c)] = input->data.f[at];
        }
      }
    }
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* RegisterMaxUnpooling2D() {
  // Created once, on the first call, with this operator's own Prepare and Invoke; the caller must
  // not free it.
  static const TfLiteRegistration registration =
      PoolingRegistration("MaxUnpooling2D", Prepare, Invoke);
  return &registration;
}

}  // namespace tflite::operations
