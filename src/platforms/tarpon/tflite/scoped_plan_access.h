#pragma once

#include "tensorflow/lite/core/c/common.h"
#include "tensorflow/lite/core/subgraph.h"

namespace platforms::tarpon::tflite {

// TensorFlow Lite lets only the subgraph being delegated answer GetExecutionPlan and
// GetNodeAndRegistration. While this lives, another subgraph's context answers them too, so that
// the operator filter can judge a callee of control flow. Not thread-safe; the subgraph must
// outlive it.
class ScopedPlanAccess {
 public:
  explicit ScopedPlanAccess(::tflite::Subgraph& subgraph);
  ~ScopedPlanAccess();
  ScopedPlanAccess(const ScopedPlanAccess&) = delete;
  ScopedPlanAccess& operator=(const ScopedPlanAccess&) = delete;

 private:
  static TfLiteStatus GetExecutionPlan(TfLiteContext* context, TfLiteIntArray** plan);
  static TfLiteStatus GetNodeAndRegistration(TfLiteContext* context, int node_index,
                                             TfLiteNode** node, TfLiteRegistration** registration);

  ::tflite::Subgraph& subgraph_;
  TfLiteIntArray* plan_;
  decltype(TfLiteContext::GetExecutionPlan) saved_get_execution_plan_;
  decltype(TfLiteContext::GetNodeAndRegistration) saved_get_node_and_registration_;
};

}  // namespace platforms::tarpon::tflite
