// Graphs: a registered package whose main executable carries a TensorFlow Lite model, which an
// interpreter of the stand-in's own runs. Registration verifies the package and prepares the
// interpreter.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "platforms/tarpon/api/executable_package_generated.h"
#include "stand_ins/tarpon/runtime/graph.h"
#include "stand_ins/tarpon/runtime/kel.h"
#include "tflite/operations/custom_operations.h"

using stand_in::tarpon::Failure;
using stand_in::tarpon::Ok;

namespace stand_in::tarpon {

namespace api = ::platforms::tarpon::api;

// Returns a pointer into `bytes`, not a copy, so the result is good for as long as they are. Null
// covers missing bytes, sizes out of range and a failed check; no file identifier is asked for,
// hence the null argument.
template <typename Table>
const Table* Verified(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < 12 || size >= FLATBUFFERS_MAX_BUFFER_SIZE) return nullptr;
  flatbuffers::Verifier verifier(bytes, size);
  return verifier.VerifyBuffer<Table>(nullptr) ? flatbuffers::GetRoot<Table>(bytes) : nullptr;
}

// The executable that describes the package: the only one, else the one of type 2 of two, or of
// type 0 of three.
const api::Executable* MainExecutable(const uint8_t* bytes, size_t size) {
  // Three layers are nested as plain bytes: the package holds a multi-executable, which holds
  // executables as strings. A check of the outer layer says nothing about the bytes inside, so
  // each layer is verified before it is read.
  const auto* package = Verified<api::Package>(bytes, size);
  if (package == nullptr || package->multi_executable() == nullptr) return nullptr;
  const auto* multi = Verified<api::MultiExecutable>(package->multi_executable()->data(),
                                                     package->multi_executable()->size());
  if (multi == nullptr || multi->serialized_executables() == nullptr) return nullptr;
  std::vector<const api::Executable*> executables;
  for (const flatbuffers::String* serialized : *multi->serialized_executables()) {
    const auto* executable = Verified<api::Executable>(
        reinterpret_cast<const uint8_t*>(serialized->data()), serialized->size());
    // One malformed executable refuses the whole package, even if it is not the one wanted.
    if (executable == nullptr) return nullptr;
    executables.push_back(executable);
  }
  // Two executables of types 1 and 2 give the second; three of types 1, 0 and 2 also give the
  // second. A single one is taken whatever its type, and with several the first match wins. An
  // empty list, or no match, ends in null.
  const int wanted = executables.size() == 2 ? 2 : 0;
  for (const api::Executable* executable : executables) {
    if (executables.size() == 1 || executable->type() == wanted) return executable;
  }
  return nullptr;
}

}  // namespace stand_in::tarpon

