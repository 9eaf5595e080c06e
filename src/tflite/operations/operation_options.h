// What the three custom kernels share: their options and the tensors' geometry.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tensorflow/lite/builtin_ops.h"
#include "tensorflow/lite/core/c/common.h"

namespace tflite::operations {

enum Padding : int32_t { kSame = 1, kValid = 2 };

// The leading int32 fields of a node's custom options. Only the fields that an operator lists are
// read, since the options may be shorter than any of TensorFlow Lite's parameter records.
template <int kCount>
struct Int32Options {
  int32_t values[kCount];
};

template <int kCount>
TfLiteStatus ReadOptions(TfLiteContext* context, const TfLiteNode* node,
                         Int32Options<kCount>* options) {
  constexpr int kBytes = kCount * sizeof(int32_t);
  if (node->custom_initial_data == nullptr || node->custom_initial_data_size < kBytes) {
    TF_LITE_KERNEL_LOG(context, "The custom options hold %d bytes, %d needed.",
                       static_cast<int>(node->custom_initial_data_size), kBytes);
    return kTfLiteError;
  }
  // The record is little-endian, like every target of this library.
  std::memcpy(options->values, node->custom_initial_data, kBytes);
  return kTfLiteOk;
}

// Batch, height, width and channels of a 4-D tensor.
struct Nhwc {
  explicit Nhwc(const TfLiteTensor* tensor)
      : batch(tensor->dims->data[0]),
        height(tensor->dims->data[1]),
        width(tensor->dims->data[2]),
        channels(tensor->dims->data[3]) {}

  int Offset(int b, int y, int x, int c) const {
    return ((b * height + y) * width + x) * channels + c;
  }

  int batch;
  int height;
  int width;
  int channels;
};

// The per-node padding of the two pooling operators, set by prepare and read by invoke.
struct PoolPadding {
  int32_t width = 0;
  int32_t height = 0;
  int32_t width_offset = 0;
  int32_t height_offset = 0;
};

inline void* InitPadding(TfLiteContext*, const char*, size_t) { return new PoolPadding; }
inline void FreePadding(TfLiteContext*, void* padding) {
  delete static_cast<PoolPadding*>(padding);
}

// The registration of a pooling operator, whose nodes keep a PoolPadding.
inline TfLiteRegistration PoolingRegistration(const char* name,
                                              TfLiteStatus (*prepare)(TfLiteContext*, TfLiteNode*),
                                              TfLiteStatus (*invoke)(TfLiteContext*, TfLiteNode*)) {
  TfLiteRegistration registration = {};
  registration.init = InitPadding;
  registration.free = FreePadding;
  registration.prepare = prepare;
  registration.invoke = invoke;
  registration.builtin_code = kTfLiteBuiltinCustom;
  registration.custom_name = name;
  registration.version = 1;
  return registration;
}

inline TfLiteIntArray* MakeDims(int batch, int height, int width, int channels) {
  TfLiteIntArray* dims = TfLiteIntArrayCreate(4);
  dims->data[0] = batch;
  dims->data[1] = height;
  dims->data[2] = width;
  dims->data[3] = channels;
  return dims;
}

}  // namespace tflite::operations
