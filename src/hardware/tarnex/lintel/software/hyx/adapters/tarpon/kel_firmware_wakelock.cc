/*
 * Carries out the acquire and release of the firmware wakelock as blocking runtime requests. Both
 * operations share one path and differ only in the runtime entry that creates the request. That
 * path creates the request, submits it to the virtual device and waits for it, returning the first
 * error it meets.
 */
#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/kel_firmware_wakelock.h"

#include <utility>

#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "util/status_macros.h"

namespace hardware::tarnex::hyx::adapters {
namespace {

using platforms::tarpon::api2_stable::ConvertStatus;
using platforms::tarpon::api2_stable::CorvaxRuntime;
using platforms::tarpon::api2_stable::Request;
using platforms::tarpon::api2_stable::VirtualDevice;
using platforms::tarpon::api2_stable::WakeLock;

using CreateWakeLockRequest = TarponApi2_Status (*)(TarponApi2_VirtualDevice*, TarponApi2_WakeLock*,
                                                    TarponApi2_Request**);

// Borrows the virtual device but shares ownership of the wakelock handle, so the handle stays
// valid for as long as this object may name it in a request.
class RuntimeKelFirmwareWakelock final : public KelFirmwareWakelock {
 public:
  RuntimeKelFirmwareWakelock(const VirtualDevice* virtual_device,
                             std::shared_ptr<WakeLock> wake_lock)
      : virtual_device_(virtual_device), wake_lock_(std::move(wake_lock)) {}

  absl::Status Acquire() override {
    return Carry(CorvaxRuntime().TarponApi2_VirtualDevice_CreateAcquireWakeLockRequest);
  }
  absl::Status Release() override {
    return Carry(CorvaxRuntime().TarponApi2_VirtualDevice_CreateReleaseWakeLockRequest);
  }

 private:
  // Creates the request, submits it and waits until the firmware has carried it out.
  absl::Status Carry(CreateWakeLockRequest create) {
    TarponApi2_Request* handle = nullptr;
    VORA_RETURN_IF_ERROR(ConvertStatus(create(virtual_device_->get(), wake_lock_->get(), &handle)));
    // Takes the handle over before the next step that can fail, so the early returns below do not
    // leak the request.
    const Request request(handle);
    VORA_RETURN_IF_ERROR(ConvertStatus(
        CorvaxRuntime().TarponApi2_VirtualDevice_Submit(virtual_device_->get(), request.get())));
    // Submitting only hands the request over; without this wait the caller could go on before the
    // firmware is awake.
    VORA_RETURN_IF_ERROR(ConvertStatus(CorvaxRuntime().TarponApi2_Request_Wait(request.get())));
    return absl::OkStatus();
  }

  const VirtualDevice* const virtual_device_;
  const std::shared_ptr<WakeLock> wake_lock_;
};

}  // namespace

std::unique_ptr<KelFirmwareWakelock> CreateRuntimeKelFirmwareWakelock(
    const VirtualDevice* virtual_device, std::shared_ptr<WakeLock> wake_lock) {
  return std::make_unique<RuntimeKelFirmwareWakelock>(virtual_device, std::move(wake_lock));
}

}  // namespace hardware::tarnex::hyx::adapters
