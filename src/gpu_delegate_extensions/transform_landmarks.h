// "TransformLandmarks": maps the (x, y) of every landmark through a transform matrix; z is kept.
#pragma once

#include <cstdint>

#include "absl/status/status.h"
#include "tensorflow/lite/delegates/gpu/common/model.h"
#include "tensorflow/lite/delegates/gpu/common/operation_parser.h"

namespace tflite {
namespace gpu {

inline constexpr char kTransformLandmarksType[] = "transform_landmarks";

struct TransformLandmarksAttributes {
  int32_t dimensions = 3;  // Values per landmark.
  float scale = 1;         // Applied to the matrix's translation.
  int32_t version = 0;     // The kernels take 1; a graph rewrite turns 2 into 1.
};

// Always OK.
absl::Status ReadTransformLandmarksV1Attributes(const uint8_t* data, uint32_t size,
                                                TransformLandmarksAttributes* attr);

class TransformLandmarksOperationParser : public TFLiteOperationParser {
 public:
  absl::Status Parse(const TfLiteNode* tflite_node, const TfLiteRegistration* registration,
                     GraphFloat32* graph, ObjectReader* reader) final;
  absl::Status IsSupported(const TfLiteContext* context, const TfLiteNode* tflite_node,
                           const TfLiteRegistration* registration) final;
};

}  // namespace gpu
}  // namespace tflite
