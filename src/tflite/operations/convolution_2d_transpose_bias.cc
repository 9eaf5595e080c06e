/*
 * A custom TensorFlow Lite operation: a float transposed convolution with a bias, on tensors laid
 * out as batch, height, width, channels. Prepare checks the three inputs and the options and sizes
 * the output; Invoke fills the output with the bias and then adds the contribution of each input
 * cell. Both derive sizes and padding from the same geometry function, so the offsets used when
 * computing agree with the shape allocated. No state is kept between them: the options are read
 * from the node both times.
 */
#include <algorithm>
#include <cstdint>

#include "tensorflow/lite/kernels/kernel_util.h"
#include "tflite/operations/custom_operations.h"
#include "tflite/operations/operation_options.h"

namespace tflite::operations {
namespace {

// padding, stride_width, stride_height
using TransposeOptions = Int32Options<3>;

// The pads are the rows and columns cut off at the top and left only. An output size of -1 stands
// for one that came out negative.
struct Geometry {
  int out_height;
  int out_width;
  int pad_height;
  int pad_width;
};

// How much the full transposed output is cut down to; 0 unless SAME.
int64_t TotalPadding(int32_t padding, int filter, int size, int32_t stride) {
  if (padding != kSame) return 0;
  // For filter 3, input size 4 and stride 2 this is 3 - 1 - (3 % 2) = 1, which cuts the full
  // output of 3 * 2 + 3 = 9 down to 8. A filter shorter than the stride can give a negative
  // number, hence the floor of 0.
  return std::max<int64_t>(0, filter - 1 - ((size - 1) % stride));
}

Geometry ComputeGeometry(const TransposeOptions& options, const Nhwc& in, const Nhwc& weights) {
  const auto [padding, stride_width, stride_height] = options.values;
  const int64_t total_height = TotalPadding(padding, weights.height, in.height, stride_height);
  const int64_t total_width = TotalPadding(padding, weights.width, in.width, stride_width);
  const int64_t out_height =
      (int64_t{in.height} - 1) * stride_height + weights.height - total_height;
  const int64_t out_width = (int64_t{in.width} - 1) * stride_width + weights.width - total_width;
  // The sums are made in 64 bits and clamped so that the casts stay in range. Halving rounds down:
  // of a total padding of 1, nothing is cut at the start and one row or column at the end.
  return {static_cast<int>(std::clamp<int64_t>(out_height, -1, INT32_MAX)),
          static_cast<int>(std::clamp<int64_t>(out_width, -1, INT32_MAX)),
          static_cast<int>(total_height / 2), static_cast<int>(total_width / 2)};
}

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, ::tflite::NumInputs(node), 3);
  TF_LITE_ENSURE_EQ(context, ::tflite::NumOutputs(node), 1);
  const TfLiteTensor* weights = ::tflite::GetInput(context, node, 1);
  TF_LITE_ENSURE(context, weights != nullptr);
  const TfLiteTensor* bias = ::tflite::GetInput(context, node, 2);
  TF_LITE_ENSURE(context, bias != nullptr);
  const TfLiteTensor* input = ::tflite::GetInput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr);
  TfLiteTensor* output = ::tflite::GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, output != nullptr);
  // The ranks are checked before single dimensions are read and before the four-dimensional views
  // are built.
  TF_LITE_ENSURE_EQ(context, ::tflite::NumDimensions(input), 4);
  TF_LITE_ENSURE_EQ(context, ::tflite::NumDimensions(weights), 4);
  TF_LITE_ENSURE_EQ(context, ::tflite::NumDimensions(bias), 1);
  // The first dimension of the weights is the number of output channels, and there is one bias
  // value for each.
  TF_LITE_ENSURE_EQ(context, ::tflite::SizeOfDimension(weights, 0),
                    ::tflite::SizeOfDimension(bias, 0));
  const TfLiteType data_type = input->type;
  TF_LITE_ENSURE(context, data_type == kTfLiteFloat32);
  TF_LITE_ENSURE_EQ(context, output->type, data_type);
  TF_LITE_ENSURE_EQ(context, weights->type, data_type);
  TF_LITE_ENSURE_EQ(context, bias->type, data_type);
  TF_LITE_ENSURE_EQ(context, ::tflite::SizeOfDimension(input, 3),
                    ::tflite::SizeOfDimension(weights, 3));
  TransposeOptions options;
  TF_LITE_ENSURE_OK(context, ReadOptions(context, node, &options));
  const auto [padding, stride_width, stride_height] = options.values;
  // The padding is a remainder after division by the stride.
  TF_LITE_ENSURE(context, stride_width >= 1 && stride_height >= 1);

  const Nhwc in(input);
  const Nhwc filter(weights);
  const Geometry geometry = ComputeGeometry(options, in, filter);
  TF_LITE_ENSURE(context, geometry.out_height >= 0 && geometry.out_width >= 0);
  // The output takes its channel count from the filter's first dimension. ResizeTensor takes
  // ownership of the dimensions array.
  return context->ResizeTensor(
      context, output, MakeDims(in.batch, geometry.out_height, geometry.out_width, filter.batch));
}

