/*
 * Turns one delegated partition into an executable, registers that with the Corvax runtime as a
 * graph, and ties the graph's tensors to the interpreter's. InitInternal must run first: it leaves
 * executable_data_ and executable_size_ behind, taken from the node or from the compile service,
 * and PrepareBindings registers the graph from them. PrepareBindings rebuilds the two index lists
 * on each call; for dynamic inputs it also fills a short-lived inference request, whose output
 * shapes pass through resolved_output_shapes_ to ResizeOutputTensors. The free functions pick an
 * executable for a chip and hash a partition into its cache token.
 */
#include "platforms/tarpon/tflite/tarpon_delegate_kernel_internal.h"

#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "farmhash.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/common/logged_status.h"
#include "platforms/tarpon/tflite/graph_compiling_delegate.h"
#include "platforms/tarpon/tflite/tarpon_delegate_chip_helper.h"
#include "tensorflow/lite/core/subgraph.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
namespace {

// Folds one value into the running hash. The old hash enters again through its shifted copies, so
// the order of the values matters; the unsigned arithmetic simply wraps at 64 bits.
uint64_t Combine(uint64_t hash, int32_t value) {
  // The value is sign-extended before it becomes unsigned, so -1 enters as 64 one bits. Zero
  // extension would change the token of a partition with an omitted input.
  const auto extended = static_cast<uint64_t>(static_cast<int64_t>(value));
  return hash ^ (extended + 0x9E3779B97F4A7800ULL + (hash << 10) + (hash >> 4));
}

// A null array leaves the hash as it was, just like an empty one, so the dims of a tensor can be
// passed in without a check.
uint64_t CombineAll(uint64_t hash, const TfLiteIntArray* values) {
  for (int i = 0; values != nullptr && i < values->size; ++i) hash = Combine(hash, values->data[i]);
  return hash;
}

absl::Status NoMatch(const char* chip_name) {
  return LoggedError(
      absl::StatusCode::kInvalidArgument,
      absl::StrFormat("Unable to locate an executable that matches the target chip %s.",
                      chip_name));
}

}  // namespace

TarponDelegateKernelInternal::TarponDelegateKernelInternal(
    std::shared_ptr<CorvaxDevice> corvax_device,
    api2_stable::TimedWakeLockManager* timed_wakelock_manager, int32_t power_state,
    int32_t memory_power_state, uint8_t priority, GraphCompilerDelegateData* delegate_data,
    int32_t register_graph_param)
    : corvax_device_(std::move(corvax_device)),
      delegate_data_(delegate_data),
      timed_wakelock_manager_(timed_wakelock_manager),
      register_graph_param_(register_graph_param),
      power_state_(power_state),
      memory_power_state_(memory_power_state),
      priority_(priority) {
  // This tests the member because the parameter of the same meaning has already been moved from
  // and would be null here.
  CHECK(corvax_device_ != nullptr) << "corvax_device_ != nullptr";
}

absl::Status TarponDelegateKernelInternal::InitInternal(TfLiteContext* context,
                                                        const TfLiteDelegateParams* params) {
  // A null delegate_data_ selects the precompiled path. Either path must succeed before the wake
  // lock manager hears of it.
  VORA_RETURN_IF_ERROR(delegate_data_ == nullptr ? InitPrecompiled(context, *params)
                                                 : InitCompiled(context, *params));
  // Submission and completion are reported as a pair. A refused submission is returned to the
  // caller as an error, while a refused completion after an accepted submission aborts the
  // process.
  if (timed_wakelock_manager_ != nullptr) {
    const api2_stable::CorvaxRuntimeTable& runtime = api2_stable::CorvaxRuntime();
    VORA_RETURN_IF_ERROR(api2_stable::ConvertStatus(
        runtime.TarponApi2_TimedWakeLockManager_NotifySubmission(timed_wakelock_manager_->get())));
    const absl::Status completion = api2_stable::ConvertStatus(
        runtime.TarponApi2_TimedWakeLockManager_NotifyCompletion(timed_wakelock_manager_->get()));
    CHECK(completion.ok()) << "timed_wakelock_manager_->NotifyCompletion() is OK " << completion;
  }
  return absl::OkStatus();
}

