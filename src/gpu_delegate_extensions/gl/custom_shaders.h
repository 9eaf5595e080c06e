// OpenGL shaders of the custom operators, one per node type. The registry owns them.
#pragma once

#include <memory>

#include "tensorflow/lite/delegates/gpu/gl/node_shader.h"

namespace tflite {
namespace gpu {
namespace gl {

std::unique_ptr<NodeShader> NewAlignmentPointsToTransformMatrixShader();
std::unique_ptr<NodeShader> NewKeepIfMax2dPt2Shader();
std::unique_ptr<NodeShader> NewLandmarksToTransformMatrixShader();
std::unique_ptr<NodeShader> NewRoIToTransformMatrixShader();
std::unique_ptr<NodeShader> NewTransformLandmarksShader();
std::unique_ptr<NodeShader> NewTransformTensorBilinearShader();

}  // namespace gl
}  // namespace gpu
}  // namespace tflite
