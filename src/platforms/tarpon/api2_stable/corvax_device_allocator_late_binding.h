// Binds the accelerator runtime, which is opened at run time and never linked against.
#pragma once

#include "absl/status/status.h"
#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"

namespace platforms::tarpon::api2_stable {

// One pointer for each entry point of the runtime, null when the library lacks it.
struct CorvaxRuntimeTable {
// The arguments are a type and a parameter list, which parentheses would break.
#define TARPON_RUNTIME_FIELD_(result, name, parameters) \
  result(*name) parameters = nullptr;  // NOLINT(bugprone-macro-parentheses)
  TARPON_RUNTIME_ENTRY_POINTS(TARPON_RUNTIME_FIELD_)
#undef TARPON_RUNTIME_FIELD_
};

// The process-wide table. Read it only after CorvaxDeviceAllocatorLateBinding::GetStatus() has been
// OK; it never changes afterwards, so any thread may read it without a lock.
const CorvaxRuntimeTable& CorvaxRuntime();

class CorvaxDeviceAllocatorLateBinding {
 public:
  // Binds the runtime on the first call in the process, and returns that outcome on every call: a
  // failure is kept and logged only once. The library stays open until the process ends.
  static absl::Status GetStatus();

 private:
  static absl::Status Bind(CorvaxRuntimeTable& table);
};

// Whether the runtime's two versions are ones that this library can speak to. Asks the runtime anew
// each time.
absl::Status CheckRuntimeVersions();

}  // namespace platforms::tarpon::api2_stable
