// Runs of the model, each performed on the dispatcher thread while the caller waits.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "util/status.h"
#include "vora/base/memory_usage.h"
#include "vora/lensform/inference/tensor_view.h"
#include "vora/lensform/inference/tflite_inference_engine.h"

namespace lensform {
namespace {

// The dequantized samples of an 8-bit view, in a buffer of the view's own layout: (x, y, c), as
// every other output.
TfLiteInferenceEngine::Buffer<const float> Dequantize(
    const TfLiteTensor* tensor, const TfLiteInferenceEngine::Buffer<const uint8_t>& bytes) {
  // The new buffer owns its samples, so unlike a view of the tensor it keeps its values when the
  // model runs again.
  auto values = TfLiteInferenceEngine::Buffer<float>::make_with_shape_of(bytes);
  // Both are dense in the same nesting order, so sample i of one is sample i of the other.
  const TfLiteQuantizationParams params = tensor->params;
  const uint8_t* quantized = bytes.data();
  float* samples = values.data();
  for (size_t i = 0; i < bytes.number_of_elements(); ++i) {
    // The subtraction is done in 32-bit integers, since its result may be negative. With scale 0.5
    // and zero point 128, the byte 130 becomes 1.0 and the byte 0 becomes -64.0.
    samples[i] = params.scale * static_cast<float>(int32_t{quantized[i]} - params.zero_point);
  }
  return values;
}

}  // namespace

// The element type of the outputs chooses between the overloads. Asked for floats, a model with
// quantized outputs has them dequantized; asked for bytes, it returns them as they are.
absl::Status TfLiteInferenceEngine::RunOnNamedInputs(const std::vector<std::string>& output_names,
                                                     std::vector<Buffer<const float>>* outputs) {
  return RunOnNamedInputsImpl<float>(output_names, outputs);
}

absl::Status TfLiteInferenceEngine::RunOnNamedInputs(const std::vector<std::string>& output_names,
                                                     std::vector<Buffer<const uint8_t>>* outputs) {
  return RunOnNamedInputsImpl<uint8_t>(output_names, outputs);
}

template <typename T>
absl::Status TfLiteInferenceEngine::RunOnNamedInputsImpl(
    const std::vector<std::string>& output_names, std::vector<Buffer<const T>>* outputs) {
  // Starts out as OK, and RunTask assigns to it only when something goes wrong.
  absl::Status result;
  ProgressReporter reporter(ProgressReporter::DefaultOptions(Label("RunOnNamedInputsImpl")));
  // The task refers to these locals, which the wait keeps alive.
  dispatcher_->DispatchAndNotify([&] { RunTask<T>(&reporter, output_names, outputs, &result); })
      ->WaitForNotification();
  VLOG(1) << "Finished waiting for Run notify.";
  // Comes after the wait, when the stages that RunTask adds to this reporter have ended.
  reporter.Finish();
  return result;
}

template <typename T>
void TfLiteInferenceEngine::RunTask(ProgressReporter* reporter,
                                    const std::vector<std::string>& output_names,
                                    std::vector<Buffer<const T>>* outputs, absl::Status* result) {
  const std::string label = Label("RunOnNamedInputsImpl");
  if (options_.log_memory_usage) vora::LogMemoryUsage(label + "/Before");
  VLOG(1) << "Starting Run thread.";
  // The lambda lets an early return leave just this part, so the memory use after the run is
  // logged on failure as well.
  [&] {
    if (interpreter_ == nullptr) {
      *result = util::InternalError("The engine has no interpreter.");
      return;
    }
    // An EGL context is current per thread, so it is made current here, on the thread that invokes
    // the model. A failed switch is noted but does not end the run. If the rest succeeds that
    // status is what the caller gets, and RunOnRegisteredImages accepts it; a later error replaces
    // it.
    if (egl_context_ != nullptr) {
      ProgressReporter* switching = reporter->CreateChild("switch_to_inference_egl_context", 0.0f);
      if (!egl_context_->MakeCurrent()) {
        *result = util::FailedPreconditionError(kContextSwitchFailed);
      }
      switching->Finish();
    }
    ProgressReporter* invoking = reporter->CreateChild("Invoke", 0.0f);
    const TfLiteStatus invoked = InvokeInterpreter();
    invoking->Finish();
    if (invoked != kTfLiteOk) {
      *result = util::InternalError("Failed to invoke the interpreter.");
      return;
    }
    if (outputs == nullptr) return;
    // Cleared only once the invocation has succeeded, so a failed one leaves the caller's vector
    // as it was. If a name fails below, the vector keeps the outputs that were appended before it.
    outputs->clear();
    for (const std::string& name : output_names) {
      if (absl::Status appended = AppendOutput<T>(name, outputs); !appended.ok()) {
        *result = std::move(appended);
        return;
      }
    }
  }();
  if (options_.log_memory_usage) vora::LogMemoryUsage(label + "/After");
}

TfLiteStatus TfLiteInferenceEngine::InvokeInterpreter() {
  // A signature may name a subgraph other than the primary one.
  if (options_.use_signature) return signature_runner_->Invoke();
  return interpreter_->Invoke();
}

// Does not test interpreter_, so callers must have done so, as RunTask and BindRegisteredImages
// do. An unknown name gives null.
const TfLiteTensor* TfLiteInferenceEngine::OutputTensor(const std::string& name) const {
  const auto id = output_tensor_ids_.find(name);
  if (id == output_tensor_ids_.end()) return nullptr;
  if (options_.use_signature) return signature_runner_->output_tensor(name.c_str());
  return interpreter_->tensor(id->second);
}

// Takes an output from one of three places: the registered image, a dequantized copy or a view of
// the tensor. The image and the view refer to memory that the next run writes again, so a caller
// who needs the values longer has to copy them.
template <typename T>
absl::Status TfLiteInferenceEngine::AppendOutput(const std::string& name,
                                                 std::vector<Buffer<const T>>* outputs) {
  if (output_tensor_ids_.count(name) == 0) {
    return util::InvalidArgumentError(
        absl::StrFormat("Tensor name \"%s\" not found in graph outputs.", name));
  }
  // Registered images hold floats, so this branch must not even be compiled for bytes. In this
  // mode the result is in the image, and the tensor's own memory need not have been updated.
  if constexpr (std::is_same_v<T, float>) {
    if (options_.tensor_memory_mode == 2) {
      if (const auto image = named_output_images_.find(name); image != named_output_images_.end()) {
        outputs->push_back(image->second);
        return absl::OkStatus();
      }
    }
  }
  const TfLiteTensor* tensor = OutputTensor(name);
  const bool four_dimensional = tensor->dims->size == 4;
  if (four_dimensional && tensor->dims->data[0] != 1) {
    return util::InvalidArgumentError("Tensor is 4D, but batch dimension is not 1.");
  }
  const bool dequantize = std::is_same_v<T, float> && HasQuantizedIo(options_);
  Buffer<const T> view;
  if (dequantize) {
    const Buffer<const uint8_t> bytes = HalideViewOfTensor<const uint8_t>(tensor, four_dimensional);
    // The flag is already false for bytes at run time, but the assignment of a float buffer would
    // still be compiled without this constexpr test.
    if constexpr (std::is_same_v<T, float>) {
      if (bytes.data() != nullptr) view = Dequantize(tensor, bytes);
    }
  } else {
    view = HalideViewOfTensor<const T>(tensor, four_dimensional);
  }
  // Covers both branches, because a tensor too small for its byte view leaves the float view empty
  // too.
  if (view.data() == nullptr) {
    return util::InvalidArgumentError(absl::StrFormat(
        "Tensor \"%s\" of %d bytes is too small for a view of its shape.", name, tensor->bytes));
  }
  outputs->push_back(std::move(view));
  return absl::OkStatus();
}

}  // namespace lensform
