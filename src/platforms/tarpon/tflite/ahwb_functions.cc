/*
 * Binds two hardware-buffer functions by name into one static table and hands out a pointer to it.
 * A mutex covers the check and the binding, so concurrent first callers cannot see a half-filled
 * table.
 */
#include "platforms/tarpon/tflite/ahwb_functions.h"

#include <dlfcn.h>

#include "absl/synchronization/mutex.h"
#include "platforms/tarpon/common/logged_status.h"

namespace platforms::tarpon::tflite {

absl::StatusOr<const AhwbFunctions*> LinkAhwbFunctions() {
  static absl::Mutex mutex(absl::kConstInit);
  static AhwbFunctions functions;
  const absl::MutexLock lock(&mutex);
  // Both pointers are tested because an earlier attempt may have found only one. Once both are
  // set, the function returns here before any write, so callers can read the table without the
  // lock.
  if (functions.get_native_handle != nullptr && functions.describe != nullptr) return &functions;
  // Never closed: the functions stay bound.
  void* library = dlopen("libnativewindow.so", RTLD_NOW);
  if (library == nullptr)
    return LoggedError(absl::StatusCode::kInternal, "Failed to open libnativewindow.so");
  functions.get_native_handle = reinterpret_cast<decltype(functions.get_native_handle)>(
      dlsym(library, "AHardwareBuffer_getNativeHandle"));
  functions.describe =
      reinterpret_cast<decltype(functions.describe)>(dlsym(library, "AHardwareBuffer_describe"));
  if (functions.get_native_handle == nullptr) {
    return LoggedError(absl::StatusCode::kInternal,
                       "Failed to link to AHardwareBuffer_getNativeHandle");
  }
  if (functions.describe == nullptr)
    return LoggedError(absl::StatusCode::kInternal, "Failed to link to AHardwareBuffer_describe");
  return &functions;
}

}  // namespace platforms::tarpon::tflite
