// Runs float models on a plain interpreter. Whatever goes wrong here is fatal.
#pragma once

#include <memory>
#include <vector>

#include "tensorflow/lite/core/api/op_resolver.h"
#include "tensorflow/lite/interpreter.h"

namespace test {

using Tensors = std::vector<std::vector<float>>;

// Has no delegate and no tensors allocated yet. `model`, the bytes of a flatbuffer, and `resolver`
// must outlive it. Without a resolver it knows the builtin operators.
std::unique_ptr<tflite::Interpreter> MakeInterpreter(const void* model,
                                                     const tflite::OpResolver* resolver = nullptr);

// Allocates the tensors, fills the inputs, invokes and returns the outputs.
Tensors Invoke(tflite::Interpreter& interpreter, const Tensors& inputs);

// Whether the plan is one node, and that a delegate's.
bool IsFullyDelegated(const tflite::Interpreter& interpreter);

// The largest absolute difference; infinite if the sizes differ or a value is NaN.
float MaxDifference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace test
