/*
 * Builds small graphs by hand, runs ApplyCustomTransformations on them and checks which nodes,
 * links and attributes come out. Graph wraps GraphFloat32 so that a test can add nodes, rewrite
 * once, and then ask what a node reads and writes or whether it survived. MulChain adds a fixed
 * chain ending in a landmarks-to-matrix node, for the tests that fold a multiplication. Node and
 * value pointers are taken before the rewrite and compared with what the graph returns after it. A
 * pointer to a node that may be gone must go through Has before it is used in any other way.
 */
#include "tensorflow/lite/delegates/gpu/common/custom_transformations.h"

#include <algorithm>
#include <any>
#include <map>
#include <string>
#include <vector>

#include "gpu_delegate_extensions/landmarks_to_transform_matrix.h"
#include "gpu_delegate_extensions/roi_to_transform_matrix.h"
#include "gpu_delegate_extensions/transform_landmarks.h"
#include "gpu_delegate_extensions/transform_tensor_bilinear.h"
#include "gtest/gtest.h"
#include "tensorflow/lite/delegates/gpu/common/model_transformer.h"
#include "tensorflow/lite/delegates/gpu/common/operations.h"

namespace tflite {
namespace gpu {
namespace {

// A graph built node by node.
class Graph {
 public:
  // A value that no node produces counts as an input of the graph, so creating it is enough.
  Value* Input(const BHWC& shape) {
    Value* value = graph_.NewValue();
    value->tensor.shape = shape;
    return value;
  }

  // A node of `type` that reads `inputs` and writes a new value of `shape`.
  Node* Add(const std::string& type, const std::vector<Value*>& inputs, const BHWC& shape,
            std::any attributes = {}) {
    Node* node = graph_.NewNode();
    // The id is kept because Has must look up a node that may be deleted by then. Has uses the
    // pointer as a map key and does not dereference it.
    ids_[node] = node->id;
    node->operation.type = type;
    node->operation.attributes = std::move(attributes);
    // Consumers are added in the order of `inputs`, so In(node)[0] is the first value passed here.
    for (Value* input : inputs) EXPECT_TRUE(graph_.AddConsumer(node->id, input->id).ok());
    Value* output = graph_.NewValue();
    output->tensor.shape = shape;
    EXPECT_TRUE(graph_.SetProducer(node->id, output->id).ok());
    return node;
  }
  Node* Reshape(Value* input, const BHWC& shape) {
    return Add(ToString(OperationType::RESHAPE), {input}, shape);
  }

  // Looks the output up afresh on each call, so after a rewrite it can return a different value
  // from the one Add created. The node must still exist and have an output.
  Value* Out(const Node* node) const { return graph_.FindOutputs(node->id)[0]; }
  std::vector<Value*> In(const Node* node) const { return graph_.FindInputs(node->id); }
  // Whether `node`, which may have been deleted, is still there.
  bool Has(const Node* node) const { return graph_.GetNode(ids_.at(node)) != nullptr; }
  std::vector<Value*> Outputs() const { return graph_.outputs(); }

  void Rewrite() {
    ModelTransformer transformer(&graph_);
    EXPECT_TRUE(ApplyCustomTransformations(&transformer));
  }

  GraphFloat32& graph() { return graph_; }

