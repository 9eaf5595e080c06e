#include "hardware/tarnex/qtx/dsp/dsp_kel_interop_runner.h"

#include "absl/log/log.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace hardware::tarnex::qtx {
namespace {

using hyx::adapters::PackedCommandAddress;

void WriteAddress(const PackedCommandAddress& address, uint8_t* block) {
  for (int i = 0; i < 8; ++i)
    block[i] = static_cast<uint8_t>(address.device_virtual_address >> 8 * i);
  for (int i = 0; i < 4; ++i) block[8 + i] = static_cast<uint8_t>(address.size_bytes >> 8 * i);
}

}  // namespace

DSPKELInteropRunner::DSPKELInteropRunner(DspContext* context, const EmbeddedFile& kernel_library,
                                         absl::string_view function_name, const void* graph,
                                         size_t graph_size, uint8_t core_count, uint8_t priority,
                                         bool sync_before_run, bool sync_after_run)
    : DSPRunner(context, kernel_library, function_name, core_count, /*stack_size=*/-1,
                /*use_wakelock=*/true),
      sync_before_run_(sync_before_run),
      sync_after_run_(sync_after_run),
      kel_status_(util::UnavailableError("DSPKELInteropRunner is not initialized.")) {
  if (!DSPRunner::status().ok()) return;
  kel_status_ = ConnectAccelerator(graph, graph_size, priority);
  if (!kel_status_.ok()) LOG(ERROR) << "Failed to init the model.";
}

DSPKELInteropRunner::~DSPKELInteropRunner() = default;

// The order matters: the request is complete (priority, buffers) before its command is packed,
// once, and the release command names the wakelock that the acquire command makes.
absl::Status DSPKELInteropRunner::ConnectAccelerator(const void* graph, size_t graph_size,
                                                     uint8_t priority) {
  namespace api2 = platforms::tarpon::api2_stable;
  VORA_ASSIGN_OR_RETURN(adapter_, hyx::adapters::TarponAdapter::Connect(context()->device()));
  VORA_ASSIGN_OR_RETURN(graph_adapter_, adapter_->RegisterGraph(graph, graph_size));
  VORA_ASSIGN_OR_RETURN(request_adapter_, graph_adapter_->CreateRequest(6, std::nullopt));
  VORA_RETURN_IF_ERROR(
      api2::ConvertStatus(api2::CorvaxRuntime().TarponApi2_InferenceRequest_SetPriority(
          request_adapter_->GetInferenceRequest()->get(), priority)));
  VORA_ASSIGN_OR_RETURN(const PackedCommandAddress acquire,
                        request_adapter_->GetAcquireWakelockRequestBuffer());
  WriteAddress(acquire, wakelock_command_blocks_);
  VORA_ASSIGN_OR_RETURN(const PackedCommandAddress release,
                        request_adapter_->GetReleaseWakelockRequestBuffer());
  WriteAddress(release, wakelock_command_blocks_ + 12);
  VORA_RETURN_IF_ERROR(request_adapter_->PrepareBuffers(nullptr, nullptr));
  VORA_ASSIGN_OR_RETURN(const PackedCommandAddress inference,
                        request_adapter_->GetInferenceRequestBuffer());
  WriteAddress(inference, inference_command_block_);

  HyxCapi_Device* const device = context()->device();
  VORA_ASSIGN_OR_RETURN(inference_command_buffer_,
                        ImportHostBuffer(device, inference_command_block_, 64));
  VORA_ASSIGN_OR_RETURN(acquire_command_buffer_,
                        ImportHostBuffer(device, wakelock_command_blocks_, 12));
  VORA_ASSIGN_OR_RETURN(release_command_buffer_,
                        ImportHostBuffer(device, wakelock_command_blocks_ + 12, 12));
  return absl::OkStatus();
}

absl::Status DSPKELInteropRunner::status() const {
  const absl::Status dsp = DSPRunner::status();
  return dsp.ok() ? kel_status_ : dsp;
}

absl::Status DSPKELInteropRunner::Run(int power_state) {
  // A runner that was never set up has no accelerator to hold awake.
  VORA_RETURN_IF_ERROR(status());
  if (request_adapter_ != nullptr && sync_before_run_) {
    VORA_RETURN_IF_ERROR(request_adapter_->SyncBeforeRun());
  }
  const hyx::adapters::ScopedKelWakelock wakelock = adapter_->AcquireWakelock();
  VORA_RETURN_IF_ERROR(DSPRunner::Run(power_state));
  if (request_adapter_ != nullptr && sync_after_run_) {
    VORA_RETURN_IF_ERROR(request_adapter_->SyncAfterRun());
  }
  return absl::OkStatus();
}

}  // namespace hardware::tarnex::qtx
