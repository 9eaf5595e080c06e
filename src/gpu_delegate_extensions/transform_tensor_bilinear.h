// "TransformTensor" and "TransformTensorBilinear": samples an image bilinearly at the positions
// that a transform matrix gives for the pixels of the output.
#pragma once

#include <cstdint>

#include "absl/status/status.h"
#include "tensorflow/lite/delegates/gpu/common/model.h"
#include "tensorflow/lite/delegates/gpu/common/operation_parser.h"
#include "tensorflow/lite/delegates/gpu/common/shape.h"

namespace tflite {
namespace gpu {

inline constexpr char kTransformTensorBilinearType[] = "transform_tensor_bilinear";

struct TransformTensorBilinearAttributes {
  HW output_size = HW(0, 0);
  // Whether output pixel centres map to input pixel centres, rather than pixel corners to corners.
  bool sample_at_pixel_centers = false;
  int32_t version = 0;  // The kernels take 1; a graph rewrite turns 2 into 1.
};

// The output shape is (1, height, width, 1); the parser gives it the input's channels. The
// version-1 reader fails on any interpolation but bilinear.
absl::Status ReadTransformTensorBilinearV1Attributes(const uint8_t* data, uint32_t size,
                                                     TransformTensorBilinearAttributes* attr,
                                                     BHWC* output_shape);
absl::Status ReadTransformTensorBilinearV2Attributes(const uint8_t* data, uint32_t size,
                                                     TransformTensorBilinearAttributes* attr,
                                                     BHWC* output_shape);

class TransformTensorBilinearOperationParser : public TFLiteOperationParser {
 public:
  absl::Status Parse(const TfLiteNode* tflite_node, const TfLiteRegistration* registration,
                     GraphFloat32* graph, ObjectReader* reader) final;
  absl::Status IsSupported(const TfLiteContext* context, const TfLiteNode* tflite_node,
                           const TfLiteRegistration* registration) final;
};

}  // namespace gpu
}  // namespace tflite
