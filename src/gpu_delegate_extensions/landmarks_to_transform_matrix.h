// "Landmarks2TransformMatrix" and "Landmarks2TransformMatrixV2": the matrix that maps a crop onto
// the box around a subset of landmarks, turned by the line through two of them. The registration's
// version, not the name, decides which record the node carries.
#pragma once

#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "tensorflow/lite/delegates/gpu/common/model.h"
#include "tensorflow/lite/delegates/gpu/common/operation_parser.h"
#include "tensorflow/lite/delegates/gpu/common/shape.h"
#include "tensorflow/lite/delegates/gpu/common/types.h"

namespace tflite {
namespace gpu {

inline constexpr char kLandmarksToTransformMatrixType[] = "landmarks_to_transform_matrix";

// Landmark indices name landmarks of the input, which holds `dimensions` values per landmark.
struct LandmarksToTransformMatrixV1Attributes {
  int32_t dimensions = 0;
  int32_t landmarks_range = 0;
  int32_t left_rotation_idx = 0;
  int32_t right_rotation_idx = 0;
  float bbox_size_multiplier = 0;
  HW input_hw = HW(0, 0);
  HW output_hw = HW(0, 0);
  std::vector<int2> subset;  // Pairs of landmarks that bound the crop.
};

// Landmarks of three values each.
struct LandmarksToTransformMatrixV2Attributes {
  std::vector<int2> subset_idxs;
  int32_t left_rotation_idx = 0;
  int32_t right_rotation_idx = 0;
  float target_rotation_radians = 0;
  int32_t output_height = 0;
  int32_t output_width = 0;
  float scale_x = 0;
  float scale_y = 0;
  // Each landmark coordinate is multiplied by this when read. Never an option: a graph rewrite
  // folds a preceding scalar multiplication into it.
  float multiplier = 1;
};

// Always OK; the output shape is that of a transform matrix.
absl::Status ReadLandmarksToTransformMatrixV1Attributes(
    const uint8_t* data, uint32_t size, LandmarksToTransformMatrixV1Attributes* attr,
    BHWC* output_shape);
absl::Status ReadLandmarksToTransformMatrixV2Attributes(
    const uint8_t* data, uint32_t size, LandmarksToTransformMatrixV2Attributes* attr,
    BHWC* output_shape);

class LandmarksToTransformMatrixOperationParser : public TFLiteOperationParser {
 public:
  absl::Status Parse(const TfLiteNode* tflite_node, const TfLiteRegistration* registration,
                     GraphFloat32* graph, ObjectReader* reader) final;
  absl::Status IsSupported(const TfLiteContext* context, const TfLiteNode* tflite_node,
                           const TfLiteRegistration* registration) final;
};

}  // namespace gpu
}  // namespace tflite
