// "KeepIfMax2D": keeps the elements that equal the maximum of the window around them and replaces
// the others. It becomes a maximum pooling that keeps the size, and a node that compares with it.
#pragma once

#include <cstdint>

#include "absl/status/status.h"
#include "tensorflow/lite/delegates/gpu/common/model.h"
#include "tensorflow/lite/delegates/gpu/common/operation_parser.h"
#include "tensorflow/lite/delegates/gpu/common/operations.h"

namespace tflite {
namespace gpu {

inline constexpr char kKeepIfMax2dPt2Type[] = "keep_if_max_2d_pt2";

struct KeepIfMax2dPt2Attributes {
  int32_t kernel_height = 3;
  int32_t kernel_width = 3;
  float replace_value = 0;
};

// Fails with INVALID_ARGUMENT, whose message is the key, on an unknown option.
absl::Status ReadKeepIfMax2dPt2Attributes(const TfLiteNode* tflite_node,
                                          Pooling2DAttributes* pool_attr,
                                          KeepIfMax2dPt2Attributes* attr);

class KeepIfMax2dPt2OperationParser : public TFLiteOperationParser {
 public:
  absl::Status Parse(const TfLiteNode* tflite_node, const TfLiteRegistration* registration,
                     GraphFloat32* graph, ObjectReader* reader) final;
  absl::Status IsSupported(const TfLiteContext* context, const TfLiteNode* tflite_node,
                           const TfLiteRegistration* registration) final;
};

}  // namespace gpu
}  // namespace tflite
