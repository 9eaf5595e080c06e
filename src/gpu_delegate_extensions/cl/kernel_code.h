// Kernel text that the custom operations share.
#pragma once

#include <string>

#include "tensorflow/lite/delegates/gpu/common/task/gpu_operation.h"

namespace tflite {
namespace gpu {

// The start of a kernel with one work item per batch item, which selects that item of
// `dst_tensor` and `src_tensor`.
std::string BatchItemKernelStart(const OperationDef& definition);

// The start of a kernel with one work item per column X, row Y and slice Z of `dst_tensor`, which
// selects the batch item of every tensor that it reads.
std::string ElementKernelStart(const OperationDef& definition);

// Defines MATRIX(name, a, b, tx, c, d, ty), which declares the affine map
// [[a, b, tx], [c, d, ty], [0, 0, 1]] as its columns name0 .. name2, and PRODUCT(result, a, b),
// which declares result = a * b. They go before the kernel.
extern const char kAffineMacros[];

// Writes the affine map `matrix` in its four-row form.
extern const char kWriteMatrix[];

}  // namespace gpu
}  // namespace tflite