absl::Status TarponDelegateKernelInternal::InitPrecompiled(TfLiteContext* context,
                                                           const TfLiteDelegateParams& params) {
  // A precompiled executable belongs to a single node, so a partition of two nodes is refused
  // before anything is looked up.
  if (params.nodes_to_replace->size != 1) {
    return util::UnimplementedError(
        absl::StrCat("Tarpon delegate currently does not support replacing more than one node. "
                     "Number of nodes to replace: ",
                     params.nodes_to_replace->size));
  }
  TfLiteNode* node = nullptr;
  TfLiteRegistration* registration = nullptr;
  if (context->GetNodeAndRegistration(context, params.nodes_to_replace->data[0], &node,
                                      &registration) != kTfLiteOk) {
    return util::InternalError("Failed to get TfLite node info.");
  }
  // GetExecutables returns a pointer into a list that the kernel keeps. The chosen entry is
  // copied, but its data field is still a pointer, so executable_data_ borrows bytes that this
  // class does not own.
  VORA_ASSIGN_OR_RETURN(const std::vector<ChipExecutable>* executables, GetExecutables(*node));
  VORA_ASSIGN_OR_RETURN(const ChipExecutable chosen, LoadExecutables(*executables));
  executable_data_ = chosen.data;
  executable_size_ = chosen.size;
  chip_ = chosen.chip;
  return absl::OkStatus();
}

absl::Status TarponDelegateKernelInternal::InitCompiled(TfLiteContext* context,
                                                        const TfLiteDelegateParams& params) {
  const absl::Time start = absl::Now();
  ::tarpon::corvax_service::CompilerServiceOptions& options =
      *delegate_data_->compiler_service_options_;
  // The readable token moves to the plaintext field, and the hash takes its place as a decimal
  // string. The local copy is taken first, because the hash is computed from the original token.
  // An empty token skips the whole step, and no cache token is set.
  if (!options.model_token().empty()) {
    const std::string token = options.model_token();
    options.set_plaintext_model_token(token);
    options.set_model_token(
        absl::StrCat(GetCacheTokenFromTfLiteDelegateParams(token, *context, params)));
  }
  auto* own = static_cast<::tflite::Subgraph*>(context->impl_);
  // The partition's own subgraph goes first, followed by those that the converter filter lists as
  // callees; CompileGraph receives them in this order.
  std::vector<::tflite::Subgraph*> subgraphs = {own};
  for (TfLiteContext* callee : delegate_data_->converter_op_filter_->callee_contexts()) {
    auto* subgraph = static_cast<::tflite::Subgraph*>(callee->impl_);
    VLOG(10) << "Callee subgraph: " << subgraph->GetName();
    subgraphs.push_back(subgraph);
  }
  VORA_ASSIGN_OR_RETURN(delegate_op_data_, CompileGraph(subgraphs, params, delegate_data_));
  LOG(INFO) << absl::StrFormat(
      "%s successfully compiled. Total time: %lu ms", delegate_data_->model_token_,
      static_cast<unsigned long>(absl::ToInt64Milliseconds(absl::Now() - start)));
  // Both values describe memory held by delegate_op_data_, so that member has to stay in place as
  // long as the executable is in use. chip_ keeps its initial kAnyChip on this path.
  executable_data_ = delegate_op_data_->data();
  executable_size_ = delegate_op_data_->size();
  return absl::OkStatus();
}

