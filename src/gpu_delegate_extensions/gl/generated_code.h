#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tensorflow/lite/delegates/gpu/gl/node_shader.h"

namespace tflite {
namespace gpu {
namespace gl {

// Code that one invocation runs to write a whole small output, such as a transform matrix, itself.
inline GeneratedCode SingleInvocationCode(std::vector<Variable> parameters, std::string source) {
  return {std::move(parameters),
          {},
          {},
          uint3(1, 1, 1),
          uint3(1, 1, 1),
          std::move(source),
          IOStructure::ONLY_DEFINITIONS,
          IOStructure::ONLY_DEFINITIONS};
}

// Code that runs once per output element; it reads its inputs itself and leaves `value_0`.
inline GeneratedCode PerElementCode(std::vector<Variable> parameters, std::string source) {
  return {std::move(parameters),
          {},
          {},
          uint3(),
          uint3(),
          std::move(source),
          IOStructure::ONLY_DEFINITIONS,
          IOStructure::AUTO};
}

// Writes the four-row form of the affine map in the highp mat3 `matrix`.
inline constexpr char kWriteAffineMatrix[] = R"(
  $output_data_0[0, 0, 0] = vec4(matrix[0][0], matrix[1][0], 0.0, matrix[2][0])$;
  $output_data_0[1, 0, 0] = vec4(matrix[0][1], matrix[1][1], 0.0, matrix[2][1])$;
  $output_data_0[2, 0, 0] = vec4(0.0, 0.0, 1.0, 0.0)$;
  $output_data_0[3, 0, 0] = vec4(0.0, 0.0, 0.0, 1.0)$;
)";

// GLSL expressions of 3 x 3 affine maps, from GLSL expressions of their numbers.
inline std::string Rows(const std::string& r0, const std::string& r1) {
  return "transpose(mat3(vec3(" + r0 + "), vec3(" + r1 + "), vec3(0.0, 0.0, 1.0)))";
}
inline std::string Rotation(const std::string& a) {
  return Rows("cos(" + a + "), -sin(" + a + "), 0.0", "sin(" + a + "), cos(" + a + "), 0.0");
}
inline std::string Translation(const std::string& u, const std::string& v) {
  return Rows("1.0, 0.0, " + u, "0.0, 1.0, " + v);
}
inline std::string Scaling(const std::string& u, const std::string& v) {
  return Rows(u + ", 0.0, 0.0", "0.0, " + v + ", 0.0");
}

}  // namespace gl
}  // namespace gpu
}  // namespace tflite
