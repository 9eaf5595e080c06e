// Decides which nodes of a TensorFlow Lite graph the accelerator's compile service can take, and
// picks those that are handed over: by default only as many as keep the accelerator's share of the
// graph a single connected subgraph. It reads the graph and changes nothing in it. Used on one
// thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/functional/function_ref.h"
#include "platforms/tarpon/tflite/converter_options.pb.h"
#include "platforms/tarpon/tflite/graph_view.h"
#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::tflite {

class ConverterOpFilter {
 public:
  using Contexts = absl::flat_hash_set<TfLiteContext*>;

  // `service_filter_version` is the filter version that the compile service reported, when it did.
  explicit ConverterOpFilter(ConverterOptions options,
                             std::optional<int32_t> service_filter_version = std::nullopt);

  // The nodes of the context's execution plan that go to the accelerator, in plan order, in a new
  // array that the caller frees with TfLiteIntArrayFree. `compatible_callees` are the contexts of
  // the callee subgraphs that CanConvertSubgraph accepted. Fails, leaving `nodes` alone, when the
  // plan cannot be had or a tensor named in the options does not exist.
  TfLiteStatus GetOpsToConvert(TfLiteContext* context, TfLiteIntArray** nodes,
                               const Contexts& compatible_callees);

  // Whether every node of a callee subgraph can be converted. Its context must answer
  // GetExecutionPlan and GetNodeAndRegistration.
  bool CanConvertSubgraph(TfLiteContext* context);

  // The judgement of one node of the graph of the latest call. `is_region_input` tells whether a
  // tensor would enter the accelerator's part from outside it. Accepted IF and WHILE nodes append
  // their callees' contexts to `callee_contexts`.
  ConversionReason CheckNodeSupport(const TfLiteRegistration& registration, const TfLiteNode& node,
                                    absl::FunctionRef<bool(int)> is_region_input,
                                    const Contexts& compatible_callees,
                                    std::vector<TfLiteContext*>* callee_contexts) const;
  // The judgement of the node's first output.
  ConversionReason CheckOutputTensor(const TfLiteNode& node,
                                     const TfLiteRegistration& registration) const;

  // Records every later decision in `stats`, which must outlive the selections; null stops that.
  void set_stats(OpFilterStatistics* stats) { stats_ = stats; }
  const ConverterOptions& options() const { return options_; }
  std::optional<int32_t> service_filter_version() const { return service_filter_version_; }
  // The callees of the IF and WHILE nodes that the latest selection accepted.
  const std::vector<TfLiteContext*>& callee_contexts() const { return callee_contexts_; }

 private:
  GraphView graph() const { return GraphView(context_, execution_plan_); }
  bool IsCandidate(const TfLiteNode& node, const absl::flat_hash_set<int>& cpu_outputs,
                   const absl::flat_hash_set<std::string>& intermediate_names) const;

  TfLiteContext* context_ = nullptr;
  TfLiteIntArray* execution_plan_ = nullptr;
  OpFilterStatistics* stats_ = nullptr;
  ConverterOptions options_;
  std::optional<int32_t> service_filter_version_;
  std::vector<TfLiteContext*> callee_contexts_;
};

// Counts `reason` for the operator and records it as the node's.
void UpdateOpStats(ConversionReason reason, int builtin_code, OpFilterStatistics* stats,
                   int node_index);

}  // namespace platforms::tarpon::tflite