TfLiteStatus Invoke(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* weights = ::tflite::GetInput(context, node, 1);
  TF_LITE_ENSURE(context, weights != nullptr);
  const TfLiteTensor* bias = ::tflite::GetInput(context, node, 2);
  TF_LITE_ENSURE(context, bias != nullptr);
  const TfLiteTensor* input = ::tflite::GetInput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr);
  TfLiteTensor* output = ::tflite::GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, output != nullptr);
  TransposeOptions options;
  TF_LITE_ENSURE_OK(context, ReadOptions(context, node, &options));
  const auto [padding, stride_width, stride_height] = options.values;
  TF_LITE_ENSURE(context, stride_width >= 1 && stride_height >= 1);
  if (input->type != kTfLiteFloat32) {
    TF_LITE_KERNEL_LOG(context, "Type %d, not currently supported.", input->type);
    return kTfLiteError;
  }

  const Nhwc in(input);
  const Nhwc filter(weights);  // [out channels, height, width, in channels]
  const Nhwc out(output);
  const Geometry geometry = ComputeGeometry(options, in, filter);
  // The smaller of the two counts keeps the channel indices inside both tensors.
  const int out_channels = std::min(filter.batch, out.channels);
  const int in_channels = std::min(in.channels, filter.channels);
  const float* source = input->data.f;
  const float* taps = weights->data.f;
  float* sums = output->data.f;
  for (int b = 0; b < std::min(in.batch, out.batch); ++b) {
    // Must come before the accumulation: it overwrites whatever an earlier run left in the output,
    // and the loops below only add.
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        std::copy_n(bias->data.f, out_channels, sums + out.Offset(b, y, x, 0));
      }
    }
    // Works from input to output: each input value is spread over a filter-sized patch of the
    // output, and patches overlap and add up when the filter is larger than the stride.
    for (int in_y = 0; in_y < in.height; ++in_y) {
      for (int in_x = 0; in_x < in.width; ++in_x) {
        for (int ic = 0; ic < in_channels; ++ic) {
          const float value = source[in.Offset(b, in_y, in_x, ic)];
          for (int fy = 0; fy < filter.height; ++fy) {
            // With stride 2, filter 3 and input height 4 under SAME, the last input row and last
            // filter row give 3 * 2 - 0 + 2 = 8. That is outside the rows 0 to 7 and is skipped;
            // it is the row the padding cut off.
            const int64_t out_y = int64_t{in_y} * stride_height - geometry.pad_height + fy;
            if (out_y < 0 || out_y >= out.height) continue;
            for (int fx = 0; fx < filter.width; ++fx) {
              const int64_t out_x = int64_t{in_x} * stride_width - geometry.pad_width + fx;
              if (out_x < 0 || out_x >= out.width) continue;
              // Channels are the innermost dimension, so one offset serves the whole run of output
              // channels.
              float* sum = sums + out.Offset(b, out_y, out_x, 0);
              for (int oc = 0; oc < out_channels; ++oc) {
                sum[oc] += value * taps[filter.Offset(oc, fy, fx, ic)];
              }
            }
          }
        }
      }
    }
  }
  return kTfLiteOk;
}

}  // namespace

const TfLiteRegistration* RegisterConvolution2DTransposeBias() {
  // Built once on the first call and kept for the life of the process, so the returned pointer
  // stays valid. There are no init and free hooks, since the operation holds no data per node.
  static const TfLiteRegistration registration = [] {
    TfLiteRegistration r = {};
    r.prepare = Prepare;
    r.invoke = Invoke;
    r.builtin_code = kTfLiteBuiltinCustom;
    r.custom_name = "Convolution2DTransposeBias";
    r.version = 1;
    return r;
  }();
  return &registration;
}

}  // namespace tflite::operations
