/*
 * Checks how SelectDefault fails, since both tests expect an error status and an empty operation
 * slot. A helper builds a one-node request from a type name and attributes, and the tests compare
 * the status code and the whole message. They also check that the subgraph got its single entry
 * although nothing was selected.
 */
#include "tensorflow/lite/delegates/gpu/common/selectors/default_selector.h"

#include <string>

#include "gpu_delegate_extensions/alignment_points_to_transform_matrix.h"
#include "gpu_delegate_extensions/cl/custom_tasks.h"
#include "gtest/gtest.h"
#include "tests/support/status_matchers.h"

namespace tflite {
namespace gpu {
namespace {

// `attributes` is a std::any that goes into the node as it is, so a test can pair a type with the
// struct of another operator. The one source descriptor also serves as the destination.
absl::Status Select(const std::string& type, std::any attributes, GPUOperationsSubgraph* subgraph) {
  Node node = {0, {}};
  node.operation.type = type;
  node.operation.attributes = std::move(attributes);
  OperationDef definition;
  definition.precision = CalculationsPrecision::F32;
  definition.src_tensors.push_back(
      TensorDescriptor(DataType::FLOAT32, TensorStorageType::BUFFER, Layout::HWC));
  definition.dst_tensors.push_back(definition.src_tensors[0]);
  return SelectDefault(GpuInfo(), definition, ModelHints(), {}, {}, node, subgraph);
}

TEST(DefaultSelectorTest, RefusesOtherTypesByName) {
  GPUOperationsSubgraph subgraph;
  EXPECT_THAT(Select(kAlignmentPointsToTransformMatrixType, {}, &subgraph),
              StatusIs(absl::StatusCode::kUnimplemented,
                       "No selector for alignment_points_to_transform_matrix"));
  ASSERT_EQ(subgraph.operations.size(), 1u);
  EXPECT_EQ(subgraph.operations[0].operation, nullptr);
}

// The first three cases carry a 2 as their last field, the version. The landmarks operator does
// accept version 2, so its case uses attributes of the wrong type instead, which end in the same
// InvalidArgument code.
TEST(DefaultSelectorTest, TakesOnlyVersionOne) {
  struct Case {
    const char* type;
    std::any attributes;
    const char* message;
  };
  const Case kCases[] = {
      {kTransformTensorBilinearType, TransformTensorBilinearAttributes{HW(4, 4), true, 2},
       "Transform Tensor Bilinear operation supports only version 1."},
      {kRoIToTransformMatrixType, RoIToTransformMatrixAttributes{HW(4, 4), 2},
       "ROI operation supports only version 1."},
      {kTransformLandmarksType, TransformLandmarksAttributes{3, 1, 2},
       "Transform Landmarks operation supports only version 1."},
      {kLandmarksToTransformMatrixType, RoIToTransformMatrixAttributes(),
       "Landmarks To Transform Matrix operation supports only version 1 or 2."},
  };
  for (const Case& c : kCases) {
    // A fresh subgraph for each case, so that the size check can't count entries from an earlier
    // one.
    GPUOperationsSubgraph subgraph;
    EXPECT_THAT(Select(c.type, c.attributes, &subgraph),
                StatusIs(absl::StatusCode::kInvalidArgument, c.message));
    ASSERT_EQ(subgraph.operations.size(), 1u);
    EXPECT_EQ(subgraph.operations[0].operation, nullptr) << c.type;
  }
}

}  // namespace
}  // namespace gpu
}  // namespace tflite