namespace {

constexpr char kVariableOutputSuffix[] = "_variable_output";

// Copies the runtime's string and then hands the original back to the runtime to free, so the
// caller holds nothing that needs releasing. A null name becomes an empty string.
absl::StatusOr<std::string> TensorName(const TarponApi2_TensorInfo* info) {
  char* name = nullptr;
  VORA_RETURN_IF_ERROR(api2_stable::ConvertStatus(
      api2_stable::CorvaxRuntime().TarponApi2_TensorInfo_Name(info, &name)));
  std::string copy = name != nullptr ? name : "";
  api2_stable::CorvaxRuntime().TarponApi2_TensorInfo_FreeName(name);
  return copy;
}

absl::StatusOr<const TarponApi2_TensorInfo*> TensorInfo(const TarponApi2_Graph* graph, int index,
                                                        bool input) {
  const api2_stable::CorvaxRuntimeTable& runtime = api2_stable::CorvaxRuntime();
  const TarponApi2_TensorInfo* info = input
                                          ? runtime.TarponApi2_Graph_GetInputTensor(graph, index)
                                          : runtime.TarponApi2_Graph_GetOutputTensor(graph, index);
  if (info == nullptr) {
    return util::InternalError(
        absl::StrCat("The graph has no ", input ? "input " : "output ", index));
  }
  return info;
}

// The node's tensor at `position` of `list`, refused when the graph asks for more than the node
// has.
absl::StatusOr<int> Positional(const TfLiteIntArray* list, int position, const char* kind) {
  if (position >= list->size) {
    return LoggedError(
        absl::StatusCode::kInvalidArgument,
        absl::StrFormat("The graph has more %s than the delegated node (%d).", kind, list->size));
  }
  return list->data[position];
}

}  // namespace

