/*
 * Finds an EGL display that initializes, trying the default one before those of the enumerated
 * devices. Device enumeration and device displays come from extension functions, whose addresses
 * are looked up once and kept in function-local statics. Where either is missing, its caller
 * returns an empty list or EGL_NO_DISPLAY, and the search ends without a device display.
 */
#include "vora/gpu/egl/egl_display.h"

#include "absl/log/log.h"

namespace vora {
namespace {

// Looked up once per process. Null when the platform lacks it.
template <typename Function>
Function ExtensionFunction(const char* name) {
  return reinterpret_cast<Function>(eglGetProcAddress(name));
}

PFNEGLQUERYDEVICESEXTPROC QueryDevicesFunction() {
  static const auto function = ExtensionFunction<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
  return function;
}

PFNEGLGETPLATFORMDISPLAYEXTPROC PlatformDisplayFunction() {
  static const auto function =
      ExtensionFunction<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  return function;
}

// Initializing a display again is harmless in EGL and succeeds, so repeated searches can return
// the same display. The null arguments decline the version numbers.
bool Initializes(EGLDisplay display) {
  return display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE;
}

}  // namespace

std::vector<EGLDeviceEXT> QueryEglDevices() {
  const PFNEGLQUERYDEVICESEXTPROC query = QueryDevicesFunction();
  if (query == nullptr) return {};
  EGLint count = 0;
  // The first call asks only for the number of devices, to size the vector that the second call
  // fills.
  if (query(0, nullptr, &count) != EGL_TRUE) {
    LOG(ERROR) << "eglQueryDevicesEXT failed.";
    return {};
  }
  if (count == 0) {
    LOG(ERROR) << "eglQueryDevicesEXT returned 0 devices.";
    return {};
  }
  std::vector<EGLDeviceEXT> devices(count);
  if (query(count, devices.data(), &count) != EGL_TRUE) {
    LOG(ERROR) << "eglQueryDevicesEXT failed.";
    return {};
  }
  // The second call writes the count again, so the vector is cut to the entries really filled.
  devices.resize(count);
  return devices;
}

EGLDisplay GetPlatformDisplayForDevice(EGLDeviceEXT device) {
  const PFNEGLGETPLATFORMDISPLAYEXTPROC get_display = PlatformDisplayFunction();
  if (get_display == nullptr) return EGL_NO_DISPLAY;
  const EGLDisplay display = get_display(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
  // A handle alone is not enough: the error code must also be EGL_SUCCESS, or the device counts as
  // having no display.
  if (display != EGL_NO_DISPLAY && eglGetError() == EGL_SUCCESS) return display;
  LOG(ERROR) << "eglGetPlatformDisplayEXT() failed on device: " << device;
  return EGL_NO_DISPLAY;
}

std::vector<EGLDisplay> GetDeviceEglDisplays() {
  std::vector<EGLDisplay> displays;
  for (const EGLDeviceEXT device : QueryEglDevices()) {
    // Failures are kept as EGL_NO_DISPLAY so that positions still match the devices; the search
    // below passes over them.
    displays.push_back(GetPlatformDisplayForDevice(device));
  }
  return displays;
}

EGLDisplay InitializeDefaultEglDisplay() {
  const EGLDisplay default_display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (Initializes(default_display)) return default_display;
  for (const EGLDisplay display : GetDeviceEglDisplays()) {
    if (Initializes(display)) return display;
  }
  LOG(ERROR) << "Failed to initialize any EGL display.";
  return EGL_NO_DISPLAY;
}

}  // namespace vora
