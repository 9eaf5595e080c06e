// Start-up, the runtime, device specifications, devices and the accelerator connection.
#include <memory>
#include <string>

#include "stand_ins/hyx/entry_points.h"
#include "stand_ins/hyx/objects.h"

using namespace hyx_stand_in;  // NOLINT(google-build-using-namespace): the entry points are global.

namespace {

constexpr uint32_t kVersion = 0x00010000;
// The largest core count a device can be made with. The bound is checked when the device is
// created, not when the specification is set.
constexpr uint32_t kCores = 2;

// Sets one field of a device specification.
int SetSpec(const char* function, HyxCapi_DeviceSpec* handle, uint32_t DeviceSpec::*field,
            uint32_t value) {
  // The value goes along as text, so an injected failure returns here and leaves the field as it
  // was.
  if (Fails(function, std::to_string(value))) return FailureResult();
  const Locked objects;
  const std::shared_ptr<DeviceSpec> spec = objects->Find<DeviceSpec>(handle);
  if (spec == nullptr) return kBadHandle;
  // Any value is stored unchecked. A core count of 3 returns kOk here, and only
  // CreateDeviceFollowing turns it down, with kFailed.
  spec.get()->*field = value;
  return kOk;
}

// Makes a device after `spec_handle`, or after the runtime's shared specification if null.
int CreateDeviceFollowing(const char* function, HyxCapi_Runtime* runtime_handle,
                          const HyxCapi_DeviceSpec* spec_handle, HyxCapi_Device** out) {
  if (Fails(function)) return FailureResult();
  const Locked objects;
  const std::shared_ptr<Runtime> runtime = objects->Find<Runtime>(runtime_handle);
  if (runtime == nullptr) return kFailed;
  // The shared specification is looked up at the moment of creation, so it counts with the values
  // it holds now, not those it had when the runtime was given it.
  const std::shared_ptr<DeviceSpec> spec =
      spec_handle != nullptr ? objects->Find<DeviceSpec>(spec_handle)
                             : objects->Find<DeviceSpec>(runtime->shared_virtual_spec);
  // A specification that was not found and one with 0 or more than kCores cores both give kFailed,
  // not the kBadHandle that the setters return. With kCores at 2, only 1 and 2 pass.
  if (spec == nullptr || spec->core_count == 0 || spec->core_count > kCores) {
    return kFailed;
  }
  auto device = std::make_shared<Device>();
  // Only the number is copied, so later changes to the specification do not reach this device.
  device->core_count = spec->core_count;
  return Create(*objects, std::move(device), out);
}

}  // namespace

uint32_t HyxCapi_GetVersion() { return kVersion; }

int HyxCapi_Internal_Initialize(int flags) {
  if (Fails(__func__, std::to_string(flags))) return FailureResult();
  const Locked objects;
  // HyxCapi_CreateRuntime returns kFailed until this flag is set. Calling again merely sets it
  // once more.
  Locked::initialized() = true;
  return kOk;
}

int HyxCapi_CreateRuntime(HyxCapi_Runtime** out) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  // Read after the Locked object is made, as the write in HyxCapi_Internal_Initialize is.
  if (!Locked::initialized()) return kFailed;
  return Create(*objects, std::make_shared<Runtime>(), out);
}

int HyxCapi_ReleaseRuntime(HyxCapi_Runtime* runtime) { return Release<Runtime>(__func__, runtime); }

int HyxCapi_CreateDeviceSpec(HyxCapi_DeviceSpec** out) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  return Create(*objects, std::make_shared<DeviceSpec>(), out);
}

int HyxCapi_ReleaseDeviceSpec(HyxCapi_DeviceSpec* spec) {
  return Release<DeviceSpec>(__func__, spec);
}

int HyxCapi_DeviceSpec_SetCoreCount(HyxCapi_DeviceSpec* spec, uint8_t count) {
  // The 8-bit count widens to the 32 bits of the field, which lets all the setters share SetSpec.
  return SetSpec(__func__, spec, &DeviceSpec::core_count, count);
}

int HyxCapi_DeviceSpec_SetStackSize(HyxCapi_DeviceSpec* spec, uint32_t size) {
  return SetSpec(__func__, spec, &DeviceSpec::stack_size, size);
}

