#pragma once

#include "tensorflow/lite/delegates/gpu/common/shape.h"

namespace tflite {
namespace gpu {

// A 4 x 4 transform matrix travels as one row per column position, of four channels.
inline const BHWC kTransformMatrixShape(1, 1, 4, 4);

}  // namespace gpu
}  // namespace tflite
