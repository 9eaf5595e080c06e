#include "gpu_delegate_extensions/graph_bypass.h"

#include <vector>

#include "util/status_macros.h"

namespace tflite {
namespace gpu {

absl::Status BypassPrecedingNode(GraphFloat32* graph, const Node& bypassed, const Node& consumer) {
  const std::vector<Value*> inputs = graph->FindInputs(bypassed.id);
  const std::vector<Value*> outputs = graph->FindOutputs(bypassed.id);
  if (inputs.size() != 1 || outputs.size() != 1) {
    return util::FailedPreconditionError("The node must have one input and one output");
  }
  const ValueId input = inputs[0]->id;
  const ValueId output = outputs[0]->id;
  // While `consumer` reads it, the output counts as a graph output only if it is one.
  const bool graph_output = graph->IsGraphOutput(output);
  VORA_RETURN_IF_ERROR(graph->ReplaceInput(consumer.id, output, input));
  if (graph_output || !graph->FindConsumers(output).empty()) return absl::OkStatus();
  VORA_RETURN_IF_ERROR(graph->DeleteNode(bypassed.id));
  VORA_RETURN_IF_ERROR(graph->DeleteValue(output));
  return absl::OkStatus();
}

}  // namespace gpu
}  // namespace tflite