int HyxCapi_DeviceSpec_SetStackLocation(HyxCapi_DeviceSpec* spec, uint32_t location) {
  return SetSpec(__func__, spec, &DeviceSpec::stack_location, location);
}

int HyxCapi_DeviceSpec_SetPrivateMemoryKBPerCore(HyxCapi_DeviceSpec* spec, uint32_t kb) {
  return SetSpec(__func__, spec, &DeviceSpec::private_memory_kb_per_core, kb);
}

int HyxCapi_DeviceSpec_SetSharedMemoryKBPerCore(HyxCapi_DeviceSpec* spec, uint32_t kb) {
  return SetSpec(__func__, spec, &DeviceSpec::shared_memory_kb_per_core, kb);
}

int HyxCapi_DeviceSpec_SetCacheableSharedMemoryKBAllCores(HyxCapi_DeviceSpec* spec, uint32_t kb) {
  return SetSpec(__func__, spec, &DeviceSpec::cacheable_shared_memory_kb_all_cores, kb);
}

uint32_t HyxCapi_DeviceSpec_GetCoreCount(const HyxCapi_DeviceSpec* handle) {
  // The return value is the count itself and has no room for an error code, so the call is noted
  // but cannot be made to fail.
  stand_in::control::NoteCall(__func__);
  const Locked objects;
  const std::shared_ptr<DeviceSpec> spec = objects->Find<DeviceSpec>(handle);
  // An unknown handle reads as 0, the same answer as a specification whose core count is 0.
  return spec == nullptr ? 0 : spec->core_count;
}

int HyxCapi_SetSharedVirtualDeviceSpec(HyxCapi_Runtime* runtime_handle, HyxCapi_DeviceSpec* spec) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  const std::shared_ptr<Runtime> runtime = objects->Find<Runtime>(runtime_handle);
  // Both handles must be known before the runtime is touched, so a bad one leaves the earlier
  // choice in place.
  if (runtime == nullptr || objects->Find<DeviceSpec>(spec) == nullptr) return kBadHandle;
  // The runtime keeps a key, not a shared_ptr. CreateDeviceFollowing resolves it for each shared
  // device, and a key that finds nothing makes that creation fail.
  runtime->shared_virtual_spec = Objects::Key(spec);
  return kOk;
}

int HyxCapi_CreateDevice(HyxCapi_Runtime* runtime, HyxCapi_DeviceSpec* spec, HyxCapi_Device** out) {
  // Null has to stop here, because CreateDeviceFollowing takes a null specification as a request
  // for the shared one.
  if (spec == nullptr) return kFailed;
  return CreateDeviceFollowing(__func__, runtime, spec, out);
}

// The device follows the specification that the runtime was given for shared devices, as it is
// now; it keeps no reference to it.
int HyxCapi_CreateSharedVirtualDevice(HyxCapi_Runtime* runtime, HyxCapi_Device** out) {
  return CreateDeviceFollowing(__func__, runtime, nullptr, out);
}

int HyxCapi_ReleaseDevice(HyxCapi_Device* device) { return Release<Device>(__func__, device); }

// A device reaches the accelerator only through the accelerator's master descriptor, on which its
// kernels then replay packed commands.
int HyxCapi_ConnectKel(HyxCapi_Device* device_handle, int accelerator_fd) {
  if (Fails(__func__, std::to_string(accelerator_fd))) return FailureResult();
  const Locked objects;
  const std::shared_ptr<Device> device = objects->Find<Device>(device_handle);
  if (device == nullptr) return kBadHandle;
  // Tested before Open, so a second connect fails without replacing the connection that the device
  // already has.
  if (device->kel != nullptr) return kFailed;
  // When Open yields null the device stays unconnected, and a later call may try again.
  device->kel = KelConnection::Open(accelerator_fd);
  return device->kel == nullptr ? kFailed : kOk;
}

int HyxCapi_DisconnectKel(HyxCapi_Device* device_handle) {
  if (Fails(__func__)) return FailureResult();
  const Locked objects;
  const std::shared_ptr<Device> device = objects->Find<Device>(device_handle);
  if (device == nullptr) return kBadHandle;
  if (device->kel == nullptr) return kFailed;
  // Leaves kel null, the state HyxCapi_ConnectKel requires, so the device can be connected again.
  // A second disconnect in a row gets kFailed.
  device->kel.reset();
  return kOk;
}
