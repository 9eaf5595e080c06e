#include "hardware/tarnex/qtx/dsp/dsp_runner.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi_loader.h"
#include "thread/thread_manager.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace hardware::tarnex::qtx {

using hyx::HyxCapi;

DSPRunner::DSPRunner(DspContext* context, const EmbeddedFile& kernel_library,
                     absl::string_view function_name, uint8_t core_count, int stack_size,
                     bool use_wakelock)
    : context_(context),
      function_name_(function_name),
      core_count_(core_count),
      use_wakelock_(use_wakelock),
      status_(util::UnavailableError("DSPRunner is not initialized.")) {
  status_ = Init(kernel_library, stack_size);
}

DSPRunner::~DSPRunner() = default;

absl::Status DSPRunner::Init(const EmbeddedFile& kernel_library, int stack_size) {
  const int available = context_->core_count() & 0xff;
  if (core_count_ > available) {
    return util::InternalError(
        absl::StrFormat("Core count is higher than expected: %d > %d", core_count_, available));
  }
  VORA_RETURN_IF_ERROR(OpenFunction(kernel_library));
  VORA_RETURN_IF_ERROR(PrepareExecutionSpec(stack_size));
  VORA_ASSIGN_OR_RETURN(wakelock_,
                        CreateScopedHyxObject(HyxCapi().HyxCapi_CreateWakelockDescriptor));
  HyxCapi().HyxCapi_Wakelock_SetDevicePowerState(wakelock_.get(), 1);
  return absl::OkStatus();
}

absl::Status DSPRunner::OpenFunction(const EmbeddedFile& kernel_library) {
  absl::StatusOr<ScopedHyxObject<HyxCapi_Library>> library = CreateScopedHyxObject(
      HyxCapi().HyxCapi_OpenNamedLibraryFromBuffer, context_->device(), kernel_library.data,
      static_cast<uint32_t>(kernel_library.size), kernel_library.name);
  if (!library.ok()) {
    return util::InternalError(absl::StrCat("Failed to open library: ", kernel_library.name));
  }
  library_ = *std::move(library);

  absl::StatusOr<ScopedHyxObject<HyxCapi_Function>> function =
      CreateScopedHyxObject(HyxCapi().HyxCapi_GetFunction, library_.get(), function_name_.c_str());
  if (!function.ok()) {
    return util::InternalError(absl::StrCat("Failed to get function: ", function_name_));
  }
  function_ = *std::move(function);
  return absl::OkStatus();
}

absl::Status DSPRunner::PrepareExecutionSpec(int stack_size) {
  absl::StatusOr<ScopedHyxObject<HyxCapi_ExecutionSpec>> spec =
      CreateScopedHyxObject(HyxCapi().HyxCapi_CreateExecutionSpec);
  if (!spec.ok()) return util::InternalError("Failed to create execution spec.");
  execution_spec_ = *std::move(spec);
  HyxCapi().HyxCapi_ExecutionSpec_SetCoreCount(execution_spec_.get(), core_count_);
  HyxCapi().HyxCapi_ExecutionSpec_SetCoreId(execution_spec_.get(), 0);
  if (stack_size >= 0) {
    HyxCapi().HyxCapi_ExecutionSpec_SetStackSize(execution_spec_.get(), stack_size);
  }
  return absl::OkStatus();
}

absl::Status DSPRunner::SetBuffers(const HyxBufferDescriptor* descriptors, int count) {
  buffer_pool_.Clear();
  buffers_.clear();
  for (int i = 0; i < count; ++i) {
    VORA_ASSIGN_OR_RETURN(HyxCapi_Buffer * buffer,
                          buffer_pool_.GetBuffer(context_->device(), descriptors[i]));
    buffers_.push_back(buffer);
  }
  return absl::OkStatus();
}

absl::Status DSPRunner::SetBuffer(int index, HyxCapi_Buffer* buffer) {
  if (index < 0 || index >= static_cast<int>(buffers_.size())) {
    return util::InternalError("The input index is out of range.");
  }
  buffers_[index] = buffer;
  return absl::OkStatus();
}

absl::Status DSPRunner::Run(int power_state) {
  VORA_ASSIGN_OR_RETURN(ScopedHyxObject<HyxCapi_Request> request,
                        CreateScopedHyxObject(HyxCapi().HyxCapi_CreateRequest));
  HyxCapi().HyxCapi_Request_SetFunction(request.get(), function_.get());
  for (HyxCapi_Buffer* buffer : buffers_) {
    HyxCapi().HyxCapi_Request_AppendBuffer(request.get(), buffer);
  }
  HyxCapi().HyxCapi_ExecutionSpec_SetDevicePowerState(execution_spec_.get(), power_state);

  HyxCapi_Device* const device = context_->device();
  if (use_wakelock_) {
    // The runtime refuses a wakelock that is held already, which would fail every later run.
    if (wakelock_held_) VORA_RETURN_IF_ERROR(ReleaseWakelock());
    if (const int result = HyxCapi().HyxCapi_AcquireWakelock(device, wakelock_.get());
        result != 0) {
      return util::InternalError(absl::StrFormat("HyxCapi_AcquireWakelock failed: %d.", result));
    }
    wakelock_held_ = true;
  }
  const int run = HyxCapi().HyxCapi_RunSync(device, execution_spec_.get(), request.get());
  // The wakelock goes back whatever the run gave; failing to give it back is the worse news.
  if (use_wakelock_) VORA_RETURN_IF_ERROR(ReleaseWakelock());
  if (run != 0) return util::InternalError(absl::StrFormat("Failed to run sync: %d.", run));
  return absl::OkStatus();
}

absl::Status DSPRunner::ReleaseWakelock() {
  if (const int result = HyxCapi().HyxCapi_ReleaseWakelock(context_->device(), wakelock_.get());
      result != 0) {
    return util::InternalError(absl::StrFormat("HyxCapi_ReleaseWakelock failed: %d.", result));
  }
  wakelock_held_ = false;
  return absl::OkStatus();
}

thread::Future<absl::Status> DSPRunner::RunAsync(int power_state) {
  thread::Promise<absl::Status> promise;
  thread::Future<absl::Status> future = promise.GetFuture();
  // The task holds the promise, and with it the shared state, until the run has finished.
  thread::DefaultThreadManagerQueue()->Schedule(
      [this, promise, power_state]() mutable { promise.Set(Run(power_state)); });
  return future;
}

absl::StatusOr<ScopedHyxObject<HyxCapi_Buffer>> ImportHostBuffer(HyxCapi_Device* device,
                                                                 void* address, uint32_t size) {
  VORA_ASSIGN_OR_RETURN(ScopedHyxObject<HyxCapi_Buffer> buffer,
                        ImportHyxBuffer(device, {address, size, 3, true}));
  if (const int result = HyxCapi().HyxCapi_Buffer_Flush(buffer.get()); result != 0) {
    return util::InternalError(absl::StrFormat("HyxCapi_Buffer_Flush failed: %d", result));
  }
  return buffer;
}

}  // namespace hardware::tarnex::qtx
