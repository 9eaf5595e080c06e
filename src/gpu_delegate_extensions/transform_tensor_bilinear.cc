/*
 * Turns the options of a TransformTensor node into a graph node with bilinear sampling attributes
 * and an output shape. IsSupported admits op versions up to 2 with two runtime inputs and one
 * output. Parse then picks the option reader by version. The reader fills the attributes and a
 * shape with batch 1 and a provisional channel count of 1, which Parse replaces with the channel
 * count of the node's first input.
 */
#include "gpu_delegate_extensions/transform_tensor_bilinear.h"

#include <string>

#include "gpu_delegate_extensions/custom_options.h"
#include "gpu_delegate_extensions/parser_node.h"
#include "tensorflow/lite/delegates/gpu/common/model_builder_helper.h"
#include "util/status_macros.h"

namespace tflite {
namespace gpu {
namespace {

// FlexBuffers keeps strings and keys as different types, so both are accepted as text. The view
// points into the option bytes and is valid only as long as they are.
absl::string_view TextOf(const flexbuffers::Reference& value) {
  if (value.IsString()) return value.AsString().c_str();
  if (value.IsKey()) return value.AsKey();
  return "";
}

}  // namespace

absl::Status ReadTransformTensorBilinearV1Attributes(const uint8_t* data, uint32_t size,
                                                     TransformTensorBilinearAttributes* attr,
                                                     BHWC* output_shape) {
  attr->version = 1;
  // Stays true when the options hold no mode, so a missing mode counts as bilinear.
  bool bilinear = true;
  ForEachOption(ReadOptions(data, size), [&](absl::string_view key, flexbuffers::Reference value) {
    // The callback cannot return a status, so a refused mode only sets the flag: later options are
    // skipped and the error is made after the loop.
    if (!bilinear) return;
    if (key == "mode") bilinear = TextOf(value) == "bilinear";
    if (key == "output_size") attr->output_size = OptionHW(value);
  });
  if (!bilinear) {
    return util::UnimplementedError(
        "TransformTensor operation supports only bilinear interpolation.");
  }
  attr->sample_at_pixel_centers = false;
  *output_shape = BHWC(1, attr->output_size.h, attr->output_size.w, 1);
  return absl::OkStatus();
}

absl::Status ReadTransformTensorBilinearV2Attributes(const uint8_t* data, uint32_t size,
                                                     TransformTensorBilinearAttributes* attr,
                                                     BHWC* output_shape) {
  attr->version = 2;
  // Height and width come as two separate integers here, in either order. An output_height of 32
  // and an output_width of 64 give the shape (1, 32, 64, 1); an absent option leaves its side at
  // 0.
  HW output_size(0, 0);
  ForEachOption(ReadOptions(data, size), [&](absl::string_view key, flexbuffers::Reference value) {
    if (key == "output_height") output_size.h = OptionInt(value);
    if (key == "output_width") output_size.w = OptionInt(value);
  });
  attr->sample_at_pixel_centers = true;
  attr->output_size = output_size;
  *output_shape = BHWC(1, output_size.h, output_size.w, 1);
  return absl::OkStatus();
}

absl::Status TransformTensorBilinearOperationParser::IsSupported(
    const TfLiteContext* context, const TfLiteNode* tflite_node,
    const TfLiteRegistration* registration) {
  VORA_RETURN_IF_ERROR(CheckMaxSupportedOpVersion(registration, 2));
  VORA_RETURN_IF_ERROR(
      CheckInputsOutputs(context, tflite_node, /*runtime_inputs=*/2, /*outputs=*/1));
  return absl::OkStatus();
}

absl::Status TransformTensorBilinearOperationParser::Parse(const TfLiteNode* tflite_node,
                                                           const TfLiteRegistration* registration,
                                                           GraphFloat32* graph,
                                                           ObjectReader* reader) {
  VORA_ASSIGN_OR_RETURN(Node * node,
                        AddOperatorNode(kTransformTensorBilinearType, 2, graph, reader));
  TransformTensorBilinearAttributes attr;
  BHWC output_shape;
  const OptionBytes options = OptionsOf(*tflite_node);
  if (registration->version == 1) {
    VORA_RETURN_IF_ERROR(
        ReadTransformTensorBilinearV1Attributes(options.data, options.size, &attr, &output_shape));
  } else if (registration->version == 2) {
    VORA_RETURN_IF_ERROR(
        ReadTransformTensorBilinearV2Attributes(options.data, options.size, &attr, &output_shape));
  } else {
    return util::UnimplementedError(
        "Transform Tensor Bilinear operation can be of version 1 or 2 only.");
  }
  node->operation.attributes = attr;
  // Sampling changes height and width only, so channels come from input 0, the image: a 3-channel
  // input with a 32 x 64 output gives (1, 32, 64, 3). The node must already be linked to its
  // inputs.
  output_shape.c = graph->FindInputs(node->id)[0]->tensor.shape.c;
  FirstOutput(*graph, *node)->tensor.shape = output_shape;
  return absl::OkStatus();
}

}  // namespace gpu
}  // namespace tflite
