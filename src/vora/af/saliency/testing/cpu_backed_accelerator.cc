/*
 * Supplies the lensform accelerator factory functions with a TFLite delegate that needs no device.
 * Applying the delegate to an interpreter calls TakeWholeGraph, which replaces the execution plan
 * with a kernel that owns a Network. On invoke the kernel finds its tensors by name, copies the
 * input into the Network, runs it and copies the result back out. Delegate and kernel meet in the
 * CpuBackedAccelerator singleton: imports add entries to its map, and Samples looks them up on
 * invoke, so a buffer must stay imported for as long as a tensor carrying its handle is run.
 */
#include "vora/af/saliency/testing/cpu_backed_accelerator.h"

#include <cstring>
#include <memory>
#include <string>

#include "absl/log/check.h"
#include "absl/strings/str_cat.h"
#include "base/embedded_file.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"
#include "util/status.h"

namespace vora::af::testing {
namespace {

// Must equal the tensor names in the outer graph, since InvokeNetwork looks them up there and
// fails the invocation when one is missing.
constexpr char kInputName[] = "serving_default_input_1:0";
constexpr char kOutputName[] = "StatefulPartitionedCall:0";

// The embedded network in a plain interpreter.
class Network {
 public:
  Network() {
    const EmbeddedFile* file = EmbeddedModelFileToc();
    model_ = tflite::FlatBufferModel::BuildFromBuffer(file->data, file->size);
    // This resolver keeps TFLite from applying its default CPU delegate, so the inner graph runs
    // on the builtin kernels.
    tflite::ops::builtin::BuiltinOpResolverWithoutDefaultDelegates resolver;
    tflite::InterpreterBuilder(*model_, resolver)(&interpreter_);
    CHECK(interpreter_ != nullptr && interpreter_->AllocateTensors() == kTfLiteOk);
  }
  TfLiteTensor* input() { return interpreter_->input_tensor(0); }
  const TfLiteTensor* output() { return interpreter_->output_tensor(0); }
  bool Invoke() { return interpreter_->Invoke() == kTfLiteOk; }

