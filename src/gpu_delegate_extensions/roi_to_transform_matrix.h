// "RoIToTransformMatrix": the matrix that maps a crop of `output_size` onto a box.
#pragma once

#include <cstdint>

#include "absl/status/status.h"
#include "tensorflow/lite/delegates/gpu/common/model.h"
#include "tensorflow/lite/delegates/gpu/common/operation_parser.h"
#include "tensorflow/lite/delegates/gpu/common/shape.h"

namespace tflite {
namespace gpu {

inline constexpr char kRoIToTransformMatrixType[] = "roi_to_transform_matrix";

struct RoIToTransformMatrixAttributes {
  HW output_size = HW(0, 0);  // Pixels.
  // The options of version 2 are read into the same record; the graph rewrites turn it into 1,
  // the only version that the kernels take.
  int32_t version = 0;
};

// Always OK; the output shape is that of a transform matrix.
absl::Status ReadRoIToTransformMatrixV1Attributes(const uint8_t* data, uint32_t size,
                                                  RoIToTransformMatrixAttributes* attr,
                                                  BHWC* output_shape);
absl::Status ReadRoIToTransformMatrixV2Attributes(const uint8_t* data, uint32_t size,
                                                  RoIToTransformMatrixAttributes* attr,
                                                  BHWC* output_shape);

class RoIToTransformMatrixOperationParser : public TFLiteOperationParser {
 public:
  absl::Status Parse(const TfLiteNode* tflite_node, const TfLiteRegistration* registration,
                     GraphFloat32* graph, ObjectReader* reader) final;
  absl::Status IsSupported(const TfLiteContext* context, const TfLiteNode* tflite_node,
                           const TfLiteRegistration* registration) final;
};

}  // namespace gpu
}  // namespace tflite