// The caller owns the result, and TarponApi2_VirtualDevice_UnregisterGraph deletes it. Until the
// release at the end a unique_ptr holds the graph, so each refusal frees what was built so far.
TarponApi2_Graph* TarponApi2_Graph::Make(const uint8_t* bytes, size_t size, std::string* refusal) {
  namespace api = ::platforms::tarpon::api;
  const api::Executable* executable = stand_in::tarpon::MainExecutable(bytes, size);
  if (executable == nullptr || executable->code() == nullptr) {
    *refusal = "The executable is no package that carries a model.";
    return nullptr;
  }
  auto graph = std::make_unique<TarponApi2_Graph>();
  // The custom operators have to be known before the interpreter is built, as the builder looks up
  // every operator of the model in the resolver.
  graph->resolver_.AddCustom("MaxPoolingWithArgmax2D",
                             ::tflite::operations::RegisterMaxPoolingWithArgmax2D());
  graph->resolver_.AddCustom("MaxUnpooling2D", ::tflite::operations::RegisterMaxUnpooling2D());
  graph->resolver_.AddCustom("Convolution2DTransposeBias",
                             ::tflite::operations::RegisterConvolution2DTransposeBias());
  // The interpreter wants its model aligned, and kept.
  graph->model_.resize((executable->code()->size() + sizeof(std::max_align_t) - 1) /
                       sizeof(std::max_align_t));
  // The storage is rounded up to whole elements: if one takes 32 bytes, a model of 100 bytes gets
  // (100 + 31) / 32 = 4 of them, or 128 bytes. The exact size is still what is copied and
  // verified.
  std::memcpy(graph->model_.data(), executable->code()->data(), executable->code()->size());
  // Reads the model where it lies in `model_`, which must not be resized or freed while the
  // flatbuffer is in use.
  graph->flatbuffer_ = ::tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
      reinterpret_cast<const char*>(graph->model_.data()), executable->code()->size());
  // The order matters: building needs the flatbuffer, and allocating needs the interpreter.
  // Allocation also settles the tensor sizes that are recorded below.
  if (graph->flatbuffer_ == nullptr || !graph->BuildInterpreter(/*xnnpack=*/true) ||
      graph->interpreter_->AllocateTensors() != kTfLiteOk) {
    *refusal = "The executable's model cannot run.";
    return nullptr;
  }
  // Pairs the package's layers with the interpreter's tensors by position. A missing layer or
  // layer name falls back to the tensor's own name, and then to an empty one.
  const auto describe = [&](const flatbuffers::Vector<flatbuffers::Offset<api::Layer>>* layers,
                            const std::vector<int>& tensors,
                            std::vector<TarponApi2_TensorInfo>& infos) {
    for (size_t i = 0; i < tensors.size(); ++i) {
      const TfLiteTensor& tensor = *graph->interpreter_->tensor(tensors[i]);
      TarponApi2_TensorInfo info;
      info.name = layers != nullptr && i < layers->size() && layers->Get(i)->name() != nullptr
                      ? layers->Get(i)->name()->str()
                      : std::string(tensor.name != nullptr ? tensor.name : "");
      info.size = tensor.bytes;
      // A -1 in the signature marks a dimension that may be resized: {-1, 4, 4, 2} is dynamic and
      // {1, 4, 4, 2} is not. A tensor without a signature counts as fixed.
      for (int d = 0; tensor.dims_signature != nullptr && d < tensor.dims_signature->size; ++d) {
        info.dynamic |= tensor.dims_signature->data[d] == -1;
      }
      infos.push_back(std::move(info));
    }
  };
  describe(executable->input_layers(), graph->interpreter_->inputs(), graph->inputs_);
  describe(executable->output_layers(), graph->interpreter_->outputs(), graph->outputs_);
  return graph.release();
}

bool TarponApi2_Graph::BuildInterpreter(bool xnnpack) {
  // The interpreter goes first, because it may still hold kernels that belong to the delegate
  // freed next.
  interpreter_.reset();
  xnnpack_.reset();
  if (::tflite::InterpreterBuilder(*flatbuffer_, resolver_)(&interpreter_) != kTfLiteOk)
    return false;
  if (!xnnpack) return true;
  TfLiteXNNPackDelegateOptions options = TfLiteXNNPackDelegateOptionsDefault();
  options.num_threads = 1;
  xnnpack_.reset(TfLiteXNNPackDelegateCreate(&options));
  // A graph that XNNPACK refuses runs on the plain kernels instead.
  return xnnpack_ != nullptr && interpreter_->ModifyGraphWithDelegate(xnnpack_.get()) == kTfLiteOk
             ? true
             : BuildInterpreter(/*xnnpack=*/false);
}

namespace {
// Covers exactly `size` bytes, zeros included. The values can be compared within one process only,
// which is all that the in-place check needs.
size_t HashOf(const uint8_t* bytes, size_t size) {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(bytes), size));
}
}  // namespace

// Sharing the memory keeps the bytes readable after the caller frees its buffer. The interpreter
// goes on running the copy made in Make; these bytes serve for the comparison alone.
void TarponApi2_Graph::KeepInPlace(const TarponApi2_Buffer& executable) {
  in_place_ = executable.memory;
  in_place_bytes_ = executable.data();
  in_place_size_ = executable.size;
  in_place_hash_ = HashOf(in_place_bytes_, in_place_size_);
}

