#include "platforms/tarpon/tflite/scoped_plan_access.h"

#include "absl/container/flat_hash_map.h"
#include "absl/log/check.h"

namespace platforms::tarpon::tflite {
namespace {

// The context functions get nothing but the context, so they find their access here.
struct Open {
  ::tflite::Subgraph* subgraph;
  TfLiteIntArray* plan;
};
thread_local absl::flat_hash_map<const TfLiteContext*, Open> open_plans;

}  // namespace

ScopedPlanAccess::ScopedPlanAccess(::tflite::Subgraph& subgraph)
    : subgraph_(subgraph),
      plan_(TfLiteIntArrayCreate(static_cast<int>(subgraph.execution_plan().size()))),
      saved_get_execution_plan_(subgraph.context()->GetExecutionPlan),
      saved_get_node_and_registration_(subgraph.context()->GetNodeAndRegistration) {
  for (size_t i = 0; i < subgraph.execution_plan().size(); ++i)
    plan_->data[i] = subgraph.execution_plan()[i];
  CHECK(open_plans.emplace(subgraph.context(), Open{&subgraph, plan_}).second)
      << "The subgraph's plan is open";
  subgraph.context()->GetExecutionPlan = GetExecutionPlan;
  subgraph.context()->GetNodeAndRegistration = GetNodeAndRegistration;
}

ScopedPlanAccess::~ScopedPlanAccess() {
  subgraph_.context()->GetExecutionPlan = saved_get_execution_plan_;
  subgraph_.context()->GetNodeAndRegistration = saved_get_node_and_registration_;
  open_plans.erase(subgraph_.context());
  TfLiteIntArrayFree(plan_);
}

TfLiteStatus ScopedPlanAccess::GetExecutionPlan(TfLiteContext* context, TfLiteIntArray** plan) {
  const auto found = open_plans.find(context);
  if (found == open_plans.end()) return kTfLiteError;
  *plan = found->second.plan;
  return kTfLiteOk;
}

TfLiteStatus ScopedPlanAccess::GetNodeAndRegistration(TfLiteContext* context, int node_index,
                                                      TfLiteNode** node,
                                                      TfLiteRegistration** registration) {
  const auto found = open_plans.find(context);
  if (found == open_plans.end()) return kTfLiteError;
  ::tflite::Subgraph& subgraph = *found->second.subgraph;
  if (node_index < 0 || static_cast<size_t>(node_index) >= subgraph.nodes_size())
    return kTfLiteError;
  // The subgraph gives its nodes read-only; the context interface does not say so, but its callers
  // here only read.
  const auto* entry = subgraph.node_and_registration(node_index);
  *node = const_cast<TfLiteNode*>(&entry->first);
  *registration = const_cast<TfLiteRegistration*>(&entry->second);
  return kTfLiteOk;
}

}  // namespace platforms::tarpon::tflite
