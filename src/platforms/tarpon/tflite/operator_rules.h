// The judgement of one operator by its own rules, once its inputs have passed the common tests.
#pragma once

#include <vector>

#include "absl/container/flat_hash_set.h"
#include "platforms/tarpon/tflite/converter_options.pb.h"
#include "platforms/tarpon/tflite/graph_view.h"
#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::tflite {

struct NodeJudgement {
  const GraphView& graph;
  const TfLiteNode& node;
  const TfLiteRegistration& registration;
  const ConverterOptions& options;
  const absl::flat_hash_set<TfLiteContext*>& compatible_callees;
  std::vector<TfLiteContext*>* callee_contexts;

  int InputCount() const { return node.inputs != nullptr ? node.inputs->size : 0; }
  int OutputCount() const { return node.outputs != nullptr ? node.outputs->size : 0; }
  std::optional<int> InputIndex(int position) const {
    return TensorIndexAt(*graph.context(), node.inputs, position);
  }
  // Whether an optional input is given. A position beyond the list counts as left out.
  bool HasInput(int position) const { return InputIndex(position).value_or(-1) >= 0; }
  // Null when the input or output is absent.
  const TfLiteTensor* Input(int position) const;
  const TfLiteTensor* Output(int position) const;
  bool IsConstantParameterInput(int position) const;
  template <typename Params>
  const Params* params() const {
    return static_cast<const Params*>(node.builtin_data);
  }
};

// Whether the operator has rules at all.
bool IsKnownBuiltinOperator(int builtin_code);

// The answer of the operator's rules, OK when it passes them. Only for known operators.
ConversionReason JudgeOperator(const NodeJudgement& judgement);

}  // namespace platforms::tarpon::tflite