absl::Status TarponApi2_Graph::CheckInPlace() const {
  // A graph registered by address has no bytes in place and passes. Otherwise the whole executable
  // is hashed again, so each call costs time in proportion to its size.
  if (in_place_bytes_ == nullptr || HashOf(in_place_bytes_, in_place_size_) == in_place_hash_)
    return absl::OkStatus();
  return absl::FailedPreconditionError("The executable changed while its graph was registered.");
}

absl::StatusOr<std::vector<int>> TarponApi2_Graph::OutputShape(
    const std::vector<std::vector<int>>& input_shapes, int output) {
  if (absl::Status kept = CheckInPlace(); !kept.ok()) return kept;
  // This resizes the same interpreter that Run uses, so the two must not overlap. A shape set here
  // stays: an empty one in a later call means the shape set last, not the one at registration.
  const std::lock_guard lock(mutex_);
  for (size_t i = 0; i < input_shapes.size(); ++i) {
    if (!input_shapes[i].empty() &&
        interpreter_->ResizeInputTensor(interpreter_->inputs()[i], input_shapes[i]) != kTfLiteOk) {
      return absl::InvalidArgumentError("The input shape does not fit.");
    }
  }
  // Allocating carries the new input shapes through to the outputs, so the shape is found without
  // running the graph.
  if (interpreter_->AllocateTensors() != kTfLiteOk)
    return absl::InvalidArgumentError("The shapes do not fit.");
  const TfLiteTensor& tensor = *interpreter_->output_tensor(output);
  // Copied while the lock is held, since the next resize may replace the tensor's dimensions.
  return std::vector<int>(tensor.dims->data, tensor.dims->data + tensor.dims->size);
}

absl::Status TarponApi2_Graph::Run(const std::vector<Binding>& inputs,
                                   const std::vector<Binding>& outputs) {
  if (absl::Status kept = CheckInPlace(); !kept.ok()) return kept;
  const std::lock_guard lock(mutex_);
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!inputs[i].shape.empty() &&
        interpreter_->ResizeInputTensor(interpreter_->inputs()[i], inputs[i].shape) != kTfLiteOk) {
      return absl::InvalidArgumentError("The input shape does not fit.");
    }
  }
  // Resizing invalidates the tensors' memory, so this has to come after the last resize and before
  // data is copied in.
  if (interpreter_->AllocateTensors() != kTfLiteOk)
    return absl::InvalidArgumentError("The shapes do not fit.");
  for (size_t i = 0; i < inputs.size(); ++i) {
    TfLiteTensor& tensor = *interpreter_->input_tensor(i);
    // Compared with the size after resizing. A larger buffer is accepted, and just the tensor's
    // own bytes are read from it.
    if (inputs[i].size < tensor.bytes)
      return absl::InvalidArgumentError("An input buffer is too small.");
    std::memcpy(tensor.data.raw, inputs[i].data, tensor.bytes);
  }
  if (interpreter_->Invoke() != kTfLiteOk) return absl::InternalError("The graph failed to run.");
  for (size_t i = 0; i < outputs.size(); ++i) {
    const TfLiteTensor& tensor = *interpreter_->output_tensor(i);
    // Checked after the graph has run, since the size of some outputs may be settled only by then.
    // When a later output is refused, the earlier ones have been written already.
    if (outputs[i].size < tensor.bytes)
      return absl::InvalidArgumentError("An output buffer is too small.");
    std::memcpy(outputs[i].data, tensor.data.raw, tensor.bytes);
  }
  return absl::OkStatus();
}

