#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi_loader.h"

#include <dlfcn.h>

#include "absl/base/const_init.h"
#include "absl/base/log_severity.h"
#include "absl/base/thread_annotations.h"
#include "absl/log/log.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "util/status.h"
#include "util/status_builder.h"

namespace hardware::tarnex::hyx {
namespace {

constexpr char kLibrary[] = "libhyx.so";

ABSL_CONST_INIT absl::Mutex loader_mutex(absl::kConstInit);
uint32_t load_count ABSL_GUARDED_BY(loader_mutex) = 0;
void* library_handle ABSL_GUARDED_BY(loader_mutex) = nullptr;
const char* library_name ABSL_GUARDED_BY(loader_mutex) = nullptr;
// Written only by a load, while the count is 0; read without the lock by holders of a load.
HyxCapiTable table;

const char* LoaderError() {
  const char* error = dlerror();
  return error == nullptr ? "" : error;
}

void Bind(void* handle) {
#define HYX_CAPI_BIND(use, result, name, parameters) \
  table.name = reinterpret_cast<name##_Function*>(dlsym(handle, #name));
  HYX_CAPI_ENTRY_POINTS(HYX_CAPI_BIND)
#undef HYX_CAPI_BIND
}

// The version entry is looked for first, as every runtime has it; then the start-up entry; then
// each entry that the client calls, none of which may be missing.
absl::Status CheckBound() {
  if (table.HyxCapi_GetVersion == nullptr) {
    return util::InternalError("Error loading HyxCapi_GetVersion");
  }
  if (table.HyxCapi_Internal_Initialize == nullptr) {
    return util::InternalError("Error loading HyxCapi_Internal_Initialize");
  }
  // The values of the list's first column.
  constexpr bool CALLED = true;
  constexpr bool UNUSED = false;
#define HYX_CAPI_CHECK(use, result, name, parameters) \
  if ((use) && table.name == nullptr) return util::InternalError("Error loading " #name);
  HYX_CAPI_ENTRY_POINTS(HYX_CAPI_CHECK)
#undef HYX_CAPI_CHECK
  return absl::OkStatus();
}

absl::Status OpenAndBind(const char* file_name) ABSL_EXCLUSIVE_LOCKS_REQUIRED(loader_mutex) {
  dlerror();
  library_handle = dlopen(file_name, RTLD_NOW | RTLD_GLOBAL);
  if (library_handle == nullptr) return util::FailedPreconditionError(LoaderError());
  Bind(library_handle);
  return CheckBound();
}

// A library that could not be made ready is closed again, so that it is not kept for good.
void CloseAfterFailure() ABSL_EXCLUSIVE_LOCKS_REQUIRED(loader_mutex) {
  if (library_handle != nullptr) dlclose(library_handle);
  library_handle = nullptr;
}

}  // namespace

namespace internal {

int HyxCapi_InitializeFrom(const char* file_name) {
  const absl::MutexLock lock(&loader_mutex);
  if (load_count > 0) {
    ++load_count;
    return 0;
  }
  if (absl::Status status = OpenAndBind(file_name); !status.ok()) {
    status = util::StatusBuilder(std::move(status)).Log(absl::LogSeverity::kInfo).EmitStackTrace();
    LOG(ERROR) << util::StatusToString(status);
    CloseAfterFailure();
    return 1;
  }
  if (table.HyxCapi_Internal_Initialize(0) != 0) {
    LOG(ERROR) << "HyxCapi_Internal_Initialize failed";
    CloseAfterFailure();
    return 1;
  }
  ++load_count;
  library_name = file_name;
  LOG(INFO) << "Loaded " << file_name;
  return 0;
}

}  // namespace internal

int HyxCapi_Initialize() { return internal::HyxCapi_InitializeFrom(kLibrary); }

int HyxCapi_Release() {
  const absl::MutexLock lock(&loader_mutex);
  if (load_count == 0) {
    LOG(ERROR) << "HyxCapi_Release: Must call HyxCapi_Initialize first.";
    return 1;
  }
  if (--load_count > 0) return 0;
  dlerror();
  const int closed = dlclose(library_handle);
  library_handle = nullptr;
  if (closed != 0) {
    LOG(ERROR) << "Could not unload " << library_name << ": " << LoaderError();
    return 1;
  }
  LOG(INFO) << "Unloaded " << library_name;
  return 0;
}

const HyxCapiTable& HyxCapi() { return table; }

}  // namespace hardware::tarnex::hyx
