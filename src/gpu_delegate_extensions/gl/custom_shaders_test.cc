/*
 * Checks the registry and the refusals of the custom shaders without a GPU, since GenerateCode
 * just builds source text. Each refusal case pairs a shader factory with attributes and input
 * shapes that it must reject, and one loop runs them.
 */
#include "gpu_delegate_extensions/gl/custom_shaders.h"

#include <any>
#include <array>
#include <string>
#include <vector>

#include "gpu_delegate_extensions/alignment_points_to_transform_matrix.h"
#include "gpu_delegate_extensions/landmarks_to_transform_matrix.h"
#include "gpu_delegate_extensions/roi_to_transform_matrix.h"
#include "gpu_delegate_extensions/transform_landmarks.h"
#include "gpu_delegate_extensions/transform_tensor_bilinear.h"
#include "gtest/gtest.h"
#include "tensorflow/lite/delegates/gpu/gl/kernels/custom_registry.h"
#include "tests/support/status_matchers.h"

namespace tflite {
namespace gpu {
namespace gl {
namespace {

using Shapes = std::vector<std::array<int64_t, 4>>;

// A type listed twice in the registry would still give one key, so the length of each list is
// checked as well as the number of types.
TEST(CustomShadersTest, RegistryHoldsOneShaderPerType) {
  absl::flat_hash_map<std::string, std::vector<std::unique_ptr<NodeShader>>> shaders;
  RegisterCustomOps(&shaders);
  EXPECT_EQ(shaders.size(), 6u);
  for (const auto& [type, list] : shaders) EXPECT_EQ(list.size(), 1u) << type;
}

LandmarksToTransformMatrixV1Attributes LandmarksOfTwoValues() {
  LandmarksToTransformMatrixV1Attributes attr;
  attr.dimensions = 2;
  return attr;
}

// The width is valid, so it is the zero height that gets refused.
AlignmentPointsToTransformMatrixAttributes NoRows() {
  AlignmentPointsToTransformMatrixAttributes attr;
  attr.output_size_hw = HW(0, 4);
  return attr;
}

// The messages matter as much as the status code, because they show which check was hit. Landmark
// shaders given RoI attributes fail on the type, while version 2 attributes with shape {1, 1, 2,
// 12} pass that step and fail because the third dimension is 2, not 1.
TEST(CustomShadersTest, RefuseWhatTheyCannotCompute) {
  struct Case {
    std::unique_ptr<NodeShader> (*new_shader)();
    std::any attributes;
    Shapes inputs;
    const char* message;
  };
  const Shapes kMatrixInput = {{1, 1, 1, 4}};
  const Case kCases[] = {
      {NewAlignmentPointsToTransformMatrixShader, NoRows(), kMatrixInput,
       "This case is not supported by AlignmentPointsToTransformMatrix"},
      {NewRoIToTransformMatrixShader, RoIToTransformMatrixAttributes{HW(4, 4), 2}, kMatrixInput,
       "This case is not supported by ROI_TO_TRANSFORM_MATRIX"},
      {NewLandmarksToTransformMatrixShader, RoIToTransformMatrixAttributes{HW(4, 4), 1},
       kMatrixInput, "Incorrect attributes' type."},
      {NewLandmarksToTransformMatrixShader,
       LandmarksOfTwoValues(),
       {{1, 1, 1, 12}},
       "This case is not supported by LandmarksToTransformMatrix v1"},
      {NewLandmarksToTransformMatrixShader,
       LandmarksToTransformMatrixV2Attributes(),
       {{1, 1, 2, 12}},
       "This case is not supported by LandmarksToTransformMatrixV2"},
      {NewTransformLandmarksShader,
       TransformLandmarksAttributes{3, 1, 2},
       {{1, 1, 1, 12}, {1, 1, 4, 4}},
       "This case is not supported by TransformLandmarks"},
      {NewTransformTensorBilinearShader,
       TransformTensorBilinearAttributes{HW(4, 4), false, 1},
       {{1, 8, 8, 3}, {1, 1, 4, 3}},
       "This case is not supported by TransformTensorBilinear."},
  };
  const GpuInfo gpu_info = {};
  for (const Case& c : kCases) {
    const std::string type = "custom";
    const NodeShader::GenerationContext context = {&gpu_info, {}, type, c.attributes, c.inputs, {}};
    GeneratedCode code;
    // A marker that would be lost if a shader filled in `code` before finding that it cannot
    // handle the case.
    code.source_code = "untouched";
    EXPECT_THAT(c.new_shader()->GenerateCode(context, &code),
                StatusIs(absl::StatusCode::kInvalidArgument, c.message));
    EXPECT_EQ(code.source_code, "untouched");
  }
}

}  // namespace
}  // namespace gl
}  // namespace gpu
}  // namespace tflite
