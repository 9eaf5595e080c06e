#include "platforms/tarpon/tflite/corvax_device_factory.h"

#include "absl/base/no_destructor.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
absl::StatusOr<CorvaxDeviceFactory*> CorvaxDeviceFactory::GetInstance() {
  static const absl::NoDestructor<absl::StatusOr<CorvaxDeviceFactory*>> instance(
      []() -> absl::StatusOr<CorvaxDeviceFactory*> {
        VORA_RETURN_IF_ERROR(api2_stable::CorvaxDeviceAllocatorLateBinding::GetStatus());
        VORA_RETURN_IF_ERROR(api2_stable::CheckRuntimeVersions());
        return new CorvaxDeviceFactory;  // Lives as long as the process.
      }());
  return *instance;
}

absl::StatusOr<DeviceSpec> CorvaxDeviceFactory::GetDefaultDeviceSpec() const {
  DeviceSpec spec;
  bool has_selector = false;
  int32_t selector = 0;
  const char* const* paths = nullptr;
  int32_t count = 0;
  VORA_RETURN_IF_ERROR(
      api2_stable::ConvertStatus(api2_stable::CorvaxRuntime().TarponDelegate_GetDefaultDeviceSpec(
          &spec.chip_family, &has_selector, &selector, &spec.param, &paths, &count)));
  if (has_selector) spec.selector = selector;
  for (int32_t i = 0; i < count; ++i)
    spec.device_paths.emplace_back(paths[i] != nullptr ? paths[i] : "");
  return spec;
}

}  // namespace platforms::tarpon::tflite
