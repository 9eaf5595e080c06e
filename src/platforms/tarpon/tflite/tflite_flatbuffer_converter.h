#pragma once

#include <set>
#include <string>
#include <vector>

#include "tensorflow/lite/core/c/common.h"

namespace tflite {
class Subgraph;
}  // namespace tflite

namespace platforms::tarpon::tflite {

// A TensorFlow Lite model whose subgraph 0 is the partition, with `inputs` as its inputs and the
// partition's outputs as its outputs, followed by the callee subgraphs, whole. `subgraphs` begins
// with the partition's own.
std::string TfliteFlatbufferConverter(const std::vector<::tflite::Subgraph*>& subgraphs,
                                      const TfLiteDelegateParams& params,
                                      const std::vector<int>& inputs);

// The subgraph's tensors that neither the given nodes nor the partition's inputs and outputs touch.
std::set<int> GetUnusedTensors(const ::tflite::Subgraph& subgraph,
                               const std::vector<int>& execution_plan,
                               const std::vector<int>& inputs, const std::vector<int>& outputs);

}  // namespace platforms::tarpon::tflite
