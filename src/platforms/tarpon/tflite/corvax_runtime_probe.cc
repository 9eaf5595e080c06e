// Binds whichever runtime the loader finds and prints what this library makes of it, one fact to a
// line, so that tests can try runtimes that a process can bind only once.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/memory_options.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/tflite/tarpon_delegate_options.h"
#include "platforms/tarpon/tflite/tarpon_delegate_utils.h"
#include "util/status.h"

namespace {

using platforms::tarpon::api2_stable::ConvertStatus;
using platforms::tarpon::api2_stable::CorvaxDeviceAllocatorLateBinding;

void Print(const char* what, const absl::Status& status) {
  std::printf("%s: %s %s\n", what, absl::StatusCodeToString(status.code()).c_str(),
              std::string(status.message()).c_str());
}

// A count that the test runtime keeps, or -1.
int Counter(const char* name) {
  void* const runtime = dlopen("libcorvax_util.so", RTLD_NOW | RTLD_NOLOAD);
  auto* counter = reinterpret_cast<int (*)()>(runtime != nullptr ? dlsym(runtime, name) : nullptr);
  return counter != nullptr ? counter() : -1;
}

}  // namespace

int main(int argc, char** argv) {
  Print("bind", CorvaxDeviceAllocatorLateBinding::GetStatus());
  Print("bind again", CorvaxDeviceAllocatorLateBinding::GetStatus());
  if (!CorvaxDeviceAllocatorLateBinding::GetStatus().ok()) return 0;
  Print("versions", platforms::tarpon::api2_stable::CheckRuntimeVersions());
  const bool table_complete =
      platforms::tarpon::api2_stable::CorvaxRuntime().TarponApi2_Buffer_Free != nullptr;
  std::printf("buffers bound: %d\n", table_complete);

  // Messages belong to the runtime, which frees them.
  Print("convert ok", ConvertStatus({0, strdup("ignored")}));
  Print("convert null", ConvertStatus({5, nullptr}));
  Print("convert foreign", ConvertStatus({99, strdup("odd")}));
  std::printf("freed: %d\n", Counter("RuntimeVariant_FreedStatuses"));
  {
    const auto options = platforms::tarpon::api2_stable::GetSupportedMemoryOptions(nullptr);
    std::printf("supported: %zu, live: %d\n", options.ok() ? options->size() : 0,
                Counter("RuntimeVariant_LiveMemoryOptions"));
  }
  std::printf("live afterwards: %d\n", Counter("RuntimeVariant_LiveMemoryOptions"));

  const auto options = platforms::tarpon::tflite::DefaultTarponDelegateOptions();
  if (options.ok()) {
    std::printf("default options: family %d, chip %d, option 8 %d, param %d, paths",
                options->device_spec.chip_family, options->compiler_service_options.chip(),
                options->compiler_service_options.bool_option_8(), options->device_spec.param);
    for (const std::string& path : options->device_spec.device_paths)
      std::printf(" \"%s\"", path.c_str());
    std::printf("\n");
  }

  if (argc > 1 && std::strcmp(argv[1], "device-error") == 0) {
    const platforms::tarpon::api2_stable::VirtualDevice failed(
        reinterpret_cast<TarponApi2_VirtualDevice*>(1), false);
    platforms::tarpon::tflite::CheckVirtualDeviceError(failed, util::InternalError("lost"));
    std::printf("survived the device in error\n");
    std::fflush(stdout);
    const platforms::tarpon::api2_stable::VirtualDevice healthy(
        reinterpret_cast<TarponApi2_VirtualDevice*>(2), false);
    platforms::tarpon::tflite::CheckVirtualDeviceError(healthy, util::InternalError("lost"));
    std::printf("survived the healthy device\n");
  }
  return 0;
}
