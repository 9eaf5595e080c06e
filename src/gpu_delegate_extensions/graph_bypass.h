#pragma once

#include "absl/status/status.h"
#include "tensorflow/lite/delegates/gpu/common/model.h"

namespace tflite {
namespace gpu {

// Makes `consumer` read the input of `bypassed`, a node of one input and one output, in place of
// its output. Other readers of that output keep reading it: `bypassed` is removed only once nothing
// reads its output and that output is no graph output.
absl::Status BypassPrecedingNode(GraphFloat32* graph, const Node& bypassed, const Node& consumer);

}  // namespace gpu
}  // namespace tflite
