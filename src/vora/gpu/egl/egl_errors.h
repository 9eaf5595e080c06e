#pragma once

#include <EGL/egl.h>

#include <string>

namespace vora {

// The EGL name of `error`, such as "EGL_BAD_MATCH".
std::string EglErrorName(EGLint error);
// The name of eglGetError(), which it also clears.
std::string LastEglErrorName();

}  // namespace vora
