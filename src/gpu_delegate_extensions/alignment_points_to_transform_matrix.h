// "AlignmentPointsToTransformMatrix": the matrix that maps a crop of `output_size_hw` onto the
// image around a centre point, scaled and rotated by a second point.
#pragma once

#include <cstdint>

#include "absl/status/status.h"
#include "tensorflow/lite/delegates/gpu/common/model.h"
#include "tensorflow/lite/delegates/gpu/common/operation_parser.h"
#include "tensorflow/lite/delegates/gpu/common/shape.h"

namespace tflite {
namespace gpu {

inline constexpr char kAlignmentPointsToTransformMatrixType[] =
    "alignment_points_to_transform_matrix";

struct AlignmentPointsToTransformMatrixAttributes {
  HW output_size_hw = HW(0, 0);
  float target_rotation = 0;  // Radians.
  float scale_x = 0;
  float scale_y = 0;
  float shift_x = 0;
  float shift_y = 0;
};

// Always OK; the output shape is that of a transform matrix.
absl::Status ReadAlignmentPointsToTransformMatrixAttributes(
    const uint8_t* data, uint32_t size, AlignmentPointsToTransformMatrixAttributes* attr,
    BHWC* output_shape);

class AlignmentPointsToTransformMatrixOperationParser : public TFLiteOperationParser {
 public:
  absl::Status Parse(const TfLiteNode* tflite_node, const TfLiteRegistration* registration,
                     GraphFloat32* graph, ObjectReader* reader) final;
  absl::Status IsSupported(const TfLiteContext* context, const TfLiteNode* tflite_node,
                           const TfLiteRegistration* registration) final;
};

}  // namespace gpu
}  // namespace tflite
