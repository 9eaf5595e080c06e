// CPU kernels for three operators that the builtin set lacks, on float32 tensors in NHWC layout.
// Each registration is a process-wide constant, added to a resolver under its custom name with
// version 1. Nodes with missing or short options, or sizes that would take a kernel outside its
// tensors, fail to prepare with a report through the context.
#pragma once

#include "tensorflow/lite/core/c/common.h"

namespace tflite::operations {

// "MaxPoolingWithArgmax2D": the maximum of each window, and as a second output, the float position
// of that maximum within the window (row-major, plus 0.1 so that truncation finds it again).
const TfLiteRegistration* RegisterMaxPoolingWithArgmax2D();

// "MaxUnpooling2D": puts each value back at the window position that its index gives, leaving the
// rest 0. The output is the input times the filter size.
const TfLiteRegistration* RegisterMaxUnpooling2D();

// "Convolution2DTransposeBias": a transposed convolution, filter [out, height, width, in], that
// starts from the bias.
const TfLiteRegistration* RegisterConvolution2DTransposeBias();

}  // namespace tflite::operations
