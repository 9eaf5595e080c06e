#pragma once

#include <cstdint>

#include "absl/status/statusor.h"
#include "tensorflow/lite/delegates/gpu/common/model.h"
#include "tensorflow/lite/delegates/gpu/common/object_reader.h"

namespace tflite {
namespace gpu {

// A new node of `type` that reads the operator's first `inputs` inputs and writes all its outputs.
// On failure the node stays in the graph, which the delegate then abandons.
absl::StatusOr<Node*> AddOperatorNode(const char* type, int inputs, GraphFloat32* graph,
                                      ObjectReader* reader);

// The bytes of a TensorFlow Lite node's custom options; none when the node claims a negative size.
struct OptionBytes {
  const uint8_t* data;
  uint32_t size;
};
OptionBytes OptionsOf(const TfLiteNode& tflite_node);

// The value that `node` writes first.
Value* FirstOutput(const GraphFloat32& graph, const Node& node);

}  // namespace gpu
}  // namespace tflite
