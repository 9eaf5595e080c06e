// Halide buffers over TensorFlow Lite tensors, without copying. A tensor [batch,] height, width,
// channels becomes a buffer x = width, y = height, c = channels with the channels interleaved.
#pragma once

#include <cstddef>

#include "HalideBuffer.h"
#include "absl/container/inlined_vector.h"
#include "tensorflow/lite/core/c/common.h"

namespace lensform {

using HalideSizes = absl::InlinedVector<int, 4>;

// The extents of the view: the innermost tensor dimension stays innermost, the others reverse.
// Without dimensions when the batch is to be dropped and is not 1.
HalideSizes HalideSizesFromTfLiteDims(const int* dims, int count, bool drop_batch);

// The view of `tensor` as elements of type T, whatever the tensor's own type. Empty (no host, no
// dimensions) when the batch cannot be dropped or the view would span more bytes than the tensor
// holds. The view aliases the tensor's memory and owns nothing.
template <typename T>
Halide::Runtime::Buffer<T, -1, 4> HalideViewOfTensor(const TfLiteTensor* tensor, bool drop_batch) {
  const HalideSizes sizes =
      HalideSizesFromTfLiteDims(tensor->dims->data, tensor->dims->size, drop_batch);
  if (sizes.empty() && tensor->dims->size > 0) return Halide::Runtime::Buffer<T, -1, 4>();
  const int count = static_cast<int>(sizes.size());
  halide_dimension_t dimensions[4] = {};
  std::vector<halide_dimension_t> more(count > 4 ? count : 0);
  halide_dimension_t* shape = count > 4 ? more.data() : dimensions;
  size_t elements = 1;
  for (int i = 0; i < count; ++i) {
    shape[i].extent = sizes[i];
    elements *= sizes[i];
  }
  if (count > 0) {
    shape[count - 1].stride = 1;
    if (count > 1) shape[0].stride = sizes[count - 1];
    for (int i = 1; i < count - 1; ++i) shape[i].stride = shape[i - 1].stride * shape[i - 1].extent;
  }
  if (elements * sizeof(T) > tensor->bytes || tensor->data.raw == nullptr) {
    return Halide::Runtime::Buffer<T, -1, 4>();
  }
  return Halide::Runtime::Buffer<T, -1, 4>(reinterpret_cast<T*>(tensor->data.raw), count, shape);
}

}  // namespace lensform
