# On a device the platform serves what stand_ins/ stands for: its headers come with the toolchain, the library links
# the log, trace and shared-memory libraries and those of EGL and GLES by name, and it loads the hardware-buffer,
# NNAPI, OpenCL, DSP and accelerator libraries at run time.
add_library(android_platform INTERFACE)
target_link_libraries(android_platform INTERFACE android log)

# The toolchain's <android/hardware_buffer.h>; libnativewindow itself is bound at run time.
add_library(nativewindow_headers INTERFACE)
