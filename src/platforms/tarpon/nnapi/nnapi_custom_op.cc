/*
 * Runs one precompiled executable per node through NNAPI. Init reads the operator's options and
 * creates the state. Prepare builds the model on its first success, binds and checks the tensors,
 * then lays out one shared memory region for the inputs and one for the outputs. Invoke copies
 * tensors into the first region, executes, and copies results out of the second, relying on the
 * batch count, offsets and size checks that Prepare left in the state.
 */
#include "platforms/tarpon/nnapi/nnapi_custom_op.h"

#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/log/log.h"
#include "platforms/tarpon/nnapi/corvax_context.h"
#include "platforms/tarpon/nnapi/custom_op_user_data.h"
#include "platforms/tarpon/nnapi/nnapi_wrapper.h"
#include "platforms/tarpon/nnapi/oem_op.h"
#include "platforms/tarpon/shared_memory/shared_memory.h"
#include "platforms/tarpon/tflite/custom_op_data.h"
#include "util/status.h"

namespace platforms::tarpon::nnapi {
namespace {

// The node's user data points at this object but is also read as its base CustomOpUserData, so the
// base must stay at the object's start.
struct CustomOpUserDataNnapi : CustomOpUserData {
  bool executable_in_model_memory_ = false;
  std::unique_ptr<wrapper::Memory> model_memory_;
  // Not owned. It must point at the operator's bytes where the model holds them, since
  // UseModelMemory compares this address with the mapped file.
  const uint8_t* executable_data_ = nullptr;
  size_t executable_size_in_bytes_ = 0;
  // Means something only while `executable_in_model_memory_` is true.
  size_t executable_offset_in_bytes_ = 0;
  std::unique_ptr<SharedMemory> input_shared_memory_;
  std::unique_ptr<wrapper::Memory> input_memory_;
  // Byte offset of each input layer within the region; a layer's batches lie together behind its
  // offset.
  std::vector<int64_t> input_offsets_;
  std::unique_ptr<SharedMemory> output_shared_memory_;
  std::unique_ptr<wrapper::Memory> output_memory_;
  std::vector<int64_t> output_offsets_;
  std::unique_ptr<OemOp> oem_op_;
  // Keeps a repeated Prepare, as after a resize, from compiling again.
  bool model_built_ = false;

