#include "platforms/tarpon/tflite/tarpon_delegate_kernel.h"

#include <cstring>
#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/memory_options.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/common/logged_status.h"
#include "platforms/tarpon/tflite/custom_op_2.h"
#include "platforms/tarpon/tflite/tarpon_delegate_utils.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
namespace {

using api2_stable::ConvertStatus;
using api2_stable::CorvaxRuntime;

constexpr uint8_t kDefaultPriority = 255;

const TarponApi2_TensorInfo* InputInfo(const TarponApi2_Graph* graph, int index) {
  return CorvaxRuntime().TarponApi2_Graph_GetInputTensor(graph, index);
}

const TarponApi2_TensorInfo* OutputInfo(const TarponApi2_Graph* graph, int index) {
  return CorvaxRuntime().TarponApi2_Graph_GetOutputTensor(graph, index);
}

// The first kind of host memory that is not replicated.
absl::StatusOr<api2_stable::MemoryOptions> FindHostMemoryOptions(
    const std::vector<api2_stable::MemoryOptions>& options) {
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  for (const api2_stable::MemoryOptions& option : options) {
    if (!runtime.TarponApi2_MemoryOptions_IsReplicated(option.get()) &&
        runtime.TarponApi2_MemoryOptions_GetLocation(option.get()) ==
            kTarponApi2_MemoryLocationHost) {
      return api2_stable::MemoryOptions(runtime.TarponApi2_MemoryOptions_Dup(option.get()));
    }
  }
  return LoggedError(absl::StatusCode::kNotFound, "Could not find any memory options on host");
}

}  // namespace

TarponDelegateKernel::TarponDelegateKernel(
    uint32_t custom_op_version, std::shared_ptr<CorvaxDevice> corvax_device,
    api2_stable::TimedWakeLockManager* timed_wakelock_manager, int32_t power_state,
    int32_t memory_power_state, int32_t model_ops_num, uint8_t priority,
    GraphCompilerDelegateData* delegate_data, int32_t register_graph_param)
    : TarponDelegateKernelInternal(std::move(corvax_device), timed_wakelock_manager, power_state,
                                   memory_power_state, priority, delegate_data,
                                   register_graph_param),
      custom_op_version_(custom_op_version),
      model_ops_num_(model_ops_num) {
  CHECK(model_ops_num_ >= 1) << "model_ops_num_ >= 1";
}

TarponDelegateKernel::~TarponDelegateKernel() {
  if (graph_.handle == nullptr) return;
  CheckVirtualDeviceError(*corvax_device_->virtual_device(),
                          ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_UnregisterGraph(
                              corvax_device_->virtual_device()->get(), graph_.handle)));
}

TfLiteStatus TarponDelegateKernel::Init(TfLiteContext* context,
                                        const TfLiteDelegateParams* params) {
  return ToTfLiteStatus(InitInternal(context, params), context);
}

TfLiteStatus TarponDelegateKernel::Prepare(TfLiteContext* context, TfLiteNode* node) {
  return ToTfLiteStatus(PrepareInternal(context, node), context);
}

TfLiteStatus TarponDelegateKernel::Invoke(TfLiteContext* context) {
  return ToTfLiteStatus(InvokeInternal(), context);
}

absl::StatusOr<const std::vector<ChipExecutable>*> TarponDelegateKernel::GetExecutables(
    const TfLiteNode& node) {
  const auto* data = static_cast<const uint8_t*>(node.custom_initial_data);
  const auto size = static_cast<size_t>(node.custom_initial_data_size);
  if (custom_op_version_ == 1) {
    custom_op_data_ = CustomOpData::Deserialize(data, size);
    if (custom_op_data_ == nullptr)
      return util::InternalError("Failed to deserialize Tarpon custom op data.");
    return &custom_op_data_->executables;
  }
  if (custom_op_version_ == 2) {
    VORA_ASSIGN_OR_RETURN(custom_op_executables_, ReadCustomOp2Executables(data, size));
    if (custom_op_executables_ != nullptr) return custom_op_executables_.get();
  }
  return LoggedError(absl::StatusCode::kInvalidArgument,
                     "Failed to retrieve executables from custom op.");
}

absl::StatusOr<TensorBuffer> TarponDelegateKernel::GetBuffer(int tensor,
                                                             const TarponApi2_TensorInfo* info) {
  const TfLiteBufferHandle handle = context_->tensors[tensor].buffer_handle;
  if (handle != kTfLiteNullBufferHandle) {
    VORA_ASSIGN_OR_RETURN(std::shared_ptr<api2_stable::Buffer> imported,
                          corvax_device_->LookupBuffer(handle));
    return TensorBuffer{false, std::move(imported)};
  }
  if (const auto found = allocated_buffers_.find(tensor); found != allocated_buffers_.end())
    return found->second;
  VORA_ASSIGN_OR_RETURN(TensorBuffer allocated, AllocateBuffer(tensor, info));
  allocated_buffers_[tensor] = allocated;
  return allocated;
}

