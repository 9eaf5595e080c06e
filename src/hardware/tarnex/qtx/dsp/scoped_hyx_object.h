// Owners of DSP runtime objects. Each owner releases its handle through the runtime when it is
// reset or destroyed, which must happen while the runtime is loaded (see DspContext).
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "absl/log/log.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi_loader.h"
#include "util/status.h"

namespace hardware::tarnex::qtx {

// The name of each handle type in messages, and the entry point that releases it.
template <typename T>
struct HyxObjectTraits;

// NOLINTBEGIN(bugprone-macro-parentheses): `type` is a template argument, `release` a member.
#define VORA_HYX_OBJECT(type, name, release)                                    \
  template <>                                                                   \
  struct HyxObjectTraits<type> {                                                \
    static constexpr char kName[] = name;                                       \
    static int Release(type* handle) { return hyx::HyxCapi().release(handle); } \
  };
// NOLINTEND(bugprone-macro-parentheses)
VORA_HYX_OBJECT(HyxCapi_Runtime, "HyxCapi_Runtime", HyxCapi_ReleaseRuntime)
VORA_HYX_OBJECT(HyxCapi_DeviceSpec, "HyxCapi_DeviceSpec", HyxCapi_ReleaseDeviceSpec)
VORA_HYX_OBJECT(HyxCapi_Device, "HyxCapi_Device", HyxCapi_ReleaseDevice)
VORA_HYX_OBJECT(HyxCapi_BufferOptions, "HyxCapi_BufferOptions", HyxCapi_ReleaseBufferOptions)
VORA_HYX_OBJECT(HyxCapi_Buffer, "HyxCapi_Buffer", HyxCapi_ReleaseBuffer)
VORA_HYX_OBJECT(HyxCapi_Library, "HyxCapi_Library", HyxCapi_ReleaseLibrary)
VORA_HYX_OBJECT(HyxCapi_Function, "HyxCapi_Function", HyxCapi_ReleaseFunction)
VORA_HYX_OBJECT(HyxCapi_ExecutionSpec, "HyxCapi_ExecutionSpec", HyxCapi_ReleaseExecutionSpec)
VORA_HYX_OBJECT(HyxCapi_WakeLock, "HyxCapi_WakeLock", HyxCapi_ReleaseWakelockDescriptor)
VORA_HYX_OBJECT(HyxCapi_Request, "HyxCapi_Request", HyxCapi_ReleaseRequest)
#undef VORA_HYX_OBJECT

// Owns one handle, or none. Move-only; not thread-safe.
template <typename T>
class ScopedHyxObject {
 public:
  ScopedHyxObject() = default;
  explicit ScopedHyxObject(T* handle) : handle_(handle) {}
  ScopedHyxObject(ScopedHyxObject&& other) noexcept : handle_(other.release()) {}
  ScopedHyxObject& operator=(ScopedHyxObject&& other) noexcept {
    Reset(other.release());
    return *this;
  }
  ~ScopedHyxObject() { Reset(nullptr); }

  T* get() const { return handle_; }
  // Gives the handle up without releasing it.
  T* release() { return std::exchange(handle_, nullptr); }

  // Takes `handle`, then releases the one held before. The runtime's refusal is only logged.
  void Reset(T* handle) {
    T* const old = std::exchange(handle_, handle);
    if (old != nullptr && HyxObjectTraits<T>::Release(old) == 1) {
      LOG(ERROR) << "Release " << HyxObjectTraits<T>::kName << " failed";
    }
  }

 private:
  T* handle_ = nullptr;
};

// Calls a creating entry point with `arguments` and the address of the new handle, and owns what
// it made. The runtime reports failure with exactly 1: RESOURCE_EXHAUSTED "Create <type> failed".
// Any other result counts as success, even if no handle came of it.
//
//   VORA_ASSIGN_OR_RETURN(ScopedHyxObject<HyxCapi_Runtime> runtime,
//                         CreateScopedHyxObject(HyxCapi().HyxCapi_CreateRuntime));
template <typename... Parameters, typename... Arguments>
auto CreateScopedHyxObject(int (*create)(Parameters...), Arguments&&... arguments) {
  using Out = std::tuple_element_t<sizeof...(Parameters) - 1, std::tuple<Parameters...>>;
  using T = std::remove_pointer_t<std::remove_pointer_t<Out>>;
  static_assert(std::is_same_v<Out, T**>, "the last parameter of a creating entry is T**");

  T* handle = nullptr;
  if (create(std::forward<Arguments>(arguments)..., &handle) == 1) {
    return absl::StatusOr<ScopedHyxObject<T>>(util::ResourceExhaustedError(
        absl::StrCat("Create ", HyxObjectTraits<T>::kName, " failed")));
  }
  return absl::StatusOr<ScopedHyxObject<T>>(ScopedHyxObject<T>(handle));
}

}  // namespace hardware::tarnex::qtx
