// Runs models with the custom operators on the OpenGL and OpenCL delegates, for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flatbuffers/flexbuffers.h"
#include "tensorflow/lite/core/api/op_resolver.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"

namespace test {

enum class Gpu { kOpenGl, kOpenCl };
const char* GpuName(Gpu gpu);

// What a run may give up of float precision. OpenGL computes in half whenever it may lose any.
// OpenCL keeps its tensors in half and accumulates in float (kHalfTensors), or does both in half
// (kHalf); it does either only on a GPU that offers half precision, so those runs present an
// Adreno that does.
enum class Precision { kFull, kHalfTensors, kHalf };
const char* PrecisionName(Precision precision);
// The precisions that `gpu` distinguishes, full first.
std::vector<Precision> Precisions(Gpu gpu);

// The builtin operators, and placeholders for the custom operators at versions 1 and 2. TensorFlow
// Lite prepares each node before a delegate takes it; the placeholders prepare and fail to run, so
// a model that runs had them delegated.
const tflite::OpResolver& CustomOperatorResolver();

// Applies the delegate of `gpu`, checks that it took the whole model, then runs it. Empty if the
// delegate refused the model or left part of it on the CPU, which the test then reports.
Tensors RunOnGpu(const ModelBytes& model, Gpu gpu, const Tensors& inputs,
                 Precision precision = Precision::kFull);

// Whether the delegate of `gpu` takes the whole model.
bool TakesWholeModel(const ModelBytes& model, Gpu gpu);

// A FlexBuffer map of custom options.
std::vector<uint8_t> Options(const std::function<void(flexbuffers::Builder&)>& entries);

// The largest difference relative to max(1, |expected|); infinite if the sizes differ or a value
// is NaN.
double RelativeError(const std::vector<float>& actual, const std::vector<double>& expected);

}  // namespace test
