#pragma once

#include <cstdint>
#include <string>

#include "absl/flags/declare.h"
#include "base/writers.h"

ABSL_DECLARE_FLAG(bool, symbolize_stack_traces);
ABSL_DECLARE_FLAG(int32_t, max_stack_frames);

// Writes the calling thread's stack, less its innermost `skip` frames.
void DumpStackTraceToWriter(int skip, DebugWriter* writer, void* argument);

// Writes one line for `first_pc`, unless it is null, and one for each of the `count` in `pcs`.
void DumpSymbolizedPCs(void* first_pc, void* const* pcs, int count, DebugWriter* writer,
                       void* argument);

// Sets `out` to "Stack trace:\n" and the caller's stack.
void CurrentStackTraceString(std::string* out);
