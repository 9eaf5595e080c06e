/*
 * Takes a model from its bytes to float outputs and measures how far two sets of outputs lie
 * apart. A delegate, if wanted, is applied between MakeInterpreter and Invoke, since Invoke
 * allocates the tensors and runs the graph as it then stands. Outputs are copied out, so they can
 * be compared after their interpreter is gone.
 */
#include "tests/support/model_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "absl/base/no_destructor.h"
#include "absl/log/check.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/stderr_reporter.h"

namespace test {

std::unique_ptr<tflite::Interpreter> MakeInterpreter(const void* model,
                                                     const tflite::OpResolver* resolver,
                                                     tflite::ErrorReporter* reporter) {
  // Built on first use and never destroyed, so that interpreters which refer to it stay valid even
  // while the process exits.
  static const absl::NoDestructor<tflite::ops::builtin::BuiltinOpResolver> builtins;
  std::unique_ptr<tflite::Interpreter> interpreter;
  tflite::InterpreterBuilder builder(tflite::GetModel(model), resolver ? *resolver : *builtins,
                                     reporter ? reporter : tflite::DefaultErrorReporter());
  CHECK_EQ(builder(&interpreter), kTfLiteOk);
  return interpreter;
}

Tensors Invoke(tflite::Interpreter& interpreter, const Tensors& inputs) {
  // The sizes and data pointers of the input tensors used below hold only after allocation.
  CHECK_EQ(interpreter.AllocateTensors(), kTfLiteOk);
  CHECK_EQ(inputs.size(), interpreter.inputs().size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    CHECK_EQ(inputs[i].size() * sizeof(float), interpreter.input_tensor(i)->bytes);
    std::copy(inputs[i].begin(), inputs[i].end(), interpreter.input_tensor(i)->data.f);
  }
  CHECK_EQ(interpreter.Invoke(), kTfLiteOk);
  Tensors outputs;
  for (const int index : interpreter.outputs()) {
    const TfLiteTensor& tensor = *interpreter.tensor(index);
    CHECK_EQ(tensor.type, kTfLiteFloat32);
    outputs.emplace_back(tensor.data.f, tensor.data.f + tensor.bytes / sizeof(float));
  }
  return outputs;
}

bool IsFullyDelegated(const tflite::Interpreter& interpreter) {
  const std::vector<int>& plan = interpreter.execution_plan();
  // A delegate replaces the nodes it supports, so any node it leaves to the CPU makes the plan
  // longer than one. The size test also keeps plan[0] from being read in an empty plan.
  return plan.size() == 1 && interpreter.node_and_registration(plan[0])->first.delegate != nullptr;
}

int RecordingErrorReporter::Report(const char* format, va_list arguments) {
  char text[1024] = "";
  // A report of more than 1023 characters is kept cut short, while the returned length is that of
  // the full text.
  const int length = std::vsnprintf(text, sizeof(text), format, arguments);
  reports_.emplace_back(text);
  return length;
}

bool RecordingErrorReporter::Contains(std::string_view text) const {
  return std::any_of(reports_.begin(), reports_.end(), [text](const std::string& report) {
    return report.find(text) != std::string::npos;
  });
}

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  float largest = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const float difference = std::abs(a[i] - b[i]);
    // std::max would drop a NaN, as comparing with it is false, so NaN becomes infinity, which
    // later elements cannot lower. Equal infinities also end here, since their difference is NaN.
    largest = std::isnan(difference) ? INFINITY : std::max(largest, difference);
  }
  return largest;
}

float MaxDifference(const Tensors& a, const Tensors& b) {
  if (a.size() != b.size()) return INFINITY;
  float largest = 0;
  for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, MaxDifference(a[i], b[i]));
  return largest;
}

}  // namespace test
