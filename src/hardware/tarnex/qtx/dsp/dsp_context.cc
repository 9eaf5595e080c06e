#include "hardware/tarnex/qtx/dsp/dsp_context.h"

#include "absl/log/log.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi_loader.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace hardware::tarnex::qtx {

using hyx::HyxCapi;

absl::StatusOr<std::unique_ptr<DspContext>> DspContext::CreateWithDefaults(
    uint32_t stack_size, uint32_t stack_location, uint8_t core_count, bool /*unused*/,
    bool shared_virtual_device) {
  DspContextOptions options;
  options.stack_size = stack_size;
  options.stack_location = stack_location;
  options.core_count = core_count;
  options.shared_virtual_device = shared_virtual_device;
  return Create(options);
}

absl::StatusOr<std::unique_ptr<DspContext>> DspContext::Create(const DspContextOptions& options) {
  std::unique_ptr<DspContext> context(new DspContext);
  VORA_RETURN_IF_ERROR(context->Init(options));
  return context;
}

absl::Status DspContext::Init(const DspContextOptions& options) {
  if (hyx::HyxCapi_Initialize() != 0) {
    LOG(ERROR) << "Failed to init hyx capi.";
    return util::UnavailableError("Failed to init hyx capi.");
  }
  loaded_ = true;
  VORA_ASSIGN_OR_RETURN(runtime_, CreateScopedHyxObject(HyxCapi().HyxCapi_CreateRuntime));
  VORA_ASSIGN_OR_RETURN(device_spec_, CreateScopedHyxObject(HyxCapi().HyxCapi_CreateDeviceSpec));

  HyxCapi_DeviceSpec* const spec = device_spec_.get();
  HyxCapi().HyxCapi_DeviceSpec_SetCoreCount(spec, options.core_count);
  HyxCapi().HyxCapi_DeviceSpec_SetStackSize(spec, options.stack_size);
  HyxCapi().HyxCapi_DeviceSpec_SetStackLocation(spec, options.stack_location);
  HyxCapi().HyxCapi_DeviceSpec_SetPrivateMemoryKBPerCore(spec, options.private_memory_kb_per_core);
  HyxCapi().HyxCapi_DeviceSpec_SetSharedMemoryKBPerCore(spec, options.shared_memory_kb_per_core);
  HyxCapi().HyxCapi_DeviceSpec_SetCacheableSharedMemoryKBAllCores(
      spec, options.cacheable_shared_memory_kb_all_cores);

  if (options.shared_virtual_device) {
    if (HyxCapi().HyxCapi_SetSharedVirtualDeviceSpec(runtime_.get(), spec) != 0) {
      return util::InternalError("Failed to set device spec to virtual device.");
    }
    VORA_ASSIGN_OR_RETURN(
        device_,
        CreateScopedHyxObject(HyxCapi().HyxCapi_CreateSharedVirtualDevice, runtime_.get()));
  } else {
    VORA_ASSIGN_OR_RETURN(
        device_, CreateScopedHyxObject(HyxCapi().HyxCapi_CreateDevice, runtime_.get(), spec));
  }
  return absl::OkStatus();
}

DspContext::~DspContext() {
  device_spec_.Reset(nullptr);
  device_.Reset(nullptr);
  runtime_.Reset(nullptr);
  if (loaded_ && hyx::HyxCapi_Release() != 0) LOG(ERROR) << "Failed to release hyx capi.";
}

uint32_t DspContext::core_count() const {
  return HyxCapi().HyxCapi_DeviceSpec_GetCoreCount(device_spec_.get());
}

}  // namespace hardware::tarnex::qtx
