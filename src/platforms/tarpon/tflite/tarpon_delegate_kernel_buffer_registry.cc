#include "platforms/tarpon/tflite/tarpon_delegate_kernel_buffer_registry.h"

#include <utility>

#include "absl/log/check.h"
#include "absl/strings/str_format.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/common/logged_status.h"
#include "platforms/tarpon/tflite/ahwb_functions.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
namespace {

using api2_stable::ConvertStatus;
using api2_stable::CorvaxRuntime;

constexpr uint32_t kImportKind = 0;

}  // namespace

TarponDelegateKernelBufferRegistry::~TarponDelegateKernelBufferRegistry() {
  // The only owner is going: no one else can hold the lock.
  const absl::MutexLock lock(&mutex_);
  for (auto& [handle, slice] : slices_) {
    const absl::Status unmapped =
        ConvertStatus(CorvaxRuntime().TarponApi2_Buffer_UnmapFromDevice(slice->get()));
    CHECK(unmapped.ok()) << "it->second->UnmapFromDevice() is OK " << unmapped;
  }
  slices_.clear();
  for (const auto& [handle, entry] : hardware_buffers_) {
    const absl::Status freed =
        corvax_device_->FreeImportedBufferHandle(entry.internal_buffer_handle);
    CHECK(freed.ok()) << "corvax_device_->FreeImportedBufferHandle( "
                         "it->second.internal_buffer_handle) is OK "
                      << freed;
  }
  hardware_buffers_.clear();
}

absl::Status TarponDelegateKernelBufferRegistry::RegisterAHardwareBuffer(
    const AHardwareBuffer* buffer, TfLiteBufferHandle handle, TfLiteIoType io_type) {
  const absl::MutexLock lock(&mutex_);
  if (hardware_buffers_.contains(handle)) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "The handle is already registered in the buffer registry.");
  }
  if (buffer == nullptr)
    return LoggedError(absl::StatusCode::kInvalidArgument, "The input AHardwareBuffer is nullptr.");
  VORA_ASSIGN_OR_RETURN(const AhwbFunctions* functions, LinkAhwbFunctions());
  AHardwareBuffer_Desc desc = {};
  functions->describe(buffer, &desc);
  if (desc.format != AHARDWAREBUFFER_FORMAT_BLOB) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "Tarpon currently only supports AHardwareBuffer in BLOB format;");
  }
  const native_handle_t* native = functions->get_native_handle(buffer);
  if (native == nullptr) {
    return LoggedError(absl::StatusCode::kInternal,
                       "Unable to retrieve the native handle from the AHardwareBuffer.");
  }
  if (native->numFds != 1 && native->numFds != 2) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       absl::StrFormat("Unsupported number of AHWB fds: %d", native->numFds));
  }
  VORA_ASSIGN_OR_RETURN(const int internal, corvax_device_->ImportBufferByFd(
                                                kImportKind, native->data[0], desc.width, 0));
  hardware_buffers_[handle] = {internal, io_type};
  return absl::OkStatus();
}

absl::Status TarponDelegateKernelBufferRegistry::RegisterBufferSlice(TfLiteBufferHandle handle,
                                                                     TfLiteBufferHandle buffer_pool,
                                                                     size_t offset, size_t size,
                                                                     size_t padding) {
  const absl::MutexLock lock(&mutex_);
  if (slices_.contains(handle)) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       absl::StrFormat("Buffer handle %d is already registered.", handle));
  }
  const auto pool_entry = hardware_buffers_.find(buffer_pool);
  if (pool_entry == hardware_buffers_.end()) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       absl::StrFormat("Buffer pool handle isn't recognized: %d", buffer_pool));
  }
  VORA_ASSIGN_OR_RETURN(const std::shared_ptr<api2_stable::Buffer> pool,
                        corvax_device_->LookupBuffer(pool_entry->second.internal_buffer_handle));
  TarponApi2_Buffer* made = nullptr;
  VORA_RETURN_IF_ERROR(ConvertStatus(CorvaxRuntime().TarponApi2_Buffer_SlicePremapped(
      pool->get(), offset, size, padding, corvax_device_->GetBufferAlignment(),
      pool_entry->second.io_type == kTfLiteIoTypeOutput, &made)));
  auto slice = std::make_shared<api2_stable::Buffer>(made);
  VORA_RETURN_IF_ERROR(ConvertStatus(CorvaxRuntime().TarponApi2_Buffer_MapToDevice(slice->get())));
  slices_[handle] = std::move(slice);
  return absl::OkStatus();
}

absl::Status TarponDelegateKernelBufferRegistry::UnregisterBuffer(TfLiteBufferHandle handle) {
  const absl::MutexLock lock(&mutex_);
  if (const auto slice = slices_.find(handle); slice != slices_.end()) {
    VORA_RETURN_IF_ERROR(
        ConvertStatus(CorvaxRuntime().TarponApi2_Buffer_UnmapFromDevice(slice->second->get())));
    slices_.erase(slice);
    return absl::OkStatus();
  }
  if (const auto entry = hardware_buffers_.find(handle); entry != hardware_buffers_.end()) {
    VORA_RETURN_IF_ERROR(
        corvax_device_->FreeImportedBufferHandle(entry->second.internal_buffer_handle));
    hardware_buffers_.erase(entry);
    return absl::OkStatus();
  }
  return LoggedError(absl::StatusCode::kInvalidArgument,
                     absl::StrFormat("Buffer handle %d isn't recognized.", handle));
}

absl::StatusOr<std::shared_ptr<api2_stable::Buffer>> TarponDelegateKernelBufferRegistry::GetBuffer(
    TfLiteBufferHandle handle) {
  const absl::MutexLock lock(&mutex_);
  if (const auto entry = hardware_buffers_.find(handle); entry != hardware_buffers_.end())
    return corvax_device_->LookupBuffer(entry->second.internal_buffer_handle);
  if (const auto slice = slices_.find(handle); slice != slices_.end()) return slice->second;
  return LoggedError(absl::StatusCode::kInvalidArgument,
                     absl::StrFormat("The buffer handle %d isn't registered.", handle));
}

}  // namespace platforms::tarpon::tflite
