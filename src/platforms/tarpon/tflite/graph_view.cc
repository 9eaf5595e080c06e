/*
 * Answers questions about a graph without trusting its indices or sizes. The free functions check
 * a position, index or axis against its bounds before reading. GraphView builds on them: its
 * searches walk the execution plan through NodeAt, and IsConstantParameter follows producers
 * backwards through the graph. Nothing is cached, so each search scans the plan again.
 */
#include "platforms/tarpon/tflite/graph_view.h"

#include <cstring>

#include "tensorflow/lite/builtin_ops.h"

namespace platforms::tarpon::tflite {
namespace {

// Reads by memcpy, as the data need not be aligned for T. The bound is computed in size_t after
// the sign test: in an int32 tensor of 8 bytes, element 1 needs 8 and is read, element 2 needs 12
// and is absent.
template <typename T>
std::optional<int64_t> Element(const TfLiteTensor& tensor, int element) {
  if (element < 0 || (static_cast<size_t>(element) + 1) * sizeof(T) > tensor.bytes)
    return std::nullopt;
  T value;
  std::memcpy(&value, static_cast<const char*>(tensor.data.raw_const) + element * sizeof(T),
              sizeof(T));
  return value;
}

bool Contains(const TfLiteIntArray* list, int value) {
  if (list == nullptr) return false;
  for (int i = 0; i < list->size; ++i) {
    if (list->data[i] == value) return true;
  }
  return false;
}

}  // namespace

std::optional<int> TensorIndexAt(const TfLiteContext& context, const TfLiteIntArray* list,
                                 int position) {
  if (list == nullptr || position < 0 || position >= list->size) return std::nullopt;
  const int index = list->data[position];
  // Tested before the range, since the marker is -1 and would otherwise be answered as an invalid
  // index.
  if (index == kTfLiteOptionalTensor) return index;
  if (index < 0 || static_cast<size_t>(index) >= context.tensors_size) return std::nullopt;
  return index;
}

const TfLiteTensor* TensorAt(const TfLiteContext& context, int index) {
  if (index < 0 || static_cast<size_t>(index) >= context.tensors_size) return nullptr;
  return &context.tensors[index];
}

std::optional<int> Dim(const TfLiteTensor& tensor, int axis) {
  // Rank is 0 without dims, so no axis passes and the null pointer is not followed.
  if (axis < 0 || axis >= Rank(tensor)) return std::nullopt;
  return tensor.dims->data[axis];
}

bool IsConstant(const TfLiteTensor& tensor) { return tensor.allocation_type == kTfLiteMmapRo; }

// A tensor without a signature counts as having a fixed shape.
bool HasDynamicShape(const TfLiteTensor& tensor) { return Contains(tensor.dims_signature, -1); }

std::optional<int64_t> ReadInteger(const TfLiteTensor& tensor, int element) {
  if (tensor.data.raw_const == nullptr) return std::nullopt;
  switch (tensor.type) {
    case kTfLiteInt32:
      return Element<int32_t>(tensor, element);
    case kTfLiteInt64:
      return Element<int64_t>(tensor, element);
    case kTfLiteUInt8:
      return Element<uint8_t>(tensor, element);
    case kTfLiteInt8:
      return Element<int8_t>(tensor, element);
    case kTfLiteInt16:
      return Element<int16_t>(tensor, element);
    default:
      return std::nullopt;
  }
}

GraphView::NodeAndRegistration GraphView::NodeAt(int node_index) const {
  NodeAndRegistration result;
  if (context_->GetNodeAndRegistration(context_, node_index, &result.node, &result.registration) !=
          kTfLiteOk ||
      result.node == nullptr || result.registration == nullptr) {
    // Returns a fresh empty pair, so that callers can test the node alone and rely on the
    // registration too.
    return {};
  }
  return result;
}

GraphView::NodeAndRegistration GraphView::FindProducer(int tensor) const {
  for (int i = 0; plan_ != nullptr && i < plan_->size; ++i) {
    const NodeAndRegistration candidate = NodeAt(plan_->data[i]);
    if (candidate.node != nullptr && Contains(candidate.node->outputs, tensor)) return candidate;
  }
  return {};
}

// Counts reads, not nodes: a node that takes the tensor as both of its inputs counts twice. When
// nothing reads it, `last` keeps what the caller put there.
int GraphView::CountConsumers(int tensor, NodeAndRegistration* last) const {
  int count = 0;
  for (int i = 0; plan_ != nullptr && i < plan_->size; ++i) {
    const NodeAndRegistration candidate = NodeAt(plan_->data[i]);
    if (candidate.node == nullptr || candidate.node->inputs == nullptr) continue;
    for (int j = 0; j < candidate.node->inputs->size; ++j) {
      if (candidate.node->inputs->data[j] != tensor) continue;
      ++count;
      *last = candidate;
    }
  }
  return count;
}

bool GraphView::IsConstantParameter(int tensor) const {
  // A chain of dequantizations is no longer than the plan; the bound also ends a cycle in a broken
  // graph.
  const int max_steps = plan_ != nullptr ? plan_->size : 0;
  for (int step = 0; step <= max_steps; ++step) {
    const TfLiteTensor* t = TensorAt(*context_, tensor);
    if (t == nullptr) return false;
    if (IsConstant(*t)) return true;
    // Steps from a dequantized tensor to the input of its producer; any other producer, or none,
    // ends the walk with false.
    const NodeAndRegistration producer = FindProducer(tensor);
    if (producer.node == nullptr || producer.registration->builtin_code != kTfLiteBuiltinDequantize)
      return false;
    const std::optional<int> input = TensorIndexAt(*context_, producer.node->inputs, 0);
    if (!input || *input < 0) return false;
    tensor = *input;
  }
  return false;
}

}  // namespace platforms::tarpon::tflite
