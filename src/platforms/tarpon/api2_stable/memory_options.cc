#include "platforms/tarpon/api2_stable/memory_options.h"

#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "util/status_macros.h"

namespace platforms::tarpon::api2_stable {

MemoryOptions::~MemoryOptions() {
  if (handle_ != nullptr) CorvaxRuntime().TarponApi2_MemoryOptions_Free(handle_);
}

MemoryOptions& MemoryOptions::operator=(MemoryOptions&& other) noexcept {
  if (this != &other) {
    MemoryOptions old(std::exchange(handle_, std::exchange(other.handle_, nullptr)));
  }
  return *this;
}

absl::StatusOr<std::vector<MemoryOptions>> GetSupportedMemoryOptions(
    TarponApi2_BufferFactory* factory) {
  TarponApi2_MemoryOptions** array = nullptr;
  int32_t count = 0;
  VORA_RETURN_IF_ERROR(ConvertStatus(
      CorvaxRuntime().TarponApi2_BufferFactory_GetSupportedOptions(factory, &array, &count)));
  std::vector<MemoryOptions> options;
  options.reserve(count);
  for (int32_t i = 0; i < count; ++i) options.emplace_back(array[i]);
  CorvaxRuntime().TarponApi2_BufferFactory_FreeSupportedOptions(array);
  return options;
}

}  // namespace platforms::tarpon::api2_stable
