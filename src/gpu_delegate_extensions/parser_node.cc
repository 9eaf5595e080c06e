/*
 * Helpers for the operator parsers that create a node with its inputs and outputs, find its
 * options and fetch its first output.
 */
#include "gpu_delegate_extensions/parser_node.h"

#include "util/status_macros.h"

namespace tflite {
namespace gpu {

absl::StatusOr<Node*> AddOperatorNode(const char* type, int inputs, GraphFloat32* graph,
                                      ObjectReader* reader) {
  Node* node = graph->NewNode();
  for (int i = 0; i < inputs; ++i) VORA_RETURN_IF_ERROR(reader->AddInput(node, i));
  VORA_RETURN_IF_ERROR(reader->AddOutputs(node));
  node->operation.type = type;
  return node;
}

OptionBytes OptionsOf(const TfLiteNode& tflite_node) {
  // Checked before the cast below, which would turn a size of -1 into 4294967295.
  if (tflite_node.custom_initial_data_size <= 0) return {nullptr, 0};
  return {static_cast<const uint8_t*>(tflite_node.custom_initial_data),
          static_cast<uint32_t>(tflite_node.custom_initial_data_size)};
}

Value* FirstOutput(const GraphFloat32& graph, const Node& node) {
  // The node must have an output, as the index is not checked.
  return graph.FindOutputs(node.id)[0];
}

}  // namespace gpu
}  // namespace tflite