extern "C" {

TarponApi2_Status TarponApi2_VirtualDevice_RegisterGraph(TarponApi2_VirtualDevice*,
                                                         const void* executable, size_t size,
                                                         int32_t, int32_t, int32_t, int32_t,
                                                         TarponApi2_Graph** graph) {
  STAND_IN_ENTER();
  std::string refusal;
  // The runtime copies the executable that it is given by address.
  const auto* bytes = static_cast<const uint8_t*>(executable);
  // `size` bytes are read during this call alone, so the caller may release them once it returns.
  TarponApi2_Graph* made = TarponApi2_Graph::Make(bytes, size, &refusal);
  if (made == nullptr) return Failure(3, refusal);
  *graph = made;
  return Ok();
}

TarponApi2_Status TarponApi2_VirtualDevice_RegisterGraphByBuffer(TarponApi2_VirtualDevice*,
                                                                 TarponApi2_Buffer* executable,
                                                                 int32_t, int32_t, int32_t,
                                                                 TarponApi2_Graph** graph) {
  STAND_IN_ENTER();
  if (executable == nullptr) return Failure(3, "No executable.");
  std::string refusal;
  TarponApi2_Graph* made = TarponApi2_Graph::Make(executable->data(), executable->size, &refusal);
  if (made == nullptr) return Failure(3, refusal);
  // Done after Make has accepted the bytes, so the hash is taken just before the graph is handed
  // out and later uses are held to that state.
  made->KeepInPlace(*executable);
  *graph = made;
  return Ok();
}

TarponApi2_Status TarponApi2_VirtualDevice_UnregisterGraph(TarponApi2_VirtualDevice*,
                                                           TarponApi2_Graph* graph) {
  STAND_IN_ENTER();
  // Comes before the delete, while the pointer still refers to a live graph.
  stand_in::tarpon::ForgetGraph(graph);
  delete graph;
  return Ok();
}

int32_t TarponApi2_Graph_NumInputTensors(const TarponApi2_Graph* graph) {
  STAND_IN_RECORD();
  return static_cast<int32_t>(graph->inputs_.size());
}

int32_t TarponApi2_Graph_NumOutputTensors(const TarponApi2_Graph* graph) {
  STAND_IN_RECORD();
  return static_cast<int32_t>(graph->outputs_.size());
}

const TarponApi2_TensorInfo* TarponApi2_Graph_GetInputTensor(const TarponApi2_Graph* graph,
                                                             int32_t index) {
  STAND_IN_RECORD();
  // The sign is tested before the cast, which would turn -1 into a huge index. The result points
  // into the graph and lasts until the graph is unregistered; an index equal to the count gives
  // null.
  return index >= 0 && static_cast<size_t>(index) < graph->inputs_.size() ? &graph->inputs_[index]
                                                                          : nullptr;
}

const TarponApi2_TensorInfo* TarponApi2_Graph_GetOutputTensor(const TarponApi2_Graph* graph,
                                                              int32_t index) {
  STAND_IN_RECORD();
  // The same bounds and lifetime as for inputs.
  return index >= 0 && static_cast<size_t>(index) < graph->outputs_.size() ? &graph->outputs_[index]
                                                                           : nullptr;
}

// Hands out a copy made with strdup, which outlives the graph and must go back through
// TarponApi2_TensorInfo_FreeName.
TarponApi2_Status TarponApi2_TensorInfo_Name(const TarponApi2_TensorInfo* info, char** name) {
  STAND_IN_ENTER();
  *name = strdup(info->name.c_str());
  return Ok();
}

void TarponApi2_TensorInfo_FreeName(char* name) {
  STAND_IN_RECORD();
  std::free(name);
}

bool TarponApi2_TensorInfo_IsDynamic(const TarponApi2_TensorInfo* info) {
  STAND_IN_RECORD();
  return info->dynamic;
}

bool TarponApi2_TensorInfo_FirmwareAccessible(const TarponApi2_TensorInfo*) {
  STAND_IN_RECORD();
  return true;
}

// The size at registration. Resizing a dynamic tensor later does not change it.
size_t TarponApi2_TensorInfo_SizeBytes(const TarponApi2_TensorInfo* info) {
  STAND_IN_RECORD();
  return info->size;
}

}  // extern "C"
