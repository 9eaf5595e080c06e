// The Halide runtime's hooks as this library needs them. The runtime's own defaults are weak
// symbols: its error handler would abort the process, and its allocator may return null, which
// generated code that keeps small scratch on the stack takes as "use the stack" however large the
// block.
#include <stdlib.h>

#include <cstddef>

#include "HalideRuntime.h"
#include "absl/log/log.h"
#include "vora/base/aligned_memory.h"

namespace {

// At least what vectorised generated code assumes of heap scratch on every target.
constexpr size_t kAlignment = 128;

}  // namespace

extern "C" {

// Failures of generated pipelines come back as error codes; their text goes to the log.
void halide_error(void* /*user_context*/, const char* message) { LOG(ERROR) << message; }

void halide_print(void* /*user_context*/, const char* message) { LOG(INFO) << message; }

// Never null, as array new: the process ends when the heap is exhausted.
void* halide_malloc(void* /*user_context*/, size_t size) {
  return vora::AllocateAligned(size, 1, kAlignment);
}

void halide_free(void* /*user_context*/, void* block) { free(block); }

}  // extern "C"