 private:
  GraphFloat32 graph_;
  std::map<const Node*, NodeId> ids_;
};

// kFlat and kEach hold the same 18 numbers, since 6 * 3 = 18, so a reshape between them moves no
// data.
const BHWC kMatrix(1, 1, 4, 4);
const BHWC kFlat(1, 1, 1, 18);
const BHWC kEach(1, 1, 6, 3);

// The cast throws std::bad_any_cast if the node holds attributes of another type, so a rewrite
// that swapped the type would fail the test.
template <typename T>
const T& Attributes(const Node* node) {
  return std::any_cast<const T&>(node->operation.attributes);
}

TransformLandmarksAttributes Landmarks(int version) { return {3, 1, version}; }

// Neither node is a custom operator, so the reshape must survive although it feeds a single
// reader.
TEST(CustomTransformationsTest, LeaveOtherGraphsAlone) {
  Graph g;
  Node* reshape = g.Reshape(g.Input(kFlat), kEach);
  Node* add = g.Add(ToString(OperationType::ADD), {g.Out(reshape)}, kEach);
  g.Rewrite();
  EXPECT_TRUE(g.Has(reshape));
  EXPECT_EQ(g.In(add)[0], g.Out(reshape));
}

// The full pattern is reshape, version 2 node, reshape back. Both reshapes go and the node drops
// to version 1, working on the flat 18 values directly.
TEST(CustomTransformationsTest, TransformLandmarksLosesItsReshapes) {
  Graph g;
  Value* landmarks = g.Input(kFlat);
  Value* matrix = g.Input(kMatrix);
  Node* before = g.Reshape(landmarks, kEach);
  Node* node = g.Add(kTransformLandmarksType, {g.Out(before), matrix}, kEach, Landmarks(2));
  Node* after = g.Reshape(g.Out(node), kFlat);
  Value* result = g.Out(after);
  g.Rewrite();
  EXPECT_FALSE(g.Has(before));
  EXPECT_FALSE(g.Has(after));
  EXPECT_EQ(g.In(node), (std::vector<Value*>{landmarks, matrix}));
  // The node must take over the very value the second reshape wrote, not an equal new one, so that
  // whoever holds that value still finds it in the graph.
  EXPECT_EQ(g.Out(node), result);
  EXPECT_EQ(Attributes<TransformLandmarksAttributes>(node).version, 1);
}

// Two ways in which a reshape is shared. In the first the rewrite must not happen at all; in the
// second it happens, but the shared reshape stays.
TEST(CustomTransformationsTest, TransformLandmarksKeepsWhatOthersRead) {
  {
    SCOPED_TRACE("its output feeds two nodes");
    Graph g;
    Node* before = g.Reshape(g.Input(kFlat), kEach);
    Node* node =
        g.Add(kTransformLandmarksType, {g.Out(before), g.Input(kMatrix)}, kEach, Landmarks(2));
    g.Reshape(g.Out(node), kFlat);
    // This node needs the 6 x 3 output. If the rewrite went ahead, that shape would be gone, so
    // the version has to remain 2.
    g.Add(ToString(OperationType::ABS), {g.Out(node)}, kEach);
    g.Rewrite();
    EXPECT_TRUE(g.Has(before));
    EXPECT_EQ(Attributes<TransformLandmarksAttributes>(node).version, 2);
  }
  {
    SCOPED_TRACE("the reshape before feeds another node too");
    Graph g;
    Value* landmarks = g.Input(kFlat);
    Node* before = g.Reshape(landmarks, kEach);
    Node* other = g.Add(ToString(OperationType::ABS), {g.Out(before)}, kEach);
    Node* node =
        g.Add(kTransformLandmarksType, {g.Out(before), g.Input(kMatrix)}, kEach, Landmarks(2));
    g.Reshape(g.Out(node), kFlat);
    g.Rewrite();
    // The landmarks node is rewired past the reshape, while the reshape itself stays for `other`.
    EXPECT_EQ(g.In(node)[0], landmarks);
    ASSERT_TRUE(g.Has(before));
    EXPECT_EQ(g.In(other)[0], g.Out(before)) << "The other reader lost the reshape";
    EXPECT_EQ(Attributes<TransformLandmarksAttributes>(node).version, 1);
  }
}

// The shapes are those of the graph that does get rewritten; the version alone makes the
// difference.
TEST(CustomTransformationsTest, VersionOneTransformLandmarksIsLeftAlone) {
  Graph g;
  Node* before = g.Reshape(g.Input(kFlat), kEach);
  Node* node =
      g.Add(kTransformLandmarksType, {g.Out(before), g.Input(kMatrix)}, kEach, Landmarks(1));
  g.Reshape(g.Out(node), kFlat);
  g.Rewrite();
  EXPECT_TRUE(g.Has(before));
}

// The first round reshapes 1x1x1x4 to itself, so the reshape can go. The second gives 1x1x4x1, a
// real change of layout, so it must stay. The version becomes 1 in both rounds and the output size
// is kept.
TEST(CustomTransformationsTest, RoIRemovesOnlyAnIdentityReshape) {
  const BHWC box(1, 1, 1, 4);
  for (const BHWC& reshaped : {box, BHWC(1, 1, 4, 1)}) {
    Graph g;
    Value* input = g.Input(box);
    Node* reshape = g.Reshape(input, reshaped);
    Node* node = g.Add(kRoIToTransformMatrixType, {g.Out(reshape)}, kMatrix,
                       RoIToTransformMatrixAttributes{HW(8, 16), 2});
    g.Rewrite();
    EXPECT_EQ(g.Has(reshape), !(reshaped == box));
    const auto& attr = Attributes<RoIToTransformMatrixAttributes>(node);
    EXPECT_EQ(attr.version, 1);
    EXPECT_EQ(attr.output_size, HW(8, 16));
  }
}

// No reshape is involved here: the rewrite changes the attributes in place, lowering the version
// to 1 with the pixel centre flag set.
TEST(CustomTransformationsTest, TransformTensorBilinearSamplesAtPixelCentres) {
  Graph g;
  Node* node = g.Add(kTransformTensorBilinearType, {g.Input(BHWC(1, 8, 8, 3)), g.Input(kMatrix)},
                     BHWC(1, 4, 4, 3), TransformTensorBilinearAttributes{HW(4, 4), true, 2});
  g.Rewrite();
  const auto& attr = Attributes<TransformTensorBilinearAttributes>(node);
  EXPECT_EQ(attr.version, 1);
  EXPECT_TRUE(attr.sample_at_pixel_centers);
}

// reshape -> mul -> landmarks_to_transform_matrix; the mul's output can be read by another node.
struct MulChain {
  // Members are initialised in the order they are declared, so `g` must come before `landmarks`
  // and `landmarks` before `reshape`. The constructor body then adds the rest of the chain.
  Graph g;
  Value* landmarks = g.Input(kFlat);
  // Its input and output shapes are equal, so it can be dropped along with the multiplication.
  Node* reshape = g.Reshape(landmarks, kFlat);
  Node* mul;
  Node* node;