absl::StatusOr<TensorBuffer> TarponDelegateKernel::AllocateBuffer(
    int tensor, const TarponApi2_TensorInfo* info) {
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  const size_t bytes = context_->tensors[tensor].bytes;
  const size_t required = runtime.TarponApi2_TensorInfo_SizeBytes(info);
  if (!runtime.TarponApi2_TensorInfo_IsDynamic(info) && bytes < required) {
    return LoggedError(
        absl::StatusCode::kInvalidArgument,
        absl::StrFormat("Tensor size %lu bytes was smaller than the graph required %lu bytes.",
                        bytes, required));
  }
  TarponApi2_BufferFactory* factory =
      runtime.TarponApi2_VirtualDevice_GetBufferFactory(corvax_device_->virtual_device()->get());
  VORA_ASSIGN_OR_RETURN(const std::vector<api2_stable::MemoryOptions> supported,
                        api2_stable::GetSupportedMemoryOptions(factory));
  VORA_ASSIGN_OR_RETURN(const api2_stable::MemoryOptions host, FindHostMemoryOptions(supported));
  TarponApi2_BufferOptions* options = nullptr;
  VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_AllocateBufferOptions(
      runtime.TarponApi2_TensorInfo_FirmwareAccessible(info), -1, &options)));
  TarponApi2_Buffer* buffer = nullptr;
  const absl::Status allocated = ConvertStatus(runtime.TarponApi2_BufferFactory_AllocateBuffer2(
      factory, host.get(), options, bytes, -1, &buffer));
  runtime.TarponApi2_BufferOptions_Free(options);
  VORA_RETURN_IF_ERROR(allocated);
  return TensorBuffer{true, std::make_shared<api2_stable::Buffer>(buffer)};
}

absl::Status TarponDelegateKernel::CopyInputToBuffer(const TensorBuffer& buffer,
                                                     const TfLiteTensor& tensor) {
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  if (buffer.allocated) {
    void* host = nullptr;
    VORA_RETURN_IF_ERROR(
        ConvertStatus(runtime.TarponApi2_Buffer_MapToHost(buffer.buffer->get(), &host)));
    std::memcpy(host, tensor.data.raw_const, tensor.bytes);
  }
  if (runtime.TarponApi2_Buffer_IsMappedToDevice(buffer.buffer->get())) {
    return ConvertStatus(runtime.TarponApi2_Buffer_FlushCache(buffer.buffer->get()));
  }
  return ConvertStatus(runtime.TarponApi2_Buffer_MapToDevice(buffer.buffer->get()));
}

absl::Status TarponDelegateKernel::PrepareOutputBuffer(const TensorBuffer& buffer) {
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  if (!runtime.TarponApi2_Buffer_IsMappedToDevice(buffer.buffer->get())) {
    return ConvertStatus(runtime.TarponApi2_Buffer_MapToDevice(buffer.buffer->get()));
  }
  if (buffer.allocated) return absl::OkStatus();
  return ConvertStatus(runtime.TarponApi2_Buffer_InvalidateCache(buffer.buffer->get()));
}

absl::Status TarponDelegateKernel::CopyOutputToTensor(const TensorBuffer& buffer,
                                                      TfLiteTensor& tensor) {
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  VORA_RETURN_IF_ERROR(
      ConvertStatus(runtime.TarponApi2_Buffer_InvalidateCache(buffer.buffer->get())));
  if (!buffer.allocated) return absl::OkStatus();
  void* host = nullptr;
  VORA_RETURN_IF_ERROR(
      ConvertStatus(runtime.TarponApi2_Buffer_MapToHost(buffer.buffer->get(), &host)));
  std::memcpy(tensor.data.raw, host, tensor.bytes);
  return absl::OkStatus();
}

absl::Status TarponDelegateKernel::PrepareInternal(TfLiteContext* context, TfLiteNode* node) {
  if (!allocated_buffers_.empty()) {
    VLOG(1) << "Going to free previously allocated buffers in new prepare.";
    allocated_buffers_.clear();
  }
  context_ = context;
  node_ = node;
  return PrepareBindings(context, *node);
}

absl::Status TarponDelegateKernel::InvokeInternal() {
  VORA_ASSIGN_OR_RETURN(std::unique_ptr<InvocationResources> resources, InvokeAsyncInternal());
  return CompleteInvocation(std::move(resources));
}