 private:
  // Declared before the interpreter, which points into the model: members are destroyed in reverse
  // order, so the interpreter goes first.
  std::unique_ptr<tflite::FlatBufferModel> model_;
  std::unique_ptr<tflite::Interpreter> interpreter_;
};

// Where a tensor's samples are: the imported memory of its handle, else its own.
void* Samples(const TfLiteTensor& tensor) {
  const auto& imports = CpuBackedAccelerator::Get().imports;
  const auto it = imports.find(tensor.buffer_handle);
  // Handles given out start at 1, so a tensor with the null handle (-1) misses the map and falls
  // back to its own data. The cast is needed because imports are stored as const, yet the output
  // is written through the same lookup.
  return it == imports.end() ? tensor.data.raw : const_cast<void*>(it->second.host_address);
}

const TfLiteTensor* Named(TfLiteContext* context, const TfLiteIntArray* tensors, const char* name) {
  for (int i = 0; i < tensors->size; ++i) {
    const TfLiteTensor& tensor = context->tensors[tensors->data[i]];
    if (tensor.name != nullptr && std::strcmp(tensor.name, name) == 0) return &tensor;
  }
  return nullptr;
}

TfLiteStatus InvokeNetwork(TfLiteContext* context, TfLiteNode* node) {
  CpuBackedAccelerator& accelerator = CpuBackedAccelerator::Get();
  // An injected failure returns before touching a buffer or the invocation count. With
  // failures_to_inject at 2, two calls fail, and a third that succeeds leaves invocations at 1.
  if (accelerator.failures_to_inject > 0) {
    --accelerator.failures_to_inject;
    return kTfLiteError;
  }
  Network* network = static_cast<Network*>(node->user_data);
  const TfLiteTensor* input = Named(context, node->inputs, kInputName);
  const TfLiteTensor* output = Named(context, node->outputs, kOutputName);
  if (input == nullptr || output == nullptr) return kTfLiteError;
  // The length comes from the inner network's tensor, so the memory behind the outer tensor must
  // hold at least that many bytes; the same goes for the output below.
  std::memcpy(network->input()->data.raw, Samples(*input), network->input()->bytes);
  if (!network->Invoke()) return kTfLiteError;
  std::memcpy(Samples(*output), network->output()->data.raw, network->output()->bytes);
  ++accelerator.invocations;
  return kTfLiteOk;
}

TfLiteRegistration NetworkKernel() {
  TfLiteRegistration kernel = {};
  // TFLite stores the returned pointer as the node's user_data, which InvokeNetwork casts back,
  // and hands it to free in the end.
  kernel.init = [](TfLiteContext*, const char*, size_t) -> void* { return new Network; };
  kernel.free = [](TfLiteContext*, void* network) { delete static_cast<Network*>(network); };
  // Nothing is left to prepare, as the Network constructor has already allocated its tensors.
  kernel.prepare = [](TfLiteContext*, TfLiteNode*) { return kTfLiteOk; };
  kernel.invoke = InvokeNetwork;
  kernel.custom_name = "CpuBackedAccelerator";
  kernel.version = 1;
  return kernel;
}

// Takes every node of the graph.
TfLiteStatus TakeWholeGraph(TfLiteContext* context, TfLiteDelegate* delegate) {
  TfLiteIntArray* plan = nullptr;
  if (context->GetExecutionPlan(context, &plan) != kTfLiteOk) return kTfLiteError;
  static const TfLiteRegistration kernel = NetworkKernel();
  // Passing the complete plan as the nodes to replace leaves a single partition, hence one kernel
  // and one Network.
  return context->ReplaceNodeSubsetsWithDelegateKernels(context, kernel, plan, delegate);
}

class Options : public lensform::AcceleratorOptions {};

class Delegate : public lensform::AcceleratorDelegate {
 public:
  Delegate() {
    delegate_.Prepare = TakeWholeGraph;
    // Resets the tensor's handle and leaves the import in the map; FreeImportedBufferHandle is
    // what removes it.
    delegate_.FreeBufferHandle = [](TfLiteContext*, TfLiteDelegate*, TfLiteBufferHandle* handle) {
      *handle = kTfLiteNullBufferHandle;
    };
  }
  // Points into this object, so the Delegate must outlive the interpreter it is applied to.
  TfLiteDelegate* tflite_delegate() override { return &delegate_; }
  absl::StatusOr<int32_t> ImportBufferByHostAddress(const void* host_address,
                                                    size_t size) override {
    // Numbers rise from 1 and are not reused within a delegate. A second delegate would start at 1
    // again and overwrite entries in the shared map.
    CpuBackedAccelerator::Get().imports[next_handle_] = {host_address, size};
    return next_handle_++;
  }
  absl::Status FreeImportedBufferHandle(int32_t handle) override {
    auto& imports = CpuBackedAccelerator::Get().imports;
    const auto it = imports.find(handle);
    if (it != imports.end()) {
      // A device lets go of memory by flushing it; the read shows memory freed too early to the
      // address sanitizer.
      static_cast<void>(*static_cast<const volatile uint8_t*>(it->second.host_address));
    }
    // Erasing nothing means the handle was never imported or is already freed, so a double free is
    // reported as an error.
    if (imports.erase(handle) == 0) {
      return util::InvalidArgumentError(absl::StrCat("Could not find the buffer handle ", handle));
    }
    return absl::OkStatus();
  }

 private:
  TfLiteDelegate delegate_ = TfLiteDelegateCreate();
  int32_t next_handle_ = 1;
};

}  // namespace

CpuBackedAccelerator& CpuBackedAccelerator::Get() {
  // Never destroyed, so counters and imports carry over from one test to the next within a
  // process.
  static auto* const accelerator = new CpuBackedAccelerator;
  return *accelerator;
}

}  // namespace vora::af::testing

namespace lensform {

absl::StatusOr<std::unique_ptr<AcceleratorOptions>> DefaultAcceleratorOptions(
    const AcceleratorOverrides&) {
  return std::make_unique<vora::af::testing::Options>();
}

absl::StatusOr<std::unique_ptr<AcceleratorDelegate>> CreateAcceleratorDelegate(
    const AcceleratorOptions&) {
  return std::make_unique<vora::af::testing::Delegate>();
}

const TfLiteRegistration* AcceleratorCustomOpRegistration() { return nullptr; }

absl::StatusOr<absl::Span<const uint8_t>> MapAcceleratorModelFile(const std::string&) {
  return util::UnimplementedError("No model files here.");
}

}  // namespace lensform
