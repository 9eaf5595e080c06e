// Bounded reads of a TensorFlow Lite graph that is being judged: every lookup that would leave a
// node's lists, the context's tensors or a tensor's data answers "absent" rather than reading past
// them.
#pragma once

#include <cstdint>
#include <optional>

#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::tflite {

// The tensor index of a node's input or output at `position`: -1 for an optional one left out, and
// nullopt when the position lies beyond the list or the index outside the context's tensors.
std::optional<int> TensorIndexAt(const TfLiteContext& context, const TfLiteIntArray* list,
                                 int position);

// Null when the index is outside the context's tensors.
const TfLiteTensor* TensorAt(const TfLiteContext& context, int index);

inline int Rank(const TfLiteTensor& tensor) {
  return tensor.dims != nullptr ? tensor.dims->size : 0;
}
std::optional<int> Dim(const TfLiteTensor& tensor, int axis);
bool IsConstant(const TfLiteTensor& tensor);
bool HasDynamicShape(const TfLiteTensor& tensor);

// Element `element` of an integer tensor, read with the tensor's own element type; nullopt when the
// tensor has no data, too little of it, or another type.
std::optional<int64_t> ReadInteger(const TfLiteTensor& tensor, int element);

// The graph as an execution plan sees it.
class GraphView {
 public:
  GraphView(TfLiteContext* context, const TfLiteIntArray* plan) : context_(context), plan_(plan) {}

  TfLiteContext* context() const { return context_; }
  const TfLiteIntArray* plan() const { return plan_; }

  struct NodeAndRegistration {
    TfLiteNode* node = nullptr;
    TfLiteRegistration* registration = nullptr;
  };
  // Both null when the context cannot give the node.
  NodeAndRegistration NodeAt(int node_index) const;
  // The first node of the plan that writes `tensor`; both null when none does.
  NodeAndRegistration FindProducer(int tensor) const;
  // How often nodes of the plan read `tensor`, and the last node that does.
  int CountConsumers(int tensor, NodeAndRegistration* last) const;
  // Whether `tensor` is constant, or is dequantized from a constant parameter.
  bool IsConstantParameter(int tensor) const;

 private:
  TfLiteContext* context_;
  const TfLiteIntArray* plan_;
};

}  // namespace platforms::tarpon::tflite
