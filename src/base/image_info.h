// What a crash report needs to symbolise addresses elsewhere: the loaded modules, and a link that
// names the stack's addresses and the modules that hold them.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/writers.h"

struct ImageModule {
  uintptr_t reserved;
  const char* name;
  uintptr_t start;
  uintptr_t size;
  uintptr_t build_offset;  // Printed when not 0.
};

namespace base {

// A null-terminated array of modules; null until published.
extern std::atomic<const ImageModule* const*> image_info;

// Writes the symbolisation link for `pcs`, whose first entry is a return address of the
// innermost frame and the others return addresses; matches Abseil's stack-trace hook.
void WriteSymbolizationLink(void* const pcs[], int count, DebugWriter* writer, void* argument);

}  // namespace base
