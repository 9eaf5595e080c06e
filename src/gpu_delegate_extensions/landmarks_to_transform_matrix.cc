/*
 * Parses the custom operator that computes a transform matrix from landmarks. IsSupported checks
 * the version and the tensor counts; Parse adds the node, picks an option reader by the registered
 * version, and stores the record it fills as the node's attributes. Both readers also report the
 * output shape, which Parse then puts on the node's output value.
 */
#include "gpu_delegate_extensions/landmarks_to_transform_matrix.h"

#include "gpu_delegate_extensions/custom_options.h"
#include "gpu_delegate_extensions/parser_node.h"
#include "gpu_delegate_extensions/transform_matrix_shape.h"
#include "tensorflow/lite/delegates/gpu/common/model_builder_helper.h"
#include "util/status_macros.h"

namespace tflite {
namespace gpu {

// Looks options up by key, so their order does not matter and unknown keys go unnoticed.
absl::Status ReadLandmarksToTransformMatrixV1Attributes(
    const uint8_t* data, uint32_t size, LandmarksToTransformMatrixV1Attributes* attr,
    BHWC* output_shape) {
  const flexbuffers::Map options = ReadOptions(data, size);
  attr->input_hw = OptionHW(options["input_hw"]);
  attr->output_hw = OptionHW(options["output_hw"]);
  attr->dimensions = OptionInt(options["dimensions"]);
  attr->landmarks_range = OptionInt(options["landmarks_range"]);
  attr->bbox_size_multiplier = OptionFloat(options["bbox_size_multiplier"]);
  attr->left_rotation_idx = OptionInt(options["left_rotation_idx"]);
  attr->right_rotation_idx = OptionInt(options["right_rotation_idx"]);
  // Pairs are appended, so the caller passes a record whose list is empty.
  for (const int2& pair : OptionPairs(options["subset"])) attr->subset.push_back(pair);
  *output_shape = kTransformMatrixShape;
  return absl::OkStatus();
}

// Leaves `multiplier` at the value it had, 1 in a new record. As in version 1, pairs are appended
// to the list.
absl::Status ReadLandmarksToTransformMatrixV2Attributes(
    const uint8_t* data, uint32_t size, LandmarksToTransformMatrixV2Attributes* attr,
    BHWC* output_shape) {
  const flexbuffers::Map options = ReadOptions(data, size);
  for (const int2& pair : OptionPairs(options["subset_idxs"])) attr->subset_idxs.push_back(pair);
  attr->left_rotation_idx = OptionInt(options["left_rotation_idx"]);
  attr->right_rotation_idx = OptionInt(options["right_rotation_idx"]);
  attr->target_rotation_radians = OptionFloat(options["target_rotation_radians"]);
  attr->output_height = OptionInt(options["output_height"]);
  attr->output_width = OptionInt(options["output_width"]);
  attr->scale_x = OptionFloat(options["scale_x"]);
  attr->scale_y = OptionFloat(options["scale_y"]);
  *output_shape = kTransformMatrixShape;
  return absl::OkStatus();
}

absl::Status LandmarksToTransformMatrixOperationParser::IsSupported(
    const TfLiteContext* context, const TfLiteNode* tflite_node,
    const TfLiteRegistration* registration) {
  VORA_RETURN_IF_ERROR(CheckMaxSupportedOpVersion(registration, 2));
  VORA_RETURN_IF_ERROR(
      CheckInputsOutputs(context, tflite_node, /*runtime_inputs=*/1, /*outputs=*/1));
  return absl::OkStatus();
}

absl::Status LandmarksToTransformMatrixOperationParser::Parse(
    const TfLiteNode* tflite_node, const TfLiteRegistration* registration, GraphFloat32* graph,
    ObjectReader* reader) {
  // Adds the output as well, which the use of FirstOutput below depends on.
  VORA_ASSIGN_OR_RETURN(Node * node,
                        AddOperatorNode(kLandmarksToTransformMatrixType, 1, graph, reader));
  BHWC output_shape;
  const OptionBytes options = OptionsOf(*tflite_node);
  // The two versions store different types in the attributes, so code that casts them must ask for
  // the type that matches the version.
  if (registration->version == 1) {
    LandmarksToTransformMatrixV1Attributes attr;
    VORA_RETURN_IF_ERROR(ReadLandmarksToTransformMatrixV1Attributes(options.data, options.size,
                                                                    &attr, &output_shape));
    // Moved because the record owns a vector of pairs.
    node->operation.attributes = std::move(attr);
  } else if (registration->version == 2) {
    LandmarksToTransformMatrixV2Attributes attr;
    VORA_RETURN_IF_ERROR(ReadLandmarksToTransformMatrixV2Attributes(options.data, options.size,
                                                                    &attr, &output_shape));
    node->operation.attributes = std::move(attr);
  } else {
    // Also reached by a version below 1.
    return util::UnimplementedError(
        "Landmarks To Transform Matrix operation can be of version 1 or 2 only.");
  }
  // Replaces whatever shape the output value got when it was added, so that later steps see the
  // matrix shape whatever the model declared.
  FirstOutput(*graph, *node)->tensor.shape = output_shape;
  return absl::OkStatus();
}

}  // namespace gpu
}  // namespace tflite
