/*
 * Opens the accelerator runtime with dlopen, fills a process-wide table with its entry points and
 * judges its reported versions. Callers go through GetStatus() first, then CheckRuntimeVersions(),
 * which calls through the table without checking for null.
 */
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"

#include <dlfcn.h>

#include <string>

#include "absl/base/no_destructor.h"
#include "absl/strings/str_format.h"
#include "platforms/tarpon/common/logged_status.h"

namespace platforms::tarpon::api2_stable {
namespace {

constexpr char kLibrary[] = "libcorvax_util.so";

CorvaxRuntimeTable& Table() {
  // Never destroyed, so the pointers stay readable while other statics are torn down at exit.
  static absl::NoDestructor<CorvaxRuntimeTable> table;
  return *table;
}

struct Version {
  int32_t major;
  int32_t minor;
};

Version Query(int32_t (*get_version_info)(int32_t* minor)) {
  // Zeroed first, so the minor version reads 0 if the runtime does not write it.
  Version version{};
  version.major = get_version_info(&version.minor);
  return version;
}

absl::Status VersionRefused(const std::string& message) {
  return LoggedError(absl::StatusCode::kFailedPrecondition, message);
}

}  // namespace

const CorvaxRuntimeTable& CorvaxRuntime() { return Table(); }

absl::Status CorvaxDeviceAllocatorLateBinding::GetStatus() {
  // The static's initialiser runs Bind once, and threads that arrive meanwhile wait for it, so
  // none sees a half-filled table.
  static const absl::NoDestructor<absl::Status> status(Bind(Table()));
  return *status;
}

absl::Status CorvaxDeviceAllocatorLateBinding::Bind(CorvaxRuntimeTable& table) {
  void* const library = dlopen(kLibrary, RTLD_NOW);
  if (library == nullptr) {
    const char* error = dlerror();
    // dlerror() may return null, from which a string must not be built.
    return LoggedError(absl::StatusCode::kFailedPrecondition, error != nullptr ? error : "");
  }
  dlerror();
#define TARPON_RUNTIME_BIND_(result, name, parameters) \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(library, #name));
  // An entry point that is not found leaves a null pointer and does not stop the binding. Only the
  // two version queries are required, so callers must check the others before use.
  TARPON_RUNTIME_ENTRY_POINTS(TARPON_RUNTIME_BIND_)
#undef TARPON_RUNTIME_BIND_
  if (table.TarponDelegate_GetVersionInfo == nullptr ||
      table.TarponApi2_GetVersionInfo == nullptr) {
    return LoggedError(absl::StatusCode::kInternal, "Cannot get version information");
  }
  return absl::OkStatus();
}

absl::Status CheckRuntimeVersions() {
  const Version api2 = Query(CorvaxRuntime().TarponApi2_GetVersionInfo);
  if (api2.major != 2) {
    return VersionRefused(absl::StrFormat(
        "API2 major versions do not match. (actual) %d <> (required) %d", api2.major, 2));
  }
  // The required minor is 0, so only a negative answer is refused.
  if (api2.minor < 0) {
    return VersionRefused(
        absl::StrFormat("API2 minor version too old. (actual) %d <> (required) %d", api2.minor, 0));
  }
  const Version allocator = Query(CorvaxRuntime().TarponDelegate_GetVersionInfo);
  if (allocator.major != 1) {
    return VersionRefused(absl::StrFormat(
        "Allocator major versions do not match. (actual) %d <> (required) %d", allocator.major, 1));
  }
  // The lowest minor accepted is 2: allocator version 1.1 is refused and 1.2 passes.
  if (allocator.minor <= 1) {
    return VersionRefused(absl::StrFormat(
        "Allocator minor version too old. (actual) %d <> (required) %d", allocator.minor, 2));
  }
  return absl::OkStatus();
}

}  // namespace platforms::tarpon::api2_stable