absl::Status TarponDelegateKernelInternal::PrepareBindings(TfLiteContext* context,
                                                           const TfLiteNode& node) {
  const api2_stable::CorvaxRuntimeTable& runtime = api2_stable::CorvaxRuntime();
  // The handle doubles as the mark that registration is done. A later prepare, for instance after
  // an input was resized, keeps the graph and redoes just the bindings.
  if (graph_.handle == nullptr) {
    VORA_ASSIGN_OR_RETURN(graph_,
                          RegisterGraph(*corvax_device_->virtual_device(), register_graph_param_,
                                        executable_data_, executable_size_));
  }
  input_tensors_.clear();
  output_tensors_.clear();

  // Maps tensor names to interpreter indices. Unnamed tensors are left out, since several of them
  // may coexist, while a repeated name is an error because a lookup by it would be ambiguous.
  absl::flat_hash_map<std::string, int> by_name;
  for (size_t i = 0; i < context->tensors_size; ++i) {
    const char* name = context->tensors[i].name;
    if (name == nullptr || name[0] == '\0') continue;
    if (!by_name.emplace(name, static_cast<int>(i)).second) {
      return LoggedError(
          absl::StatusCode::kInvalidArgument,
          absl::StrFormat("Duplicated tensor name: %s at tensor index: %d", name, i));
    }
  }

  const int inputs = runtime.TarponApi2_Graph_NumInputTensors(graph_.handle);
  input_tensors_.reserve(inputs);
  bool dynamic = false;
  // Advances on a failed name lookup, not on each graph input, so it counts the node inputs handed
  // out by position so far.
  int positional = 0;
  for (int i = 0; i < inputs; ++i) {
    VORA_ASSIGN_OR_RETURN(const TarponApi2_TensorInfo* info, TensorInfo(graph_.handle, i, true));
    VORA_ASSIGN_OR_RETURN(const std::string name, TensorName(info));
    auto found = by_name.find(name);
    if (found == by_name.end()) {
      VORA_ASSIGN_OR_RETURN(const int tensor, Positional(node.inputs, positional++, "inputs"));
      // The fallback binding is remembered under the graph's name for the input. An output called
      // by that name plus the variable suffix can then find the same tensor in the loop below.
      found = by_name.emplace(name, tensor).first;
    }
    input_tensors_.push_back(found->second);
    // The flag is gathered over the inputs without leaving the loop, as the remaining ones still
    // need their bindings.
    dynamic |= runtime.TarponApi2_TensorInfo_IsDynamic(info);
  }

  const int outputs = runtime.TarponApi2_Graph_NumOutputTensors(graph_.handle);
  output_tensors_.reserve(outputs);
  positional = 0;
  for (int i = 0; i < outputs; ++i) {
    VORA_ASSIGN_OR_RETURN(const TarponApi2_TensorInfo* info, TensorInfo(graph_.handle, i, false));
    VORA_ASSIGN_OR_RETURN(std::string name, TensorName(info));
    // A variable output is matched by its shortened name and has no positional fallback. The other
    // outputs take the node's next output in order, without a lookup of their name, and variable
    // outputs do not advance that count.
    if (absl::EndsWith(name, kVariableOutputSuffix)) {
      // sizeof counts the terminating null, hence the minus one: 17 - 1 = 16 characters go, and
      // "state_variable_output" with its 21 characters becomes "state".
      name.resize(name.size() - (sizeof(kVariableOutputSuffix) - 1));
      VLOG(2) << "Found an output buffer for tf variable: " << name;
      const auto found = by_name.find(name);
      if (found == by_name.end()) {
        return LoggedError(
            absl::StatusCode::kInvalidArgument,
            absl::StrCat("Could not find matching output tensor from TfLite: ", name));
      }
      output_tensors_.push_back(found->second);
    } else {
      VORA_ASSIGN_OR_RETURN(const int tensor, Positional(node.outputs, positional++, "outputs"));
      output_tensors_.push_back(tensor);
    }
  }
  // With static inputs the output shapes are already settled, so no request is created.
  if (!dynamic) return absl::OkStatus();

  // This request serves to learn shapes: it receives the dynamic inputs, is asked for its output
  // shapes, and is released when the function returns.
  TarponApi2_Request* handle = nullptr;
  VORA_RETURN_IF_ERROR(
      api2_stable::ConvertStatus(runtime.TarponApi2_VirtualDevice_CreateInferenceRequest(
          corvax_device_->virtual_device()->get(), graph_.handle, &handle)));
  const auto request = std::make_shared<api2_stable::InferenceRequest>(handle);
  VORA_ASSIGN_OR_RETURN(const std::vector<std::shared_ptr<api2_stable::Buffer>> buffers,
                        GetDynamicInputBuffers());
  // The loop below indexes the buffers by graph input, so the subclass has to return an entry for
  // static inputs too, even though those may be null.
  CHECK(buffers.size() == static_cast<size_t>(inputs))
      << "input_buffers.size() == graph_.NumInputTensors()";
  for (int i = 0; i < inputs; ++i) {
    VORA_ASSIGN_OR_RETURN(const TarponApi2_TensorInfo* info, TensorInfo(graph_.handle, i, true));
    if (!runtime.TarponApi2_TensorInfo_IsDynamic(info)) continue;
    CHECK(buffers[i] != nullptr) << "input_buffers[i] != nullptr";
    // These are the interpreter's current dims, including a resize made since the model was
    // loaded, and they are what the device derives the output shapes from.
    const TfLiteIntArray* dims = context->tensors[input_tensors_[i]].dims;
    VORA_RETURN_IF_ERROR(api2_stable::ConvertStatus(runtime.TarponApi2_InferenceRequest_AddInput2(
        request->get(), i, dims->data, dims->size, buffers[i]->get())));
  }
  // Shapes from an earlier prepare are dropped so that the resize works from this request's
  // answers.
  resolved_output_shapes_.clear();
  for (int i = 0; i < outputs; ++i) {
    VORA_ASSIGN_OR_RETURN(std::vector<int> shape, GetOutputShape(*request, i));
    VORA_ASSIGN_OR_RETURN(const int tensor, Positional(node.outputs, i, "outputs"));
    resolved_output_shapes_[tensor] = std::move(shape);
  }
  return ResizeOutputTensors(context);
}

absl::StatusOr<std::vector<int>> TarponDelegateKernelInternal::GetOutputShape(
    const api2_stable::InferenceRequest& request, int output) const {
  int32_t* dims = nullptr;
  int32_t count = 0;
  VORA_RETURN_IF_ERROR(api2_stable::ConvertStatus(
      api2_stable::CorvaxRuntime().TarponApi2_InferenceRequest_GetOutputShapeMutable(
          request.get(), output, &dims, &count)));
  // The dims array comes from the runtime and has to be copied before the call below frees it.
  std::vector<int> shape(dims, dims + count);
  api2_stable::CorvaxRuntime().TarponApi2_InferenceRequest_FreeOutputShape(dims);
  return shape;
}

