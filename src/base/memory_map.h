#pragma once

#include "absl/flags/declare.h"
#include "base/writers.h"

ABSL_DECLARE_FLAG(bool, memory_map_all_mappings);
ABSL_DECLARE_FLAG(bool, memory_map_in_stack_dumps);

// Writes where the process has its code mapped, so that a stack trace can be symbolised elsewhere.
// Writes nothing when /proc cannot be read. Allocates, so it is not for signal handlers.
void DumpMemoryMap(DebugWriter* writer, void* argument);
