// Presents PoCL's CPU device as a GPU.
#include <CL/cl.h>
#include <dlfcn.h>

#include "stand_ins/monitor/monitor.h"

#define SYSTEM_LOADER(function) reinterpret_cast<decltype(&(function))>(dlsym(RTLD_NEXT, #function))

cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type, cl_uint capacity,
                      cl_device_id* devices, cl_uint* count) {
  if (stand_in::control::CallFails(__func__)) return CL_DEVICE_NOT_FOUND;
  return SYSTEM_LOADER(clGetDeviceIDs)(platform, CL_DEVICE_TYPE_ALL, capacity, devices, count);
}

// PoCL cannot make an image over a sub-buffer, which the delegate does whenever images are offered.
cl_int clGetDeviceInfo(cl_device_id device, cl_device_info name, size_t size, void* value,
                       size_t* size_out) {
  const cl_int result = SYSTEM_LOADER(clGetDeviceInfo)(device, name, size, value, size_out);
  if (result == CL_SUCCESS && value != nullptr && name == CL_DEVICE_IMAGE_SUPPORT) {
    *static_cast<cl_bool*>(value) = CL_FALSE;
  }
  return result;
}