  // Reverse declaration order would destroy the members in this same sequence; the explicit resets
  // keep it if fields are moved.
  ~CustomOpUserDataNnapi() override {
    // NNAPI lets go of the regions' memories before the regions themselves.
    oem_op_.reset();
    output_memory_.reset();
    output_shared_memory_.reset();
    input_memory_.reset();
    input_shared_memory_.reset();
    model_memory_.reset();
  }
};

TfLiteStatus Fail(TfLiteContext* context, const char* message) {
  TF_LITE_KERNEL_LOG(context, "%s", message);
  return kTfLiteError;
}

// The log gets the status as StatusToString renders it, the interpreter's error reporter just the
// message.
TfLiteStatus Fail(TfLiteContext* context, const absl::Status& status) {
  LOG(ERROR) << util::StatusToString(status);
  return Fail(context, std::string(status.message()).c_str());
}

// Callers treat null as no accelerator context being installed.
CorvaxContextNnapiCustomOpInternal* AcceleratorContext(TfLiteContext* context) {
  return static_cast<CorvaxContextNnapiCustomOpInternal*>(
      context->GetExternalContext(context, kCorvaxExternalContext));
}

// The bytes that CopyOutput reads for `tensor`: a narrowed tensor holds one byte per element.
size_t SourceBytes(const TfLiteTensor& tensor, const api::OutputLayerInformation& layer) {
  const api::Layer& table = *layer.layer();
  // Has to name the same cases as CopyOutput, or CheckShares would measure something other than
  // what is read.
  const bool narrowed = tensor.type == kTfLiteUInt8 && table.dim_0() == 1 && table.dim_1() == 1 &&
                        (table.data_type() == 5 || table.data_type() == 1);
  // With an element size of 4, a narrowed tensor of 6 bytes is read from 24 layer bytes.
  return tensor.bytes * (narrowed ? layer.DataTypeSize() : 1);
}

// Hands NNAPI a window of the mapped model when the interpreter has the accelerator's context.
TfLiteStatus UseModelMemory(TfLiteContext* context, CustomOpUserDataNnapi& data) {
  CorvaxContextNnapiCustomOpInternal* accelerator = AcceleratorContext(context);
  const CorvaxContextNnapiCustomOp::MemoryRegion* region = nullptr;
  // Not an error: the flag stays false and BuildModel passes the executable by value. Once the
  // region exists, however, later failures stop the build.
  if (accelerator == nullptr || !accelerator->GetMemoryRegion(kMainModelRegion, &region)) {
    return kTfLiteOk;
  }
  const CorvaxContextNnapiCustomOpInternal::MappedAllocation* allocation = nullptr;
  if (!accelerator->GetAllocation(kMainModelRegion, &allocation)) {
    return Fail(context, "Failed to locate shared memory for model");
  }
  const auto start = reinterpret_cast<uintptr_t>(allocation->region.address);
  const auto executable = reinterpret_cast<uintptr_t>(data.executable_data_);
  // Subtracting instead of adding avoids overflow at the top of the address range. In a region of
  // 1000 bytes, an executable of 200 bytes at offset 900 is refused because just 100 bytes remain.
  if (executable < start || executable - start > allocation->region.size_in_bytes ||
      data.executable_size_in_bytes_ > allocation->region.size_in_bytes - (executable - start)) {
    return Fail(context, "The executable does not lie inside the mapped model.");
  }
  data.executable_offset_in_bytes_ = executable - start;
  // A retry after a failed build reuses the memory. It covers the whole mapping, and the
  // executable is found in it by its offset.
  if (data.model_memory_ == nullptr) {
    data.model_memory_ = std::make_unique<wrapper::Memory>(allocation->region.size_in_bytes,
                                                           PROT_READ, allocation->fd, 0);
  }
  // Dropping the invalid object makes a later attempt create a new one.
  if (!data.model_memory_->valid()) {
    data.model_memory_.reset();
    return Fail(context, "Failed to create NNAPI memory for executable");
  }
  data.executable_in_model_memory_ = true;
  return kTfLiteOk;
}

// `model_built_` is set last, so a failed build is tried again by the next Prepare.
TfLiteStatus BuildModel(TfLiteContext* context, CustomOpUserDataNnapi& data) {
  if (UseModelMemory(context, data) != kTfLiteOk) return kTfLiteError;
  const absl::Status built = data.executable_in_model_memory_
                                 ? data.oem_op_->BuildWithExecutableMemory(
                                       *data.model_memory_, data.executable_offset_in_bytes_)
                                 : data.oem_op_->BuildWithExecutableValue();
  if (!built.ok()) return Fail(context, built);
  // The table comes from `oem_op_`, and CustomOpPrepare aborts if it is still null, so the build
  // has to come first.
  data.executable_layers_info = data.oem_op_->layers();
  data.model_built_ = true;
  return kTfLiteOk;
}

// Each tensor must fit its layer's share of a region; they differ only when a layer's byte size
// disagrees with its extents.
TfLiteStatus CheckShares(TfLiteContext* context, TfLiteNode* node, CustomOpUserDataNnapi& data) {
  // Depends on the batch count from CustomOpPrepare. Invoke copies without bounds of its own, so
  // this is what keeps its copies inside the layers' shares.
  const driver::ExecutableLayersInfo& layers = *data.executable_layers_info;
  for (int i = 0; i < layers.NumInputLayers(); ++i) {
    // For 3 batches of a 576-byte layer the share is 1728 bytes.
    const size_t share = static_cast<size_t>(data.batches) * layers.InputLayerSizeBytes(i);
    if (GetInputTensor(context, node, i)->bytes > share) {
      return Fail(context, "An input tensor is larger than its layer.");
    }
  }
  // Variable output layers may outnumber the node's tensors; those past the end have nothing to
  // compare.
  for (int j = 0; j < layers.NumOutputLayers() && j < node->outputs->size; ++j) {
    const api::OutputLayerInformation& layer = *layers.OutputLayer(j);
    const size_t share = static_cast<size_t>(data.batches) * layer.SizeBytes();
    // Compares what CopyOutput will read, which for a narrowed tensor is more than its own size.
    if (SourceBytes(*GetOutputTensor(context, node, j), layer) > share) {
      return Fail(context, "An output tensor is larger than its layer.");
    }
  }
  return kTfLiteOk;
}

// Lays the layers out one after another, and makes the region and its NNAPI memory.
TfLiteStatus MakeRegion(TfLiteContext* context, const char* name, const std::vector<size_t>& sizes,
                        const char* memory_failure, std::vector<int64_t>& offsets,
                        std::unique_ptr<SharedMemory>& region,
                        std::unique_ptr<wrapper::Memory>& memory) {
  // Sizes {576, 576} give offsets {0, 576} and a total of 1152, with no padding between layers.
  offsets.clear();
  size_t total = 0;
  for (const size_t size : sizes) {
    offsets.push_back(static_cast<int64_t>(total));
    total += size;
  }
  // Releases the NNAPI memory before the region beneath it is replaced, the order the destructor
  // also follows.
  memory.reset();
  absl::StatusOr<std::unique_ptr<SharedMemory>> made = SharedMemory::Create(name, total);
  if (!made.ok()) return Fail(context, made.status());
  region = *std::move(made);
  // The memory is made from the region's descriptor, so `region` has to be kept as long as
  // `memory`.
  memory = std::make_unique<wrapper::Memory>(total, PROT_READ | PROT_WRITE, region->fd, 0);
  if (!memory->valid()) return Fail(context, memory_failure);
  return kTfLiteOk;
}

void* Init(TfLiteContext*, const char* buffer, size_t length) {
  const std::unique_ptr<tflite::CustomOpData> options =
      tflite::CustomOpData::Deserialize(reinterpret_cast<const uint8_t*>(buffer), length);
  // Init has no status to return, so unreadable options become null user data, which Prepare
  // reports.
  if (options == nullptr) return nullptr;
  auto* data = new CustomOpUserDataNnapi;
  // Just the first executable of the options is run.
  const tflite::ChipExecutable& executable = options->executables.front();
  data->executable_data_ = executable.data;
  data->executable_size_in_bytes_ = executable.size;
  // Nothing is compiled yet: that waits for Prepare, which can consult the external context and
  // report a failure.
  data->oem_op_ =
      std::make_unique<OemOp>(executable.data, executable.size, options->execution_preference);
  return data;
}

// May run again when inputs are resized: the compiled model stays, while the batch count, offsets
// and regions are made anew.
TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<CustomOpUserDataNnapi*>(node->user_data);
  // CustomOpPrepare tests for null as well, but the state is already used before that call.
  if (data == nullptr) return Fail(context, "Failed to prepare a custom op.");
  if (!data->model_built_ && BuildModel(context, *data) != kTfLiteOk) return kTfLiteError;
  if (CustomOpPrepare(context, node) != kTfLiteOk) return kTfLiteError;
  if (CheckShares(context, node, *data) != kTfLiteOk) return kTfLiteError;

