// Rewrites that bring the custom operators into the form that the kernels take. They run before the
// delegate's own transformations.
#include "tensorflow/lite/delegates/gpu/common/custom_transformations.h"

#include <any>
#include <string>
#include <variant>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/graph_bypass.h"
#include "gpu_delegate_extensions/landmarks_to_transform_matrix.h"
#include "gpu_delegate_extensions/roi_to_transform_matrix.h"
#include "gpu_delegate_extensions/transform_landmarks.h"
#include "gpu_delegate_extensions/transform_matrix_shape.h"
#include "gpu_delegate_extensions/transform_tensor_bilinear.h"
#include "tensorflow/lite/delegates/gpu/common/operations.h"

namespace tflite {
namespace gpu {
namespace {

// The result for a node that a rewrite does not match. The rewrites return it before they edit the
// graph, so a skipped node is left as it was.
TransformResult Skipped(std::string message = "") {
  return {TransformStatus::SKIPPED, std::move(message)};
}
TransformResult Applied() { return {TransformStatus::APPLIED, ""}; }
// The result when an edit of the graph fails after matching; `what` is put in front of the error's
// own message.
TransformResult Invalid(absl::string_view what, const absl::Status& error) {
  return {TransformStatus::INVALID, absl::StrCat(what, error.message())};
}

// Accepts null, so the result of FindProducer can be passed in directly; a graph input has no
// producer.
bool HasType(const Node* node, OperationType type) {
  return node != nullptr && node->operation.type == ToString(type);
}

// The producer of `value` when it is a reshape.
Node* ProducingReshape(const GraphFloat32& graph, const Value& value) {
  Node* producer = graph.FindProducer(value.id);
  return HasType(producer, OperationType::RESHAPE) ? producer : nullptr;
}

// Turns reshape -> transform_landmarks (version 2) -> reshape into a single version 1 node. The
// node then reads the first reshape's input and writes the second reshape's output.
class TransformLandmarksV2ToV1 : public NodeTransformation {
 public:
  TransformResult ApplyToNode(Node* node, GraphFloat32* graph) final {
    if (node->operation.type != kTransformLandmarksType) return Skipped();
    // A reference into the node, so the change of version at the end is stored in the graph.
    auto& attr = std::any_cast<TransformLandmarksAttributes&>(node->operation.attributes);
    if (attr.version != 2) return Skipped("Transform Landmarks operation should be of version 2.");
    const std::vector<Value*> inputs = graph->FindInputs(node->id);
    if (inputs.size() != 2) return Skipped("Transform Landmarks operation should have two inputs.");
    // The matrix may be either input, and the reshape is looked for on the other one. With inputs
    // {landmarks, 1x1x4x4} the first is examined; if the second does not have the matrix shape,
    // the second is examined.
    const Value* examined =
        inputs[1]->tensor.shape == kTransformMatrixShape ? inputs[0] : inputs[1];
    Node* before = ProducingReshape(*graph, *examined);
    if (before == nullptr) {
      return Skipped("Expected Reshape node to be a producer of the transformation matrix input.");
    }
    const std::vector<Value*> outputs = graph->FindOutputs(node->id);
    if (outputs.size() != 1)
      return Skipped("Transform Landmarks operation should have one output.");
    // The reshape after can only go if this node's output is read by nothing else.
    const std::vector<Node*> consumers = graph->FindConsumers(outputs[0]->id);
    if (consumers.size() != 1 || graph->IsGraphOutput(outputs[0]->id)) {
      return Skipped("Transform Landmarks output should be consumed by one operation.");
    }
    Node* after = consumers[0];
    if (!HasType(after, OperationType::RESHAPE)) {
      return Skipped(
          "Expected Reshape node to be a consumer of the Transform Landmarks operation's output "
          "value.");
    }
    // The checks above all come before this first edit, so a skip can't leave the graph half
    // rewritten.
    if (absl::Status bypassed = BypassPrecedingNode(graph, *before, *node); !bypassed.ok()) {
      return Invalid("Unable to remove a preceding Reshape node: ", bypassed);
    }
    // Keeps the reshape's output value and drops the node's own output, so later readers, or a
    // graph output, still refer to the same value.
    if (absl::Status removed = RemoveSimpleNodeKeepOutput(graph, after); !removed.ok()) {
      return Invalid("Unable to remove a succeeding Reshape node: ", removed);
    }
    // Lowered after both edits succeed. It also stops the rewrite from matching this node again.
    attr.version = 1;
    return Applied();
  }
};

// Lowers the node to version 1 whether or not a reshape comes before it; removing the reshape is
// an optional extra.
class RoIToTransformMatrixV2ToV1 : public NodeTransformation {
 public:
  TransformResult ApplyToNode(Node* node, GraphFloat32* graph) final {
    if (node->operation.type != kRoIToTransformMatrixType) return Skipped();
    auto& attr = std::any_cast<RoIToTransformMatrixAttributes&>(node->operation.attributes);
    if (attr.version != 2) return Skipped("RoI op should be of version 2.");
    const std::vector<Value*> inputs = graph->FindInputs(node->id);
    if (inputs.size() != 1) return Skipped("RoI operation should have only one input.");
    if (Node* reshape = ProducingReshape(*graph, *inputs[0]); reshape != nullptr) {
      const std::vector<Value*> from = graph->FindInputs(reshape->id);
      // Bypasses a reshape just when its input and output shapes are equal, as it then changes
      // nothing. One that does change the shape stays in place, since the node relies on the shape
      // it produces.
      if (!from.empty() && from[0]->tensor.shape == inputs[0]->tensor.shape) {
        if (absl::Status bypassed = BypassPrecedingNode(graph, *reshape, *node); !bypassed.ok()) {
          return Invalid("Unable to remove a node: ", bypassed);
        }
      }
    }
    attr.version = 1;
    return Applied();
  }
};

class TransformTensorBilinearV2ToV1 : public NodeTransformation {
 public:
  // Changes attributes alone, so the graph parameter is left unnamed.
  TransformResult ApplyToNode(Node* node, GraphFloat32*) final {
    if (node->operation.type != kTransformTensorBilinearType) return Skipped();
    auto& attr = std::any_cast<TransformTensorBilinearAttributes&>(node->operation.attributes);
    if (attr.version != 2) {
      return Skipped("Transform Tensor Bilinear operation should be of version 2.");
    }
    // Sampling at pixel centers has to be recorded in the flag, because once the version reads 1
    // the number no longer tells this node from an original version 1 node.
    attr.sample_at_pixel_centers = true;
    attr.version = 1;
    return Applied();
  }
};

// reshape -> multiplication by a scalar -> landmarks_to_transform_matrix (version 2) becomes one
// node that multiplies the landmarks as it reads them.
class LandmarksToTransformMatrixV2ToV2WithMul : public NodeTransformation {
 public:
  TransformResult ApplyToNode(Node* node, GraphFloat32* graph) final {
    if (node->operation.type != kLandmarksToTransformMatrixType) return Skipped();
    // Both landmarks records share one operation type, so the type of the stored record tells them
    // apart. The pointer cast gives null for the version 1 record, and the node is skipped.
    auto* attr = std::any_cast<LandmarksToTransformMatrixV2Attributes>(&node->operation.attributes);
    if (attr == nullptr) return Skipped();
    const std::vector<Value*> inputs = graph->FindInputs(node->id);
    if (inputs.size() != 1) return Skipped();
    Node* mul = graph->FindProducer(inputs[0]->id);
    if (!HasType(mul, OperationType::MUL)) return Skipped();
    const auto* mul_attr = std::any_cast<ElementwiseAttributes>(&mul->operation.attributes);
    // The parameter of a multiplication can also be a tensor. Just a plain float fits the node's
    // single multiplier, so other kinds are skipped.
    const float* scalar = mul_attr ? std::get_if<float>(&mul_attr->param) : nullptr;
    if (scalar == nullptr) return Skipped();
    const std::vector<Value*> mul_inputs = graph->FindInputs(mul->id);
    // A scalar multiplication has one runtime input; anything else is not the pattern being
    // folded.
    if (mul_inputs.size() != 1) return Skipped();
    Node* reshape = ProducingReshape(*graph, *mul_inputs[0]);
    if (reshape == nullptr) return Skipped();

    const float multiplier = *scalar;  // `mul` may be gone below.
    // The order matters, because a node can be bypassed only while it directly feeds this one.
    // Removing `mul` turns reshape -> mul -> node into reshape -> node, which makes the reshape
    // the direct producer for the second step.
    for (const Node* bypassed : {mul, reshape}) {
      if (absl::Status status = BypassPrecedingNode(graph, *bypassed, *node); !status.ok()) {
        return Invalid("Unable to remove a node: ", status);
      }
    }
    // Stored once both nodes are bypassed, so the scaling moves into this node and is not applied
    // twice. A multiplication by 0.5, for example, becomes a multiplier of 0.5.
    attr->multiplier = multiplier;
    return Applied();
  }
};

// The rewrite object lives on the stack for this one call, and the transformer receives just a
// pointer to it. The name identifies the rewrite to the transformer.
template <typename Rewrite>
bool Apply(const char* name, ModelTransformer* transformer) {
  Rewrite rewrite;
  return transformer->Apply(name, &rewrite);
}

}  // namespace

// Runs the rewrites in the order written. The first one that returns false ends the chain, the
// later ones do not run, and the caller receives false.
bool ApplyCustomTransformations(ModelTransformer* transformer) {
  return Apply<TransformLandmarksV2ToV1>("transform_landmarks_v2_to_v1", transformer) &&
         Apply<RoIToTransformMatrixV2ToV1>("roi_v2_to_v1", transformer) &&
         Apply<TransformTensorBilinearV2ToV1>("transform_tensor_bilinear_v2_to_v1", transformer) &&
         Apply<LandmarksToTransformMatrixV2ToV2WithMul>("landmarks_to_transform_matrix_v2_with_mul",
                                                        transformer);
}

}  // namespace gpu
}  // namespace tflite
