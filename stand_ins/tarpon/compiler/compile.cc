/*
 * Checks that a TensorFlow Lite model can run and wraps its unchanged bytes in an executable
 * package. CompileModel verifies the buffer, looks for control flow that calls absent subgraphs,
 * then builds an interpreter and allocates its tensors, stopping at the first check that fails.
 * The prepared interpreter is never invoked: it supplies the types, shapes and sizes that AddLayer
 * turns into layer descriptions. A refusal is an empty result with its reason in `refusal`.
 */
#include "stand_ins/tarpon/compiler/compile.h"

#include <optional>

#include "stand_ins/tarpon/package_writer.h"
#include "tensorflow/lite/core/interpreter.h"
#include "tensorflow/lite/core/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"
#include "tensorflow/lite/schema/schema_generated.h"

namespace stand_in::tarpon {
namespace {

namespace api = ::platforms::tarpon::api;

// Maps a tensor type to the code stored in a layer's data_type. Types outside the list, such as
// int64, make AddLayer refuse the model even if the interpreter can run it.
std::optional<int16_t> LayerType(TfLiteType type) {
  switch (type) {
    case kTfLiteUInt8:
    case kTfLiteBool:  // One byte each, as the accelerator holds it.
      return 0;
    case kTfLiteInt16:
      return 1;
    case kTfLiteInt32:
      return 2;
    case kTfLiteFloat16:
      return 4;
    case kTfLiteFloat32:
      return 5;
    case kTfLiteInt8:
      return 8;
    default:
      return std::nullopt;
  }
}

// The names of subgraphs that the model's control flow calls but lacks, if any.
std::string DanglingCallee(const ::tflite::Model& model) {
  const int count = model.subgraphs() != nullptr ? model.subgraphs()->size() : 0;
  for (int s = 0; s < count; ++s) {
    const auto* operators = model.subgraphs()->Get(s)->operators();
    if (operators == nullptr) continue;
    for (const ::tflite::Operator* op : *operators) {
      // Operators other than IF and WHILE leave both entries at 0, which passes the check below
      // because `count` is at least 1 inside this loop.
      int callees[2] = {0, 0};
      if (const auto* options = op->builtin_options_as_IfOptions()) {
        callees[0] = options->then_subgraph_index();
        callees[1] = options->else_subgraph_index();
      } else if (const auto* options = op->builtin_options_as_WhileOptions()) {
        callees[0] = options->cond_subgraph_index();
        callees[1] = options->body_subgraph_index();
      }
      for (int callee : callees) {
        // With a single subgraph, a branch index of 5 fails as 5 >= 1 and yields "subgraph 5".
        // Only the first bad index is reported.
        if (callee < 0 || callee >= count) return "subgraph " + std::to_string(callee);
      }
    }
  }
  return "";
}

// Appends one layer, or returns false with `refusal` set and `layers` untouched.
bool AddLayer(const TfLiteTensor& tensor, int index, bool input,
              std::vector<std::unique_ptr<api::LayerT>>* layers, std::string* refusal) {
  const std::optional<int16_t> type = LayerType(tensor.type);
  if (!type) {
    *refusal =
        std::string("The accelerator has no layer of type ") + TfLiteTypeGetName(tensor.type) + ".";
    return false;
  }
  auto layer = std::make_unique<api::LayerT>();
  layer->name = tensor.name != nullptr && tensor.name[0] != '\0'
                    ? tensor.name
                    : (input ? "input_" : "output_") + std::to_string(index);
  layer->data_type = *type;
  const int rank = tensor.dims != nullptr ? tensor.dims->size : 0;
  // The shape is aligned to its last three dimensions, and those before them multiply into
  // `repeats`. {1, 4, 4, 2} gives extents 4, 4, 2 and one repeat; {4} gives 1, 1, 4; {2, 3, 4, 4,
  // 2} gives 4, 4, 2 with 6 repeats.
  int extents[3] = {1, 1, 1};
  int repeats = 1;
  for (int i = 0; i < rank; ++i) {
    const int from_end = rank - 1 - i;
    if (from_end < 3) {
      extents[2 - from_end] = tensor.dims->data[i];
    } else {
      repeats *= tensor.dims->data[i];
    }
  }
  layer->dim_0 = extents[0];
  layer->dim_1 = extents[1];
  layer->dim_2 = extents[2];
  layer->repeat_count = repeats;
  // This is the size of one repeat: 256 bytes of float {2, 4, 4, 2} become 128. The guard avoids
  // dividing by zero when a leading dimension is 0.
  layer->size_bytes = static_cast<int32_t>(repeats > 0 ? tensor.bytes / repeats : 0);
  if (input) {
    layer->details.Set(api::InputLayerDetailsT());
  } else {
    layer->details.Set(api::OutputLayerDetailsT());
  }
  layers->push_back(std::move(layer));
  return true;
}

}  // namespace

std::vector<uint8_t> CompileModel(const std::vector<uint8_t>& model, const std::string& name,
                                  int chip, std::string* refusal) {
  // The built model points into `model` instead of copying it, so the buffer must stay alive and
  // unchanged while the interpreter exists.
  const std::unique_ptr<::tflite::FlatBufferModel> verified =
      ::tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
          reinterpret_cast<const char*>(model.data()), model.size());
  if (verified == nullptr) {
    *refusal = "The model fails verification.";
    return {};
  }
  // This walks the flatbuffer's offsets, so it must come after verification.
  if (const std::string callee = DanglingCallee(*verified->GetModel()); !callee.empty()) {
    *refusal = "The model calls " + callee + ", which it lacks.";
    return {};
  }
  const ::tflite::ops::builtin::BuiltinOpResolver resolver;
  std::unique_ptr<::tflite::Interpreter> interpreter;
  // The null test must precede AllocateTensors, which in turn must succeed before tensor shapes
  // and sizes are read below.
  if (::tflite::InterpreterBuilder(*verified, resolver)(&interpreter) != kTfLiteOk ||
      interpreter == nullptr || interpreter->AllocateTensors() != kTfLiteOk) {
    *refusal = "No interpreter can run the model.";
    return {};
  }

  api::ExecutableT executable;
  executable.name = name;
  executable.batch_size = 1;
  executable.reserved_0 = static_cast<uint32_t>(chip);
  executable.code = model;
  for (size_t i = 0; i < interpreter->inputs().size(); ++i) {
    if (!AddLayer(*interpreter->input_tensor(i), i, true, &executable.input_layers, refusal))
      return {};
  }
  for (size_t i = 0; i < interpreter->outputs().size(); ++i) {
    if (!AddLayer(*interpreter->output_tensor(i), i, false, &executable.output_layers, refusal))
      return {};
  }
  return WritePackage({executable});
}

}  // namespace stand_in::tarpon
