/*
 * Decides which nodes of a TensorFlow Lite graph go to the accelerator. GetOpsToConvert walks the
 * execution plan in order, puts each node through the output check, the support check and the
 * partitioning rules, and keeps sets of tensors that influence the verdict on later nodes.
 * CanConvertSubgraph applies the support checks alone and accepts a graph only as a whole. Both
 * first store the context and plan in members that the checks read, so one filter must not run two
 * walks at once.
 */
#include "platforms/tarpon/tflite/converter_op_filter.h"

#include <string>
#include <utility>

#include "absl/log/log.h"
#include "platforms/tarpon/tflite/converter_op_filter_util.h"
#include "platforms/tarpon/tflite/operator_rules.h"
#include "tensorflow/lite/builtin_ops.h"
#include "tensorflow/lite/schema/schema_generated.h"

namespace platforms::tarpon::tflite {
namespace {

// A node whose inputs all sum to no more elements than this is not worth a trip from the CPU.
constexpr int32_t kTrivialElements = 16;

const char* OperatorName(int builtin_code) {
  return ::tflite::EnumNameBuiltinOperator(static_cast<::tflite::BuiltinOperator>(builtin_code));
}

// What computes enough to be worth delegating alone.
bool IsComputeOperator(int builtin_code) {
  // The numbers are builtin operator codes, compared directly with a registration's builtin_code.
  // The set matters only when a single node has been chosen.
  static const auto* const kCompute = new absl::flat_hash_set<int>{
      0,  1,  3,  4,  9,  11, 14, 16, 17,  18,  19,  20,  21,  25,  28,  39,  40,  41, 42, 44,
      47, 48, 50, 54, 55, 56, 57, 59, 66,  67,  71,  73,  74,  75,  76,  78,  82,  84, 85, 86,
      87, 89, 90, 91, 92, 95, 98, 99, 101, 106, 108, 111, 117, 126, 128, 130, 140, 150};
  return kCompute->contains(builtin_code);
}

// What an int32 output may come from.
bool AllowsInt32Output(int builtin_code) {
  static const auto* const kAllowed =
      new absl::flat_hash_set<int>{0,  2,  18, 22, 41, 45, 53, 55, 56,  57,  64,  69,
                                   70, 82, 83, 85, 89, 90, 93, 95, 107, 118, 119, 123};
  return kAllowed->contains(builtin_code);
}

// A custom operator is described by its custom name, as its builtin code is the same for all
// custom operators; a null name is printed as empty.
std::string Description(const TfLiteRegistration& registration, ConversionReason reason) {
  std::string text;
  if (registration.builtin_code == kTfLiteBuiltinCustom) {
    text = std::string("CUSTOM (custom_name: ") +
           (registration.custom_name != nullptr ? registration.custom_name : "") + ") Reason: ";
  } else {
    text = std::string(OperatorName(registration.builtin_code)) + " Reason: ";
  }
  return text + ConversionReason_Name(reason);
}

// A null list counts as empty, here and in ContainsAny.
template <typename Set>
void InsertAll(const TfLiteIntArray* list, Set& set) {
  for (int i = 0; list != nullptr && i < list->size; ++i) set.insert(list->data[i]);
}

template <typename Set>
bool ContainsAny(const TfLiteIntArray* list, const Set& set) {
  for (int i = 0; list != nullptr && i < list->size; ++i) {
    if (set.contains(list->data[i])) return true;
  }
  return false;
}

bool HasTensorNamed(const TfLiteContext& context, const std::string& name) {
  for (size_t i = 0; i < context.tensors_size; ++i) {
    if (context.tensors[i].name != nullptr && name == context.tensors[i].name) return true;
  }
  return false;
}

bool IsNamed(const TfLiteContext& context, int tensor,
             const absl::flat_hash_set<std::string>& names) {
  const TfLiteTensor* t = TensorAt(context, tensor);
  return t != nullptr && t->name != nullptr && names.contains(t->name);
}

// The named tensors, or nullopt after logging the first that the graph lacks.
std::optional<absl::flat_hash_set<std::string>> ResolveNames(
    const TfLiteContext& context, const google::protobuf::RepeatedPtrField<std::string>& names,
    const char* kind) {
  // No requested names gives an empty set, which is different from nullopt: callers treat the
  // first as no restriction and the second as an error.
  absl::flat_hash_set<std::string> resolved;
  for (const std::string& name : names) {
    if (!HasTensorNamed(context, name)) {
      LOG(ERROR) << "The " << kind << " tensor " << name << " is not in the input model.";
      return std::nullopt;
    }
    resolved.insert(name);
  }
  return resolved;
}

}  // namespace

ConverterOpFilter::ConverterOpFilter(ConverterOptions options,
                                     std::optional<int32_t> service_filter_version)
    : options_(std::move(options)), service_filter_version_(service_filter_version) {}

// Inputs are judged in order and the first offending one decides the reason; the operator's own
// rules are consulted only after all inputs have passed. `is_region_input` tells whether a tensor
// would have to be brought in from outside the nodes accepted so far.
ConversionReason ConverterOpFilter::CheckNodeSupport(
    const TfLiteRegistration& registration, const TfLiteNode& node,
    absl::FunctionRef<bool(int)> is_region_input, const Contexts& compatible_callees,
    std::vector<TfLiteContext*>* callee_contexts) const {
  if (!IsKnownBuiltinOperator(registration.builtin_code)) return ConversionReason::UNSUPPORTED_OP;
  // Ninety-five percent of the configured memory, with the fraction cut off: 1001 gives 950.
  const auto limit = static_cast<int32_t>(options_.memory_size_bytes() * 0.95);
  for (int i = 0; node.inputs != nullptr && i < node.inputs->size; ++i) {
    const int index = node.inputs->data[i];
    // A negative index marks an optional input that was left out.
    if (index < 0) continue;
    const TfLiteTensor* tensor = TensorAt(*context_, index);
    if (tensor == nullptr) return ConversionReason::MALFORMED_OP;
    if (!IsSupportedTensorType(tensor->type)) return ConversionReason::UNSUPPORTED_DATA_TYPE;
    if (HasDynamicShape(*tensor)) return ConversionReason::UNSUPPORTED_DYNAMIC_SHAPE;
    // The size limit concerns only data that enters the region; constants and tensors made inside
    // it are exempt.
    if (IsConstant(*tensor) || !is_region_input(index)) continue;
    bool batched = false;
    // The limit is applied only if every axis before the last two is 1. Shape {1, 1, 640, 3} is
    // measured, while {1, 8, 6, 3} is not, because axis 1 is 8. With rank two or less the loop
    // does not run and the tensor is measured.
    for (int axis = 0; axis + 2 < Rank(*tensor); ++axis) batched |= tensor->dims->data[axis] != 1;
    if (batched) continue;
    if (ElementEstimate(tensor->dims) > limit) return ConversionReason::OPERANDS_TOO_BIG;
  }
  const GraphView graph = this->graph();
  return JudgeOperator({graph, node, registration, options_, compatible_callees, callee_contexts});
}

// Looks at output 0 alone, and a node without outputs passes. An int32 output is accepted only
// from the operators in AllowsInt32Output; other types are not judged here.
ConversionReason ConverterOpFilter::CheckOutputTensor(
    const TfLiteNode& node, const TfLiteRegistration& registration) const {
  if (node.outputs == nullptr || node.outputs->size == 0) return ConversionReason::OK;
  const std::optional<int> index = TensorIndexAt(*context_, node.outputs, 0);
  const TfLiteTensor* output = index ? TensorAt(*context_, *index) : nullptr;
  if (output == nullptr) return ConversionReason::MALFORMED_OP;
  if (HasDynamicShape(*output)) return ConversionReason::UNSUPPORTED_DYNAMIC_SHAPE;
  if (output->type != kTfLiteInt32 || AllowsInt32Output(registration.builtin_code))
    return ConversionReason::OK;
  return ConversionReason::UNSUPPORTED_DATA_TYPE;
}

// Must follow a successful CheckNodeSupport, which has established that each non-negative input
// index names a tensor; the tensors are indexed here without a further check.
bool ConverterOpFilter::IsCandidate(
    const TfLiteNode& node, const absl::flat_hash_set<int>& cpu_outputs,
    const absl::flat_hash_set<std::string>& intermediate_names) const {
  int32_t elements = 0;
  for (int i = 0; i < node.inputs->size; ++i) {
    const int index = node.inputs->data[i];
    if (index < 0) continue;
    if (IsNamed(*context_, index, intermediate_names)) return false;
    elements += ElementEstimate(context_->tensors[index].dims);
  }
  // A node is trivial only if it also reads something a CPU node produced. Inputs of 8 and 8
  // elements sum to 16 and are still trivial, 17 are not; constants count towards the sum.
  const bool trivial = options_.skip_trivial_partitions() &&
                       ContainsAny(node.inputs, cpu_outputs) && elements <= kTrivialElements;
  return !trivial;
}

// On success the caller receives a newly allocated array of node indices in plan order, possibly
// empty. On failure `nodes` is left untouched.
TfLiteStatus ConverterOpFilter::GetOpsToConvert(TfLiteContext* context, TfLiteIntArray** nodes,
                                                const Contexts& compatible_callees) {
  context_ = context;
  callee_contexts_.clear();
  if (const TfLiteStatus status = context->GetExecutionPlan(context, &execution_plan_);
      status != kTfLiteOk) {
    return status;
  }
  const auto intermediate_names =
      ResolveNames(*context, options_.intermediate_tensors(), "intermediate");
  if (!intermediate_names) return kTfLiteError;
  const auto input_names = ResolveNames(*context, options_.input_tensors(), "input");
  if (!input_names) return kTfLiteError;

  const GraphView graph = this->graph();
  const TfLiteIntArray& plan = *execution_plan_;
  // Allocated after the early returns, so none of them has to free it. It has room for the whole
  // plan, and its size is cut to the number chosen at the end.
  TfLiteIntArray* chosen = TfLiteIntArrayCreate(plan.size);
  int count = 0;
  int lone_code = -1;
  // Outputs of chosen nodes go into region_outputs and those of rejected nodes into cpu_outputs.
  // downstream_tensors, kept only in single-subgraph mode, holds whatever depends on a chosen
  // node, including through CPU nodes.
  absl::flat_hash_set<int> region_outputs;
  absl::flat_hash_set<int> downstream_tensors;
  absl::flat_hash_set<int> cpu_outputs;
  for (int i = 0; i < plan.size; ++i) {
    const int n = plan.data[i];
    const GraphView::NodeAndRegistration entry = graph.NodeAt(n);
    if (entry.node == nullptr) continue;
    const TfLiteNode& node = *entry.node;
    const TfLiteRegistration& registration = *entry.registration;

    // Quantize skips the output check, and with it the limits on int32 and dynamic output shapes,
    // but still has to pass CheckNodeSupport.
    ConversionReason reason = registration.builtin_code == kTfLiteBuiltinQuantize
                                  ? ConversionReason::OK
                                  : CheckOutputTensor(node, registration);
    if (reason == ConversionReason::OK) {
      reason = CheckNodeSupport(
          registration, node, [&](int tensor) { return !region_outputs.contains(tensor); },
          compatible_callees, &callee_contexts_);
    }
    const bool passed = reason == ConversionReason::OK;
    bool is_chosen = passed && IsCandidate(node, cpu_outputs, *intermediate_names);
    if (!options_.allow_multiple_subgraphs()) {
      for (int k = 0; is_chosen && k < node.inputs->size; ++k) {
        const int input = node.inputs->data[k];
        // Such a tensor left the region and passed through a CPU node. If A is chosen, B stays on
        // the CPU and C reads B's output, then taking C would make the region wait for its own
        // result, so C is left out.
        if (downstream_tensors.contains(input) && !region_outputs.contains(input))
          is_chosen = false;
        const TfLiteTensor* tensor = input >= 0 ? TensorAt(*context, input) : nullptr;
        // When input tensors are named, the region may begin only at them: each non-constant input
        // must be named or come from a chosen node.
        if (!input_names->empty() && tensor != nullptr && !IsConstant(*tensor) &&
            !region_outputs.contains(input) && !IsNamed(*context, input, *input_names)) {
          is_chosen = false;
        }
      }
      // Runs once the choice is final. A node left on the CPU passes the mark on to its outputs
      // too, so that dependence is followed through chains of CPU nodes.
      if (is_chosen || ContainsAny(node.inputs, downstream_tensors))
        InsertAll(node.outputs, downstream_tensors);
    }
    VLOG(10) << "Index:" << i << " Node_Index:" << n << " "
             << OperatorName(registration.builtin_code) << " Converted:" << is_chosen;

    if (is_chosen) {
      chosen->data[count++] = n;
      // Overwritten by each chosen node, and read only when exactly one was chosen.
      lone_code = registration.builtin_code;
      InsertAll(node.outputs, region_outputs);
    } else {
      if (passed) {
        LOG(INFO) << "Can convert op, but skipping to limit to one subgraph. Builtin code: "
                  << OperatorName(registration.builtin_code);
        // Also the recorded reason for nodes dropped as trivial or for reading an intermediate
        // tensor, not just for those that would need a second subgraph.
        reason = ConversionReason::REJECTED_DUE_TO_PARTITIONING;
      } else {
        LOG(INFO) << "Can't convert op. Builtin code: " << Description(registration, reason);
      }
      InsertAll(node.outputs, cpu_outputs);
    }
    if (stats_ != nullptr) UpdateOpStats(reason, registration.builtin_code, stats_, n);
  }
  // A single chosen node is given up unless its operator does enough computing to be delegated
  // alone.
  if (options_.skip_trivial_partitions() && count == 1 && !IsComputeOperator(lone_code)) count = 0;
  chosen->size = count;
  if (stats_ != nullptr) stats_->set_annotation("");
  *nodes = chosen;
  return kTfLiteOk;
}

// Returns false at the first node that fails. The candidate and partitioning rules are not
// applied, since nothing would be split off to the CPU.
bool ConverterOpFilter::CanConvertSubgraph(TfLiteContext* context) {
  context_ = context;
  if (context->GetExecutionPlan(context, &execution_plan_) != kTfLiteOk) return false;
  const GraphView graph = this->graph();
  // Outputs of the nodes accepted so far. Tensors found here are internal, so the size limit falls
  // on the graph's own inputs.
  absl::flat_hash_set<int> produced;
  const Contexts no_callees;
  for (int i = 0; i < execution_plan_->size; ++i) {
    const int n = execution_plan_->data[i];
    const GraphView::NodeAndRegistration entry = graph.NodeAt(n);
    if (entry.node == nullptr) return false;
    const TfLiteRegistration& registration = *entry.registration;
    VLOG(5) << "Index:" << i << " Node_Index:" << n << " "
            << OperatorName(registration.builtin_code);

    // For the two gather operators the output check alone decides; they never reach
    // CheckNodeSupport.
    const bool gather = registration.builtin_code == kTfLiteBuiltinGather ||
                        registration.builtin_code == kTfLiteBuiltinGatherNd;
    ConversionReason reason = ConversionReason::OK;
    if (registration.builtin_code != kTfLiteBuiltinQuantize)
      reason = CheckOutputTensor(*entry.node, registration);
    if (gather && reason != ConversionReason::OK) return false;
    if (!gather && reason == ConversionReason::OK) {
      reason = CheckNodeSupport(
          registration, *entry.node, [&](int tensor) { return !produced.contains(tensor); },
          no_callees, &callee_contexts_);
    }
    if (reason != ConversionReason::OK) {
      VLOG(5) << "Can't convert op. Builtin code: " << Description(registration, reason);
      return false;
    }
    InsertAll(entry.node->outputs, produced);
  }
  return true;
}

// Counts the reason under its operator and records it under its node. The list of reasons grows
// with zeros up to the index: recording node 3 in an empty list appends four zeros and then sets
// the last. Recording the same node again replaces its reason but adds to the counts.
void UpdateOpStats(ConversionReason reason, int builtin_code, OpFilterStatistics* stats,
                   int node_index) {
  ++(*(*stats->mutable_op_stats())[builtin_code].mutable_conversion_counts())[reason];
  while (stats->node_reasons_size() <= node_index) stats->add_node_reasons(0);
  stats->set_node_reasons(node_index, reason);
}

}  // namespace platforms::tarpon::tflite
