/*
 * Turns a TransformLandmarks node of a TensorFlow Lite model into a node of the GPU delegate's
 * graph. IsSupported checks the version and the tensor counts; Parse adds the node, fills its
 * attributes and sets the output shape. Version 1 reads its attributes from the custom options,
 * while version 2 derives the dimensions from the output tensor and keeps the default scale of 1.
 */
#include "gpu_delegate_extensions/transform_landmarks.h"

#include "gpu_delegate_extensions/custom_options.h"
#include "gpu_delegate_extensions/parser_node.h"
#include "tensorflow/lite/delegates/gpu/common/model_builder_helper.h"
#include "util/status_macros.h"

namespace tflite {
namespace gpu {

absl::Status ReadTransformLandmarksV1Attributes(const uint8_t* data, uint32_t size,
                                                TransformLandmarksAttributes* attr) {
  attr->version = 1;
  // Other keys are ignored, and a missing key leaves the field as the caller passed it, which from
  // Parse means 3 dimensions and a scale of 1.
  ForEachOption(ReadOptions(data, size), [&](absl::string_view key, flexbuffers::Reference value) {
    if (key == "dimensions") attr->dimensions = OptionInt(value);
    if (key == "scale") attr->scale = OptionFloat(value);
  });
  return absl::OkStatus();
}

absl::Status TransformLandmarksOperationParser::IsSupported(
    const TfLiteContext* context, const TfLiteNode* tflite_node,
    const TfLiteRegistration* registration) {
  VORA_RETURN_IF_ERROR(CheckMaxSupportedOpVersion(registration, 2));
  VORA_RETURN_IF_ERROR(
      CheckInputsOutputs(context, tflite_node, /*runtime_inputs=*/2, /*outputs=*/1));
  return absl::OkStatus();
}

absl::Status TransformLandmarksOperationParser::Parse(const TfLiteNode* tflite_node,
                                                      const TfLiteRegistration* registration,
                                                      GraphFloat32* graph, ObjectReader* reader) {
  VORA_ASSIGN_OR_RETURN(Node * node, AddOperatorNode(kTransformLandmarksType, 2, graph, reader));
  Value* output = FirstOutput(*graph, *node);
  TransformLandmarksAttributes attr;
  if (registration->version == 1) {
    const OptionBytes options = OptionsOf(*tflite_node);
    VORA_RETURN_IF_ERROR(ReadTransformLandmarksV1Attributes(options.data, options.size, &attr));
  } else if (registration->version == 2) {
    // Uses the channel count that the model declares for the output, so it has to run before the
    // output shape is overwritten below.
    attr.dimensions = output->tensor.shape.c;
    attr.version = 2;
  } else {
    return util::UnimplementedError("Transform Landmarks operation can be of version 1 or 2 only.");
  }
  node->operation.attributes = attr;
  // Input 0 holds the landmarks. The output takes their shape, since only values change and not
  // the layout.
  output->tensor.shape = graph->FindInputs(node->id)[0]->tensor.shape;
  return absl::OkStatus();
}

}  // namespace gpu
}  // namespace tflite
