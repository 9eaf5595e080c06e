// Models whose one node is the accelerator's custom operator, carrying a package of a small
// network, and what the CPU makes of that network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platforms/tarpon/api/executable_package_generated.h"
#include "tensorflow/lite/core/api/op_resolver.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"

namespace platforms::tarpon::nnapi::testing {

inline constexpr int kHeight = 8, kWidth = 6, kInputChannels = 3, kOutputChannels = 2;
inline constexpr size_t kInputElements = kHeight * kWidth * kInputChannels;
inline constexpr size_t kOutputElements = kHeight * kWidth * kOutputChannels;

// A convolution, an activation and a convolution, for one frame.
const test::ModelBytes& Network();

// The package of Network(), with a chance to change its executable before it is written.
std::vector<uint8_t> Package(const std::function<void(api::ExecutableT&)>& change = nullptr);

// The custom operator over `batches` frames, with the package in its options. The output is
// declared for one frame and left to the operator to resize.
test::ModelBytes PrecompiledModel(int batches, const std::vector<uint8_t>& package,
                                  int32_t execution_preference = 1);

// The builtin operators and the NNAPI kernel of the custom operator.
const tflite::OpResolver& Resolver();

// Network() on each frame of `frames` in turn, concatenated.
std::vector<float> ExpectedOutput(const std::vector<float>& frames);

}  // namespace platforms::tarpon::nnapi::testing
