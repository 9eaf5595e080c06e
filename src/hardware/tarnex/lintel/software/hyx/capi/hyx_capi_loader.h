// Late binding of the DSP runtime. The client never links against libhyx.so: the first
// HyxCapi_Initialize opens it and binds every entry point by name into one process-wide table,
// and the HyxCapi_Release that matches the last initialisation closes it again.
//
//   if (HyxCapi_Initialize() != 0) return ...;
//   HyxCapi().HyxCapi_CreateRuntime(&runtime);
//   ...release every DSP object...
//   HyxCapi_Release();
#pragma once

#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi.h"

namespace hardware::tarnex::hyx {

struct HyxCapiTable {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is pasted into a type and a member's name.
#define HYX_CAPI_TABLE_ENTRY(use, result, name, parameters) name##_Function* name = nullptr;
  HYX_CAPI_ENTRY_POINTS(HYX_CAPI_TABLE_ENTRY)
#undef HYX_CAPI_TABLE_ENTRY
};

// Takes one load of the runtime, loading and binding it if there is none. Returns 0 on success
// and 1 on failure, which it logs; a failed call takes no load. A runtime that lacks an entry
// point that the client calls is refused. Thread-safe.
int HyxCapi_Initialize();

// Drops one load; dropping the last closes the library. Returns 0 on success and 1 on failure,
// which it logs. Thread-safe.
int HyxCapi_Release();

// The entry points. Call them only while holding a load, and release every DSP object made
// through them before dropping it.
const HyxCapiTable& HyxCapi();

namespace internal {

// HyxCapi_Initialize with another library in place of libhyx.so. For tests.
int HyxCapi_InitializeFrom(const char* file_name);

}  // namespace internal
}  // namespace hardware::tarnex::hyx
