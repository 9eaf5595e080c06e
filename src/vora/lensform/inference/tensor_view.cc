/*
 * Reorders tensor extents for a Halide view, after dropping a leading batch of 1 on request.
 */
#include "vora/lensform/inference/tensor_view.h"

#include "absl/log/log.h"

namespace lensform {

HalideSizes HalideSizesFromTfLiteDims(const int* dims, int count, bool drop_batch) {
  if (drop_batch && count > 0) {
    if (dims[0] != 1) {
      LOG(ERROR) << "Cannot drop batch size if it's not 1. batch_size = " << dims[0];
      return {};
    }
    ++dims;
    --count;
  }
  HalideSizes sizes(count, 0);
  // Dims 192, 256, 3 give 256, 192, 3.
  for (int i = 0; i + 1 < count; ++i) sizes[i] = dims[count - 2 - i];
  if (count > 0) sizes[count - 1] = dims[count - 1];
  return sizes;
}

}  // namespace lensform
