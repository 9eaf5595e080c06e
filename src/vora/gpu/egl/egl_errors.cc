/*
 * Turns EGL error codes into their symbolic names by searching a constant table. Codes outside it
 * are formatted as numbers, so the result is never empty.
 */
#include "vora/gpu/egl/egl_errors.h"

#include <EGL/eglext.h>

#include "absl/strings/str_format.h"

namespace vora {
namespace {

struct ErrorName {
  EGLint code;
  const char* name;
};

// The # operator takes the argument as spelled, before it is expanded, so the entry for
// EGL_BAD_MATCH holds that name and not its number.
#define VORA_EGL_ERROR(code) \
  { code, #code }
constexpr ErrorName kErrorNames[] = {
    VORA_EGL_ERROR(EGL_SUCCESS),
    VORA_EGL_ERROR(EGL_NOT_INITIALIZED),
    VORA_EGL_ERROR(EGL_BAD_ACCESS),
    VORA_EGL_ERROR(EGL_BAD_ALLOC),
    VORA_EGL_ERROR(EGL_BAD_ATTRIBUTE),
    VORA_EGL_ERROR(EGL_BAD_CONFIG),
    VORA_EGL_ERROR(EGL_BAD_CONTEXT),
    VORA_EGL_ERROR(EGL_BAD_CURRENT_SURFACE),
    VORA_EGL_ERROR(EGL_BAD_DISPLAY),
    VORA_EGL_ERROR(EGL_BAD_MATCH),
    VORA_EGL_ERROR(EGL_BAD_NATIVE_PIXMAP),
    VORA_EGL_ERROR(EGL_BAD_NATIVE_WINDOW),
    VORA_EGL_ERROR(EGL_BAD_PARAMETER),
    VORA_EGL_ERROR(EGL_BAD_SURFACE),
    VORA_EGL_ERROR(EGL_CONTEXT_LOST),
    VORA_EGL_ERROR(EGL_BAD_STREAM_KHR),
    VORA_EGL_ERROR(EGL_BAD_STATE_KHR),
    VORA_EGL_ERROR(EGL_BAD_DEVICE_EXT),
    VORA_EGL_ERROR(EGL_BAD_OUTPUT_LAYER_EXT),
    VORA_EGL_ERROR(EGL_BAD_OUTPUT_PORT_EXT),
};
#undef VORA_EGL_ERROR

}  // namespace

std::string EglErrorName(EGLint error) {
  for (const ErrorName& entry : kErrorNames) {
    if (entry.code == error) return entry.name;
  }
  // For example, 0x4000 gives "Unknown EGL error: 16384 (0x4000)".
  return absl::StrFormat("Unknown EGL error: %d (%#x)", error, error);
}

// Reading the error resets it to EGL_SUCCESS, so call this once, directly after the failing EGL
// call.
std::string LastEglErrorName() { return EglErrorName(eglGetError()); }

}  // namespace vora
