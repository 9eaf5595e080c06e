// Runs float models on a plain interpreter. Whatever goes wrong here is fatal.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/core/api/op_resolver.h"
#include "tensorflow/lite/interpreter.h"

namespace test {

using Tensors = std::vector<std::vector<float>>;

// Has no delegate and no tensors allocated yet. `model`, the bytes of a flatbuffer, `resolver` and
// `reporter` must outlive it. Without a resolver it knows the builtin operators; without a reporter
// it prints errors.
std::unique_ptr<tflite::Interpreter> MakeInterpreter(const void* model,
                                                     const tflite::OpResolver* resolver = nullptr,
                                                     tflite::ErrorReporter* reporter = nullptr);

// Keeps what it is given to report.
class RecordingErrorReporter : public tflite::ErrorReporter {
 public:
  using tflite::ErrorReporter::Report;
  int Report(const char* format, va_list arguments) override;

  const std::vector<std::string>& reports() const { return reports_; }
  bool Contains(std::string_view text) const;

 private:
  std::vector<std::string> reports_;
};

// Allocates the tensors, fills the inputs, invokes and returns the outputs.
Tensors Invoke(tflite::Interpreter& interpreter, const Tensors& inputs);

// Whether the plan is one node, and that a delegate's.
bool IsFullyDelegated(const tflite::Interpreter& interpreter);

// The largest absolute difference; infinite if the sizes differ or a value is NaN.
float MaxDifference(const std::vector<float>& a, const std::vector<float>& b);
// The largest over all tensors; infinite if their counts differ.
float MaxDifference(const Tensors& a, const Tensors& b);

}  // namespace test
