/*
 * Parses the custom operator that computes a transform matrix from a box. Parse adds a node with
 * one input, lets the reader for the registered version fill the attributes, and then sets the
 * attributes and the output shape on the graph. The two versions spell the output size differently
 * but share one record, whose version field tells later stages which one was read.
 */
#include "gpu_delegate_extensions/roi_to_transform_matrix.h"

#include "gpu_delegate_extensions/custom_options.h"
#include "gpu_delegate_extensions/parser_node.h"
#include "gpu_delegate_extensions/transform_matrix_shape.h"
#include "tensorflow/lite/delegates/gpu/common/model_builder_helper.h"
#include "util/status_macros.h"

namespace tflite {
namespace gpu {

// Without an "output_size" option the record keeps the size it came with, 0 x 0 in a new one.
// Other keys are ignored.
absl::Status ReadRoIToTransformMatrixV1Attributes(const uint8_t* data, uint32_t size,
                                                  RoIToTransformMatrixAttributes* attr,
                                                  BHWC* output_shape) {
  attr->version = 1;
  ForEachOption(ReadOptions(data, size), [&](absl::string_view key, flexbuffers::Reference value) {
    if (key == "output_size") attr->output_size = OptionHW(value);
  });
  *output_shape = kTransformMatrixShape;
  return absl::OkStatus();
}

absl::Status ReadRoIToTransformMatrixV2Attributes(const uint8_t* data, uint32_t size,
                                                  RoIToTransformMatrixAttributes* attr,
                                                  BHWC* output_shape) {
  attr->version = 2;
  // Collected apart from the record, so a missing height or width becomes 0 rather than keeping an
  // earlier value.
  HW output_size(0, 0);
  ForEachOption(ReadOptions(data, size), [&](absl::string_view key, flexbuffers::Reference value) {
    if (key == "output_height") output_size.h = OptionInt(value);
    if (key == "output_width") output_size.w = OptionInt(value);
  });
  attr->output_size = output_size;
  *output_shape = kTransformMatrixShape;
  return absl::OkStatus();
}

absl::Status RoIToTransformMatrixOperationParser::IsSupported(
    const TfLiteContext* context, const TfLiteNode* tflite_node,
    const TfLiteRegistration* registration) {
  // Turns away versions above 2, for which Parse has no reader.
  VORA_RETURN_IF_ERROR(CheckMaxSupportedOpVersion(registration, 2));
  VORA_RETURN_IF_ERROR(
      CheckInputsOutputs(context, tflite_node, /*runtime_inputs=*/1, /*outputs=*/1));
  return absl::OkStatus();
}

absl::Status RoIToTransformMatrixOperationParser::Parse(const TfLiteNode* tflite_node,
                                                        const TfLiteRegistration* registration,
                                                        GraphFloat32* graph, ObjectReader* reader) {
  // The node and its output must exist before the attributes and the shape can be set below.
  VORA_ASSIGN_OR_RETURN(Node * node, AddOperatorNode(kRoIToTransformMatrixType, 1, graph, reader));
  RoIToTransformMatrixAttributes attr;
  BHWC output_shape;
  const OptionBytes options = OptionsOf(*tflite_node);
  switch (registration->version) {
    case 1:
      VORA_RETURN_IF_ERROR(
          ReadRoIToTransformMatrixV1Attributes(options.data, options.size, &attr, &output_shape));
      break;
    case 2:
      VORA_RETURN_IF_ERROR(
          ReadRoIToTransformMatrixV2Attributes(options.data, options.size, &attr, &output_shape));
      break;
    // A failure here returns before the node has attributes.
    default:
      return util::UnimplementedError("ROI operation can be of version 1 or 2 only.");
  }
  // One assignment serves both versions because they fill the same type.
  node->operation.attributes = attr;
  // The shape comes from the reader, not from what the model declared for this tensor.
  FirstOutput(*graph, *node)->tensor.shape = output_shape;
  return absl::OkStatus();
}

}  // namespace gpu
}  // namespace tflite
