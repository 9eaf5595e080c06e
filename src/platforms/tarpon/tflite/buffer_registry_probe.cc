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
class Blob {
 public:
  explicit Blob(size_t size) {
    void* const library = dlopen("libnativewindow.so", RTLD_NOW);
    if (library == nullptr) return;
    auto* allocate = reinterpret_cast<int (*)(const AHardwareBuffer_Desc*, AHardwareBuffer**)>(
        dlsym(library, "AHardwareBuffer_allocate"));
    release_ =
        reinterpret_cast<void (*)(AHardwareBuffer*)>(dlsym(library, "AHardwareBuffer_release"));
    AHardwareBuffer_Desc desc = {};
    desc.width = static_cast<uint32_t>(size);
    desc.height = 1;
    desc.layers = 1;
    desc.format = AHARDWAREBUFFER_FORMAT_BLOB;
    if (allocate == nullptr || release_ == nullptr || allocate(&desc, &buffer_) != 0) {
      buffer_ = nullptr;
    }
  }
  ~Blob() {
    if (buffer_ != nullptr) release_(buffer_);
  }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  const AHardwareBuffer* get() const {
    static const int untouchable = 0;
    return buffer_ != nullptr ? buffer_ : reinterpret_cast<const AHardwareBuffer*>(&untouchable);
  }

 private:
  AHardwareBuffer* buffer_ = nullptr;
  void (*release_)(AHardwareBuffer*) = nullptr;
};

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
  const Blob blob(4096);
  const absl::Status registered =
      registry.RegisterAHardwareBuffer(blob.get(), 1, kTfLiteIoTypeInput);
  std::printf("register: %s %s\n", absl::StatusCodeToString(registered.code()).c_str(),
              std::string(registered.message()).c_str());
  return 0;
}
