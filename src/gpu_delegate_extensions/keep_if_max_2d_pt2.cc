/*
 * Turns one custom operator into two graph nodes. Parse reads the options into attributes for both
 * nodes, adds a maximum pooling over the operator's input, and then adds a node that reads that
 * input together with the pooled values. The pooling result lives in a new intermediate value, and
 * the operator's output belongs to the second node.
 */
#include "gpu_delegate_extensions/keep_if_max_2d_pt2.h"

#include <optional>
#include <string>

#include "gpu_delegate_extensions/custom_options.h"
#include "gpu_delegate_extensions/parser_node.h"
#include "tensorflow/lite/delegates/gpu/common/model_builder_helper.h"
#include "util/status_macros.h"

namespace tflite {
namespace gpu {

// An option that is absent leaves its default, a 3 x 3 window and a replacement of 0. On an
// unknown key the function returns before it touches `pool_attr`.
absl::Status ReadKeepIfMax2dPt2Attributes(const TfLiteNode* tflite_node,
                                          Pooling2DAttributes* pool_attr,
                                          KeepIfMax2dPt2Attributes* attr) {
  *attr = KeepIfMax2dPt2Attributes();
  const OptionBytes bytes = OptionsOf(*tflite_node);
  // An optional, so that even an empty key counts as unknown.
  std::optional<std::string> unknown_key;
  ForEachOption(ReadOptions(bytes.data, bytes.size),
                [&](absl::string_view key, flexbuffers::Reference value) {
                  // The callback returns no status, so later options are skipped here and the
                  // first unknown key is the one reported.
                  if (unknown_key) return;
                  if (key == "kernel_width") {
                    attr->kernel_width = OptionInt(value);
                  } else if (key == "kernel_height") {
                    attr->kernel_height = OptionInt(value);
                  } else if (key == "replace_value") {
                    attr->replace_value = OptionFloat(value);
                  } else {
                    unknown_key = std::string(key);
                  }
                });
  if (unknown_key) return util::InvalidArgumentError(*unknown_key);

  pool_attr->type = PoolingType::MAX;
  pool_attr->strides = HW(1, 1);
  pool_attr->kernel = HW(attr->kernel_height, attr->kernel_width);
  // Same size out as in; an even window has the larger half of its padding before.
  pool_attr->padding.prepended = HW(attr->kernel_height / 2, attr->kernel_width / 2);
  // Both sides add up to the kernel size minus 1, which keeps the size at stride 1: a kernel of 4
  // gets 2 before and 1 after, a kernel of 3 gets 1 and 1.
  pool_attr->padding.appended = HW((attr->kernel_height - 1) / 2, (attr->kernel_width - 1) / 2);
  pool_attr->output_indices = false;
  return absl::OkStatus();
}

absl::Status KeepIfMax2dPt2OperationParser::IsSupported(const TfLiteContext* context,
                                                        const TfLiteNode* tflite_node,
                                                        const TfLiteRegistration*) {
  return CheckInputsOutputs(context, tflite_node, /*runtime_inputs=*/1, /*outputs=*/1);
}

absl::Status KeepIfMax2dPt2OperationParser::Parse(const TfLiteNode* tflite_node,
                                                  const TfLiteRegistration*, GraphFloat32* graph,
                                                  ObjectReader* reader) {
  Pooling2DAttributes pool_attr;
  // Placeholders that the reader below overwrites when it succeeds.
  pool_attr.type = PoolingType::UNDEFINED;
  pool_attr.kernel = pool_attr.strides = pool_attr.padding.prepended = pool_attr.padding.appended =
      HW(-1, -1);
  pool_attr.output_indices = false;
  KeepIfMax2dPt2Attributes attr;
  VORA_RETURN_IF_ERROR(ReadKeepIfMax2dPt2Attributes(tflite_node, &pool_attr, &attr));

  Node* pooling = graph->NewNode();
  pooling->operation.type = ToString(OperationType::POOLING_2D);
  pooling->operation.attributes = pool_attr;
  VORA_RETURN_IF_ERROR(reader->AddInput(pooling, 0));
  // The input must have been added to the pooling node first, or this list would be empty.
  Value* input = graph->FindInputs(pooling->id)[0];

  // The padding keeps the size, so the input's shape holds for the maximum as well.
  Value* window_max = graph->NewValue();
  window_max->tensor.type = input->tensor.type;
  window_max->tensor.shape = input->tensor.shape;
  VORA_RETURN_IF_ERROR(graph->SetProducer(pooling->id, window_max->id));

  Node* keep = graph->NewNode();
  keep->operation.type = kKeepIfMax2dPt2Type;
  keep->operation.attributes = attr;
  // The order of these calls sets the node's inputs: the elements first, their window maximum
  // second.
  VORA_RETURN_IF_ERROR(graph->AddConsumer(keep->id, input->id));
  VORA_RETURN_IF_ERROR(graph->AddConsumer(keep->id, window_max->id));
  VORA_RETURN_IF_ERROR(reader->AddOutput(keep, 0));
  return absl::OkStatus();
}

}  // namespace gpu
}  // namespace tflite
