// A runtime that offers nothing but its versions, the release of statuses and the error state of a
// device, for testing how this library binds and checks a runtime. Versions come from the build.
#include <atomic>
#include <cstdlib>

#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"

namespace {
std::atomic<int> freed_statuses{0};
std::atomic<int> live_memory_options{0};
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int RuntimeVariant_FreedStatuses() { return freed_statuses; }

__attribute__((visibility("default"))) int RuntimeVariant_LiveMemoryOptions() {
  return live_memory_options;
}

// Two kinds of memory, each a handle of its own.
__attribute__((visibility("default"))) TarponApi2_Status
TarponApi2_BufferFactory_GetSupportedOptions(TarponApi2_BufferFactory*,
                                             TarponApi2_MemoryOptions*** options, int32_t* count) {
  *count = 2;
  *options = new TarponApi2_MemoryOptions*[2];
  for (int i = 0; i < 2; ++i)
    (*options)[i] = reinterpret_cast<TarponApi2_MemoryOptions*>(new int(i));
  live_memory_options += 2;
  return {0, nullptr};
}

__attribute__((visibility("default"))) void TarponApi2_BufferFactory_FreeSupportedOptions(
    TarponApi2_MemoryOptions** options) {
  delete[] options;
}

__attribute__((visibility("default"))) void TarponApi2_MemoryOptions_Free(
    TarponApi2_MemoryOptions* options) {
  delete reinterpret_cast<int*>(options);
  --live_memory_options;
}

__attribute__((visibility("default"))) void TarponApi2_FreeStatusResource(
    TarponApi2_Status* status) {
  std::free(const_cast<char*>(status->message));
  status->message = nullptr;
  ++freed_statuses;
}

__attribute__((visibility("default"))) int32_t TarponApi2_GetVersionInfo(int32_t* minor) {
  *minor = API_MINOR;
  return API_MAJOR;
}

#if ALLOCATOR_MAJOR != 0
__attribute__((visibility("default"))) int32_t TarponDelegate_GetVersionInfo(int32_t* minor) {
  *minor = ALLOCATOR_MINOR;
  return ALLOCATOR_MAJOR;
}
#endif

// A family-3 device with one node to open and one position without.
__attribute__((visibility("default"))) TarponApi2_Status TarponDelegate_GetDefaultDeviceSpec(
    int32_t* chip_family, bool* has_selector, int32_t* selector, int32_t* param,
    const char* const** paths, int32_t* path_count) {
  static const char* const kPaths[] = {"/dev/null", ""};
  *chip_family = 3;
  *has_selector = true;
  *selector = 1;
  *param = 7;
  *paths = kPaths;
  *path_count = 2;
  return {0, nullptr};
}

// A device whose handle is the address 1 is in error.
__attribute__((visibility("default"))) uint32_t TarponApi2_VirtualDevice_InError(
    const TarponApi2_VirtualDevice* device) {
  return reinterpret_cast<uintptr_t>(device) == 1 ? 1 : 0;
}

}  // extern "C"
