// Registers one hardware buffer with the buffer registry and prints the outcome, so that tests can
// run it in a process whose loader may not find the platform's hardware-buffer library. The probe
// itself reaches that library only by name, as the registry does.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>

#include "android/hardware_buffer.h"
#include "platforms/tarpon/tflite/corvax_device_factory.h"
#include "platforms/tarpon/tflite/tarpon_delegate_kernel_buffer_registry.h"

namespace {

using platforms::tarpon::tflite::CorvaxDevice;
using platforms::tarpon::tflite::CorvaxDeviceFactory;
using platforms::tarpon::tflite::DeviceSpec;

// A BLOB buffer from the platform's library when the loader finds it; else a pointer that the
// registry must not touch.
AHardwareBuffer* Blob(size_t size) {
  static int untouchable = 0;
  void* const library = dlopen("libnativewindow.so", RTLD_NOW);
  if (library == nullptr) return reinterpret_cast<AHardwareBuffer*>(&untouchable);
  auto* allocate = reinterpret_cast<int (*)(const AHardwareBuffer_Desc*, AHardwareBuffer**)>(
      dlsym(library, "AHardwareBuffer_allocate"));
  AHardwareBuffer_Desc desc = {};
  desc.width = static_cast<uint32_t>(size);
  desc.height = 1;
  desc.layers = 1;
  desc.format = AHARDWAREBUFFER_FORMAT_BLOB;
  AHardwareBuffer* buffer = nullptr;
  if (allocate == nullptr || allocate(&desc, &buffer) != 0) return nullptr;
  return buffer;
}

}  // namespace

int main() {
  absl::StatusOr<CorvaxDeviceFactory*> factory = CorvaxDeviceFactory::GetInstance();
  if (!factory.ok()) {
    std::printf("factory: %s\n", factory.status().ToString().c_str());
    return 1;
  }
  DeviceSpec spec;
  spec.chip_family = 3;
  spec.param = 1;
  spec.device_paths = {"/dev/null", ""};
  absl::StatusOr<std::shared_ptr<CorvaxDevice>> device =
      (*factory)->GetOrCreateDevice(spec, 2147483647);
  if (!device.ok()) {
    std::printf("device: %s\n", device.status().ToString().c_str());
    return 1;
  }
  platforms::tarpon::tflite::TarponDelegateKernelBufferRegistry registry(device->get());
  const absl::Status registered =
      registry.RegisterAHardwareBuffer(Blob(4096), 1, kTfLiteIoTypeInput);
  std::printf("register: %s %s\n", absl::StatusCodeToString(registered.code()).c_str(),
              std::string(registered.message()).c_str());
  return 0;
}