  const driver::ExecutableLayersInfo& layers = *data->executable_layers_info;
  std::vector<size_t> input_sizes;
  input_sizes.reserve(layers.NumInputLayers());
  for (int i = 0; i < layers.NumInputLayers(); ++i) {
    input_sizes.push_back(static_cast<size_t>(data->batches) * layers.InputLayerSizeBytes(i));
  }
  std::vector<size_t> output_sizes;
  output_sizes.reserve(layers.NumOutputLayers());
  // Covers every output layer, including those without a tensor, because Execute is given an
  // offset for each.
  for (int j = 0; j < layers.NumOutputLayers(); ++j) {
    output_sizes.push_back(static_cast<size_t>(data->batches) * layers.OutputLayer(j)->SizeBytes());
  }
  if (MakeRegion(context, "NNAPI inputs", input_sizes, "Failed to create NNAPI memory for inputs",
                 data->input_offsets_, data->input_shared_memory_,
                 data->input_memory_) != kTfLiteOk) {
    return kTfLiteError;
  }
  return MakeRegion(context, "NNAPI outputs", output_sizes,
                    "Failed to create NNAPI memory for outputs", data->output_offsets_,
                    data->output_shared_memory_, data->output_memory_);
}

TfLiteStatus Invoke(TfLiteContext* context, TfLiteNode* node) {
  auto* data = static_cast<CustomOpUserDataNnapi*>(node->user_data);
  const driver::ExecutableLayersInfo& layers = *data->executable_layers_info;
  auto* inputs = static_cast<uint8_t*>(data->input_shared_memory_->address);
  for (int i = 0; i < layers.NumInputLayers(); ++i) {
    const TfLiteTensor* input = GetInputTensor(context, node, i);
    // The tensor may be smaller than its share but not larger, as CheckShares has established.
    std::memcpy(inputs + data->input_offsets_[i], input->data.raw, input->bytes);
  }
  const absl::Status status =
      data->oem_op_->Execute(data->batches, *data->input_memory_, data->input_offsets_,
                             *data->output_memory_, data->output_offsets_);
  // Results are copied on success alone, so a failed run leaves the output tensors as they were.
  if (status.ok()) {
    const auto* outputs = static_cast<const uint8_t*>(data->output_shared_memory_->address);
    for (int j = 0; j < layers.NumOutputLayers() && j < node->outputs->size; ++j) {
      TfLiteTensor* output = GetOutputTensor(context, node, j);
      // CopyOutput returns OK on each of its paths, so ignoring its status hides nothing.
      CopyOutput(output, 0, output->bytes, *layers.OutputLayer(j),
                 outputs + data->output_offsets_[j])
          .IgnoreError();
    }
  }
  // Success is stored too, which replaces the status of an earlier failed run.
  if (CorvaxContextNnapiCustomOpInternal* accelerator = AcceleratorContext(context)) {
    accelerator->set_status(status);
  }
  return status.ok() ? kTfLiteOk : Fail(context, status);
}

}  // namespace

// The static is filled once, on the first call, and later calls return the same pointer.
TfLiteRegistration* RegisterNnapiCustomOp() {
  static TfLiteRegistration registration = [] {
    TfLiteRegistration made{};
    made.init = Init;
    made.free = CustomOpFree;
    made.prepare = Prepare;
    made.invoke = Invoke;
    return made;
  }();
  return &registration;
}

}  // namespace platforms::tarpon::nnapi
