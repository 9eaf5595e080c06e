// The system's OpenCL loader, which the stand-in wraps.
#pragma once

#include <dlfcn.h>

#define STAND_IN_SYSTEM(function) \
  reinterpret_cast<decltype(&(function))>(dlsym(RTLD_NEXT, #function))
