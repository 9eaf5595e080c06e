// Finding an EGL display that initializes. Displays found here stay initialized for the life of
// the process. Thread-safe.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <vector>

namespace vora {

// The default display if it initializes, else the first device display that does; EGL_NO_DISPLAY
// when none does.
EGLDisplay InitializeDefaultEglDisplay();

// Empty when the platform cannot enumerate devices.
std::vector<EGLDeviceEXT> QueryEglDevices();
EGLDisplay GetPlatformDisplayForDevice(EGLDeviceEXT device);
// One for each device, in device order; EGL_NO_DISPLAY for a device without one.
std::vector<EGLDisplay> GetDeviceEglDisplays();

}  // namespace vora
