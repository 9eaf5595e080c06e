// Adreno helpers of the OpenCL back end that the delegate's own headers do not declare.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tflite::gpu::cl {

// The names that kernel text uses for the Adreno image built-ins, as (name, value) pairs that the
// kernel preamble turns into defines. The same on every call.
std::vector<std::pair<std::string, std::string>> GetQcomImageDefines();

}  // namespace tflite::gpu::cl
