/*
 * Adds the custom operators' shaders to the table that the OpenGL delegate looks them up in,
 * pairing each type string with the function that creates its shader.
 */
#include "tensorflow/lite/delegates/gpu/gl/kernels/custom_registry.h"

#include "gpu_delegate_extensions/alignment_points_to_transform_matrix.h"
#include "gpu_delegate_extensions/gl/custom_shaders.h"
#include "gpu_delegate_extensions/keep_if_max_2d_pt2.h"
#include "gpu_delegate_extensions/landmarks_to_transform_matrix.h"
#include "gpu_delegate_extensions/roi_to_transform_matrix.h"
#include "gpu_delegate_extensions/transform_landmarks.h"
#include "gpu_delegate_extensions/transform_tensor_bilinear.h"

namespace tflite {
namespace gpu {
namespace gl {

void RegisterCustomOps(
    absl::flat_hash_map<std::string, std::vector<std::unique_ptr<NodeShader>>>* shaders) {
  // Holds functions rather than shaders, so each call of RegisterCustomOps creates fresh objects
  // for the caller's map to own.
  const struct {
    const char* type;
    std::unique_ptr<NodeShader> (*new_shader)();
  } kShaders[] = {
      {kAlignmentPointsToTransformMatrixType, NewAlignmentPointsToTransformMatrixShader},
      {kKeepIfMax2dPt2Type, NewKeepIfMax2dPt2Shader},
      {kLandmarksToTransformMatrixType, NewLandmarksToTransformMatrixShader},
      {kRoIToTransformMatrixType, NewRoIToTransformMatrixShader},
      {kTransformLandmarksType, NewTransformLandmarksShader},
      {kTransformTensorBilinearType, NewTransformTensorBilinearShader},
  };
  // Indexing creates the list for a new type, and appending keeps shaders already registered under
  // it. A second call on the same map would add duplicates.
  for (const auto& [type, new_shader] : kShaders) (*shaders)[type].push_back(new_shader());
}

}  // namespace gl
}  // namespace gpu
}  // namespace tflite