  // `param` holds either one float or a tensor of factors; `v2` chooses which attribute type the
  // last node carries.
  explicit MulChain(decltype(ElementwiseAttributes::param) param, bool v2 = true) {
    ElementwiseAttributes attr;
    attr.param = std::move(param);
    mul = g.Add(ToString(OperationType::MUL), {g.Out(reshape)}, kFlat, attr);
    node = v2 ? g.Add(kLandmarksToTransformMatrixType, {g.Out(mul)}, kMatrix,
                      LandmarksToTransformMatrixV2Attributes())
              : g.Add(kLandmarksToTransformMatrixType, {g.Out(mul)}, kMatrix,
                      LandmarksToTransformMatrixV1Attributes());
  }
  // Valid for a chain built with `v2` true; with version 1 attributes the cast throws.
  float Multiplier() const {
    return Attributes<LandmarksToTransformMatrixV2Attributes>(node).multiplier;
  }
};

// The node's own multiplier starts at 1, so the 2 found afterwards can have come from nowhere but
// the removed multiplication.
TEST(CustomTransformationsTest, ScalarMultiplicationFoldsIntoTheLandmarks) {
  MulChain chain(2.0f);
  chain.g.Rewrite();
  EXPECT_FALSE(chain.g.Has(chain.mul));
  EXPECT_FALSE(chain.g.Has(chain.reshape));
  EXPECT_EQ(chain.g.In(chain.node)[0], chain.landmarks);
  EXPECT_EQ(chain.Multiplier(), 2.0f);
}

// The fold still happens for the landmarks node, which reads the raw landmarks and multiplies by 2
// itself. Had it kept reading the product, the factor would count twice. The other reader keeps
// the whole old path, reshape included.
TEST(CustomTransformationsTest, MultiplicationThatOthersReadStays) {
  MulChain chain(2.0f);
  Node* other = chain.g.Add(ToString(OperationType::ABS), {chain.g.Out(chain.mul)}, kFlat);
  chain.g.Rewrite();
  EXPECT_EQ(chain.g.In(chain.node)[0], chain.landmarks);
  EXPECT_EQ(chain.Multiplier(), 2.0f);
  ASSERT_TRUE(chain.g.Has(chain.mul));
  ASSERT_TRUE(chain.g.Has(chain.reshape));
  EXPECT_EQ(chain.g.In(other)[0], chain.g.Out(chain.mul));
  EXPECT_EQ(chain.g.In(chain.mul)[0], chain.g.Out(chain.reshape));
}

TEST(CustomTransformationsTest, MultiplicationThatIsAGraphOutputStays) {
  MulChain chain(2.0f);
  // The product has a reader, so the graph would not list it as an output without this mark.
  // Counting readers is therefore not enough to decide that the multiplication can go.
  chain.g.graph().AddKnownGraphOutput(chain.g.Out(chain.mul));
  chain.g.Rewrite();
  EXPECT_EQ(chain.g.In(chain.node)[0], chain.landmarks);
  ASSERT_TRUE(chain.g.Has(chain.mul));
  const std::vector<Value*> outputs = chain.g.Outputs();
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), chain.g.Out(chain.mul)), outputs.end());
}

// The tensor has one factor per channel, and it is refused even though its 18 factors are all 2,
// because the node stores a single multiplier. The version 1 chain has a scalar factor but is not
// folded either.
TEST(CustomTransformationsTest, OnlyAScalarMultiplicationFolds) {
  Tensor<Linear, DataType::FLOAT32> tensor;
  tensor.shape = Linear(18);
  tensor.data.assign(18, 2.0f);
  MulChain by_tensor(tensor);
  MulChain into_version_1(2.0f, /*v2=*/false);
  for (MulChain* chain : {&by_tensor, &into_version_1}) {
    chain->g.Rewrite();
    EXPECT_TRUE(chain->g.Has(chain->mul));
    EXPECT_TRUE(chain->g.Has(chain->reshape));
  }
}

// Nothing produces the landmarks, so the rewrite must cope with a missing producer and leave the
// multiplier at 1.
TEST(CustomTransformationsTest, LandmarksFromAGraphInputAreLeftAlone) {
  Graph g;
  Value* landmarks = g.Input(kFlat);
  Node* node = g.Add(kLandmarksToTransformMatrixType, {landmarks}, kMatrix,
                     LandmarksToTransformMatrixV2Attributes());
  g.Rewrite();
  EXPECT_EQ(g.In(node)[0], landmarks);
  EXPECT_EQ(Attributes<LandmarksToTransformMatrixV2Attributes>(node).multiplier, 1.0f);
}

}  // namespace
}  // namespace gpu
}  // namespace tflite