absl::Status TarponDelegateKernelInternal::ResizeOutputTensors(TfLiteContext* context) {
  for (const auto& [index, shape] : resolved_output_shapes_) {
    TfLiteTensor& tensor = context->tensors[index];
    // The rank has to match because the copy below writes shape.size() values into an array sized
    // for the old rank. {1, 4, 4, 3} can become {3, 4, 4, 3}, but not a shape of three dimensions.
    if (static_cast<int>(shape.size()) != tensor.dims->size) {
      return LoggedError(
          absl::StatusCode::kInvalidArgument,
          absl::StrFormat(
              "Number of dimensions between original tflite model (%d) vs new shape (%d) "
              "don't match.",
              tensor.dims->size, static_cast<int>(shape.size())));
    }
    // ResizeTensor takes ownership of the array it is given, so it gets a fresh copy and not the
    // one that the tensor still holds.
    TfLiteIntArray* dims = TfLiteIntArrayCopy(tensor.dims);
    std::copy(shape.begin(), shape.end(), dims->data);
    if (const TfLiteStatus status = context->ResizeTensor(context, &tensor, dims);
        status != kTfLiteOk) {
      return LoggedError(absl::StatusCode::kInternal,
                         absl::StrFormat("Failed to resize tensor. TfLite status: %d", status));
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<ChipExecutable> ChooseExecutable(const std::vector<ChipExecutable>& executables,
                                                int device_chip) {
  if (executables.empty()) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "No executables found in the custom op tflite file.");
  }
  const ChipExecutable* chosen = nullptr;
  // A lone executable is taken without comparing its chip, so one built for chip 7 is also chosen
  // for chip 4.
  if (executables.size() == 1) {
    chosen = &executables[0];
  } else if (device_chip == kAnyChip) {
    LOG(WARNING) << "Could not find the chip revision on device. Use the default executable.";
    chosen = &executables[0];
  } else {
    for (const ChipExecutable& executable : executables) {
      if (executable.chip == device_chip) {
        chosen = &executable;
        break;
      }
    }
  }
  // An entry without data counts as no match, even when its chip fits. For a single entry the
  // message says "unknown", as the device's chip played no part in the choice.
  if (chosen == nullptr || chosen->data == nullptr) {
    return NoMatch(executables.size() == 1 ? "unknown" : GetChipName(device_chip));
  }
  return *chosen;
}

absl::StatusOr<ChipExecutable> LoadExecutables(const std::vector<ChipExecutable>& executables) {
  // With fewer than two entries the chip is not consulted, so a failing chip detection cannot
  // block a model that carries one executable. An empty list gets its error from ChooseExecutable.
  if (executables.size() < 2) return ChooseExecutable(executables, kAnyChip);
  VORA_ASSIGN_OR_RETURN(const int chip, DetectChip());
  return ChooseExecutable(executables, chip);
}

uint64_t GetCacheTokenFromTfLiteDelegateParams(const std::string& model_token,
                                               const TfLiteContext& context,
                                               const TfLiteDelegateParams& params) {
  uint64_t hash = util::Fingerprint64(model_token);
  // The order of these folds is part of the token: nodes, input indices, the dims of each present
  // input, then outputs. Reordering them would change the token of existing partitions.
  hash = CombineAll(hash, params.nodes_to_replace);
  hash = CombineAll(hash, params.input_tensors);
  for (int i = 0; i < params.input_tensors->size; ++i) {
    const int tensor = params.input_tensors->data[i];
    // An omitted optional input has index -1 and no tensor behind it, so reading its dims would
    // index before the array. Its -1 has already been folded in with the indices.
    if (tensor != kTfLiteOptionalTensor) hash = CombineAll(hash, context.tensors[tensor].dims);
  }
  return CombineAll(hash, params.output_tensors);
}

}  // namespace platforms::tarpon::tflite
