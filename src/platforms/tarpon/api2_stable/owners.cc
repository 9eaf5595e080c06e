#include "platforms/tarpon/api2_stable/owners.h"

#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"

namespace platforms::tarpon::api2_stable {

VirtualDevice::~VirtualDevice() {
  if (owned_ && handle_ != nullptr) CorvaxRuntime().TarponApi2_VirtualDevice_Free(handle_);
}

Buffer::~Buffer() {
  if (handle_ != nullptr) CorvaxRuntime().TarponApi2_Buffer_Free(handle_);
}

Request::~Request() {
  if (handle_ != nullptr) CorvaxRuntime().TarponApi2_Request_Free(handle_);
}

WakeLock::~WakeLock() {
  if (handle_ != nullptr) CorvaxRuntime().TarponApi2_WakeLock_Free(handle_);
}

TimedWakeLockManager::~TimedWakeLockManager() {
  if (handle_ != nullptr) CorvaxRuntime().TarponApi2_TimedWakeLockManager_Free(handle_);
}

}  // namespace platforms::tarpon::api2_stable
