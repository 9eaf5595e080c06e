/*
 * Turns the custom options of a TFLite node into an operation node of the GPU delegate's graph.
 * Parse first adds the node with its one input, then decodes the options into an attribute struct,
 * and finally stores that struct on the node and sets the shape of its output. The shape is a
 * constant and depends on no option, not even on output_size_hw.
 */
#include "gpu_delegate_extensions/alignment_points_to_transform_matrix.h"

#include "gpu_delegate_extensions/custom_options.h"
#include "gpu_delegate_extensions/parser_node.h"
#include "gpu_delegate_extensions/transform_matrix_shape.h"
#include "tensorflow/lite/delegates/gpu/common/model_builder_helper.h"
#include "util/status_macros.h"

namespace tflite {
namespace gpu {

absl::Status ReadAlignmentPointsToTransformMatrixAttributes(
    const uint8_t* data, uint32_t size, AlignmentPointsToTransformMatrixAttributes* attr,
    BHWC* output_shape) {
  // The map is a view into `data`, so those bytes must stay alive while the options are read. The
  // attributes receive plain values and keep nothing of the buffer.
  const flexbuffers::Map options = ReadOptions(data, size);
  attr->output_size_hw = OptionHW(options["output_size_hw"]);
  attr->target_rotation = OptionFloat(options["target_rotation"]);
  attr->scale_x = OptionFloat(options["scale_x"]);
  attr->scale_y = OptionFloat(options["scale_y"]);
  attr->shift_x = OptionFloat(options["shift_x"]);
  attr->shift_y = OptionFloat(options["shift_y"]);
  *output_shape = kTransformMatrixShape;
  return absl::OkStatus();
}

absl::Status AlignmentPointsToTransformMatrixOperationParser::IsSupported(
    const TfLiteContext* context, const TfLiteNode* tflite_node, const TfLiteRegistration*) {
  // The single runtime input must agree with the 1 that Parse passes to AddOperatorNode.
  return CheckInputsOutputs(context, tflite_node, /*runtime_inputs=*/1, /*outputs=*/1);
}

absl::Status AlignmentPointsToTransformMatrixOperationParser::Parse(const TfLiteNode* tflite_node,
                                                                    const TfLiteRegistration*,
                                                                    GraphFloat32* graph,
                                                                    ObjectReader* reader) {
  VORA_ASSIGN_OR_RETURN(Node * node,
                        AddOperatorNode(kAlignmentPointsToTransformMatrixType, 1, graph, reader));
  AlignmentPointsToTransformMatrixAttributes attr;
  BHWC output_shape;
  const OptionBytes options = OptionsOf(*tflite_node);
  VORA_RETURN_IF_ERROR(ReadAlignmentPointsToTransformMatrixAttributes(options.data, options.size,
                                                                      &attr, &output_shape));
  // The attributes are held type-erased, so whoever reads them back must ask for exactly this
  // struct.
  node->operation.attributes = attr;
  FirstOutput(*graph, *node)->tensor.shape = output_shape;
  return absl::OkStatus();
}

}  // namespace gpu
}  // namespace tflite
