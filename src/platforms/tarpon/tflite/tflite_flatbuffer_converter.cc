// The model writer's header comes first, and in this file only: it and the schema share an include
// guard.
#include "tensorflow/lite/tools/serialization/writer_lib.h"
//
#include <memory>

#include "absl/log/check.h"
#include "platforms/tarpon/tflite/converter_op_filter_util.h"
#include "platforms/tarpon/tflite/tflite_flatbuffer_converter.h"
#include "tensorflow/lite/core/subgraph.h"

namespace platforms::tarpon::tflite {

std::set<int> GetUnusedTensors(const ::tflite::Subgraph& subgraph,
                               const std::vector<int>& execution_plan,
                               const std::vector<int>& inputs, const std::vector<int>& outputs) {
  // Works by elimination: start from the full set of tensor indices and strike out what is used.
  // With five tensors, input 0, output 3 and one node reading 0 and 1 and writing 3, the result is
  // {2, 4}.
  std::set<int> unused;
  for (size_t i = 0; i < subgraph.tensors_size(); ++i) unused.insert(static_cast<int>(i));
  for (int tensor : inputs) unused.erase(tensor);
  for (int tensor : outputs) unused.erase(tensor);
  for (int node_index : execution_plan) {
    const TfLiteNode& node = subgraph.node_and_registration(node_index)->first;
    // An omitted optional input has index -1, which is never in the set, so erasing it does
    // nothing.
    for (int k = 0; k < node.inputs->size; ++k) unused.erase(node.inputs->data[k]);
    for (int k = 0; k < node.outputs->size; ++k) unused.erase(node.outputs->data[k]);
  }
  return unused;
}

std::string TfliteFlatbufferConverter(const std::vector<::tflite::Subgraph*>& subgraphs,
                                      const TfLiteDelegateParams& params,
                                      const std::vector<int>& inputs) {
  std::vector<int> outputs;
  FillIntVectorFromTfLiteIntArray(&outputs, params.output_tensors);
  std::vector<int> execution_plan;
  FillIntVectorFromTfLiteIntArray(&execution_plan, params.nodes_to_replace);

  ::tflite::ModelWriter serializer(subgraphs, /*serialize_dims_signature=*/true);
  // Applies to subgraph 0 only, so `subgraphs` must not be empty. The callees get no such call and
  // keep their own inputs, outputs and plans. A failure here ends the process.
  CHECK(serializer.SetCustomInputOutput(0, inputs, outputs, execution_plan) == kTfLiteOk)
      << "serializer.SetCustomInputOutput( 0, inputs, outputs, execution_plan) == kTfLiteOk";
  // Uses the same plan, inputs and outputs as the call above, so no tensor that the written
  // partition refers to is marked as unused.
  serializer.SetUnusedTensors(0, GetUnusedTensors(*subgraphs[0], execution_plan, inputs, outputs));
  std::unique_ptr<uint8_t[]> output_buffer;
  size_t output_buffer_size = 0;
  CHECK(serializer.GetBuffer(&output_buffer, &output_buffer_size) == kTfLiteOk)
      << "serializer.GetBuffer(&output_buffer, &output_buffer_size) == kTfLiteOk";
  // The length is passed explicitly because a flatbuffer can contain zero bytes. The string copies
  // the bytes before `output_buffer` frees them.
  return std::string(reinterpret_cast<const char*>(output_buffer.get()), output_buffer_size);
}

}  // namespace platforms::tarpon::tflite
