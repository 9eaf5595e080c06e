#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "stand_ins/tarpon/runtime/objects.h"
#include "tensorflow/lite/core/interpreter.h"
#include "tensorflow/lite/core/interpreter_builder.h"
#include "tensorflow/lite/delegates/xnnpack/xnnpack_delegate.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"

struct TarponApi2_TensorInfo {
  std::string name;
  size_t size = 0;
  bool dynamic = false;
};

// A registered graph, which an interpreter of the stand-in's own runs with the builtin operators
// and the three custom CPU ones.
struct TarponApi2_Graph : stand_in::tarpon::Counted<stand_in::tarpon::kGraph> {
 public:
  // Null, with the reason, for bytes that are no package carrying a model that runs.
  static TarponApi2_Graph* Make(const uint8_t* bytes, size_t size, std::string* refusal);

  // Bytes that feed or receive a tensor, with the shape of an input (empty: as it is).
  struct Binding {
    uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<int> shape;
  };
  // Copies the inputs in, invokes, and copies the outputs out.
  absl::Status Run(const std::vector<Binding>& inputs, const std::vector<Binding>& outputs);

  // The shape of `output` for inputs of the given shapes (empty: as they are).
  absl::StatusOr<std::vector<int>> OutputShape(const std::vector<std::vector<int>>& input_shapes,
                                               int output);

  // Registers the graph over `executable`'s bytes where they lie: every later use reads them
  // again there, and fails once they differ from what they were at registration.
  void KeepInPlace(const TarponApi2_Buffer& executable);

  std::vector<TarponApi2_TensorInfo> inputs_;
  std::vector<TarponApi2_TensorInfo> outputs_;

 private:
  // Fails when the bytes of a graph registered in place have changed since.
  absl::Status CheckInPlace() const;
  // Builds `interpreter_` from `flatbuffer_`, with XNNPACK if asked and it takes the graph.
  bool BuildInterpreter(bool xnnpack);

  std::shared_ptr<stand_in::tarpon::Memory> in_place_;
  const uint8_t* in_place_bytes_ = nullptr;
  size_t in_place_size_ = 0;
  size_t in_place_hash_ = 0;

  std::vector<std::max_align_t> model_;
  std::unique_ptr<::tflite::FlatBufferModel> flatbuffer_;
  ::tflite::ops::builtin::BuiltinOpResolver resolver_;
  // Outlives the interpreter, which holds its kernels.
  std::unique_ptr<TfLiteDelegate, decltype(&TfLiteXNNPackDelegateDelete)> xnnpack_{
      nullptr, &TfLiteXNNPackDelegateDelete};
  std::mutex mutex_;
  std::unique_ptr<::tflite::Interpreter> interpreter_;
};