absl::StatusOr<std::unique_ptr<InvocationResources>> TarponDelegateKernel::InvokeAsyncInternal() {
  CHECK(context_ != nullptr) << "context_ != nullptr";
  CHECK(node_ != nullptr) << "node_ != nullptr";
  if (delegate_data_ != nullptr && !delegate_data_->model_token_.empty()) {
    VLOG(3) << "TarponDelegateKernel invoking " << delegate_data_->model_token_;
  } else {
    VLOG(3) << "TarponDelegateKernel invoking an unknown model.";
  }
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  TarponApi2_VirtualDevice* device = corvax_device_->virtual_device()->get();
  auto resources = std::make_unique<InvocationResources>();
  TarponApi2_Request* handle = nullptr;
  VORA_RETURN_IF_ERROR(ConvertStatus(
      runtime.TarponApi2_VirtualDevice_CreateInferenceRequest(device, graph_.handle, &handle)));
  resources->request = std::make_shared<api2_stable::InferenceRequest>(handle);
  TarponApi2_Request* request = resources->request->get();
  if (priority_ != kDefaultPriority) {
    VORA_RETURN_IF_ERROR(
        ConvertStatus(runtime.TarponApi2_InferenceRequest_SetPriority(request, priority_)));
  }
  for (size_t i = 0; i < input_tensors_.size(); ++i) {
    const TarponApi2_TensorInfo* info = InputInfo(graph_.handle, static_cast<int>(i));
    const TfLiteTensor& tensor = context_->tensors[input_tensors_[i]];
    VORA_ASSIGN_OR_RETURN(const TensorBuffer buffer, GetBuffer(input_tensors_[i], info));
    VORA_RETURN_IF_ERROR(CopyInputToBuffer(buffer, tensor));
    if (runtime.TarponApi2_TensorInfo_IsDynamic(info)) {
      VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_InferenceRequest_AddInput2(
          request, static_cast<int32_t>(i), tensor.dims->data, tensor.dims->size,
          buffer.buffer->get())));
    } else {
      VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_InferenceRequest_AddInput(
          request, static_cast<int32_t>(i), buffer.buffer->get())));
    }
  }
  for (size_t i = 0; i < output_tensors_.size(); ++i) {
    VORA_ASSIGN_OR_RETURN(TensorBuffer buffer,
                          GetBuffer(output_tensors_[i], OutputInfo(graph_.handle, i)));
    VORA_RETURN_IF_ERROR(PrepareOutputBuffer(buffer));
    VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_InferenceRequest_AddOutput(
        request, static_cast<int32_t>(i), buffer.buffer->get())));
    resources->output_buffers.push_back(std::move(buffer));
  }
  if (power_state_ != 0) {
    VORA_RETURN_IF_ERROR(
        ConvertStatus(runtime.TarponApi2_InferenceRequest_SetPowerState(request, power_state_)));
  }
  if (memory_power_state_ != 0) {
    VORA_RETURN_IF_ERROR(ConvertStatus(
        runtime.TarponApi2_InferenceRequest_SetMemoryPowerState(request, memory_power_state_)));
  }
  VORA_RETURN_IF_ERROR(ConvertStatus(runtime.TarponApi2_VirtualDevice_Submit(device, request)));
  if (timed_wakelock_manager_ != nullptr) {
    if (absl::Status notified =
            ConvertStatus(runtime.TarponApi2_TimedWakeLockManager_NotifySubmission(
                timed_wakelock_manager_->get()));
        !notified.ok()) {
      // The request runs already, on the buffers that the resources hold: let it finish before they
      // go.
      ConvertStatus(runtime.TarponApi2_Request_Wait(request)).IgnoreError();
      return util::AddSourceLocation(std::move(notified));
    }
  }
  return resources;
}

absl::Status TarponDelegateKernel::CompleteInvocation(
    std::unique_ptr<InvocationResources> resources) {
  CHECK(context_ != nullptr) << "context_ != nullptr";
  CHECK(node_ != nullptr) << "node_ != nullptr";
  const api2_stable::CorvaxRuntimeTable& runtime = CorvaxRuntime();
  const absl::Status waited =
      ConvertStatus(runtime.TarponApi2_Request_Wait(resources->request->get()));
  if (timed_wakelock_manager_ != nullptr) {
    const absl::Status completed = ConvertStatus(
        runtime.TarponApi2_TimedWakeLockManager_NotifyCompletion(timed_wakelock_manager_->get()));
    if (!waited.ok()) {
      CHECK(completed.ok()) << "cleanup_internal_func() is OK " << completed;
    } else {
      VORA_RETURN_IF_ERROR(completed);
    }
  }
  VORA_RETURN_IF_ERROR(waited);
  for (size_t i = 0; i < output_tensors_.size(); ++i) {
    VORA_RETURN_IF_ERROR(
        CopyOutputToTensor(resources->output_buffers[i], context_->tensors[output_tensors_[i]]));
  }
  return absl::OkStatus();
}

absl::StatusOr<std::vector<std::shared_ptr<api2_stable::Buffer>>>
TarponDelegateKernel::GetDynamicInputBuffers() {
  std::vector<std::shared_ptr<api2_stable::Buffer>> buffers(input_tensors_.size());
  for (size_t i = 0; i < input_tensors_.size(); ++i) {
    const TarponApi2_TensorInfo* info = InputInfo(graph_.handle, static_cast<int>(i));
    if (!CorvaxRuntime().TarponApi2_TensorInfo_IsDynamic(info)) continue;
    VORA_ASSIGN_OR_RETURN(const TensorBuffer buffer, GetBuffer(input_tensors_[i], info));
    buffers[i] = buffer.buffer;
  }
  return buffers;
}

}  // namespace platforms::tarpon::tflite
