/*
 * Writes stack traces through a DebugWriter callback, either by walking the calling thread's stack
 * or from program counters handed in. The flags are copied into Abseil's log settings, and the
 * dump functions read those copies. The skip counts rely on each function here keeping a frame of
 * its own.
 */
#include "base/stack_trace.h"

#include <cstdio>

#include "absl/base/optimization.h"
#include "absl/debugging/internal/examine_stack.h"
#include "absl/debugging/symbolize.h"
#include "absl/flags/flag.h"
#include "absl/log/internal/globals.h"

// Abseil's copies are the ones that we read: unlike a flag, they are safe in a signal handler.
ABSL_FLAG(bool, symbolize_stack_traces, true, "Give stack lines their symbol names").OnUpdate([] {
  absl::log_internal::EnableSymbolizeLogStackTrace(absl::GetFlag(FLAGS_symbolize_stack_traces));
});
ABSL_FLAG(int32_t, max_stack_frames, 64, "The most frames in a stack trace").OnUpdate([] {
  absl::log_internal::SetMaxFramesInLogStackTrace(absl::GetFlag(FLAGS_max_stack_frames));
});

namespace {

// Room for "0x" and 16 hexadecimal digits, so 64-bit addresses line up.
constexpr int kPointerWidth = 18;

void DumpPC(void* pc, DebugWriter* writer, void* argument) {
  char symbol[1024];
  // Besides the symbol, a line needs 6 characters of prefix, 18 of address, 2 spaces, a newline
  // and the terminator: 28 of the 32 extra bytes.
  char line[sizeof(symbol) + 32];
  if (absl::log_internal::ShouldSymbolizeLogStackTrace()) {
    // A return address may already lie in the next function, so the byte before it is tried first.
    const bool known = absl::Symbolize(static_cast<char*>(pc) - 1, symbol, sizeof(symbol)) ||
                       absl::Symbolize(pc, symbol, sizeof(symbol));
    std::snprintf(line, sizeof(line), "    @ %*p  %s\n", kPointerWidth, pc,
                  known ? symbol : "(unknown)");
  } else {
    std::snprintf(line, sizeof(line), "    @ %*p\n", kPointerWidth, pc);
  }
  writer(line, argument);
}

}  // namespace

ABSL_ATTRIBUTE_NOINLINE void DumpStackTraceToWriter(int skip, DebugWriter* writer, void* argument) {
  // The added one leaves out this function's own frame.
  absl::debugging_internal::DumpStackTrace(skip + 1, absl::log_internal::MaxFramesInLogStackTrace(),
                                           absl::log_internal::ShouldSymbolizeLogStackTrace(),
                                           writer, argument);
  // A tail call would drop this frame, and the skip count would then remove one of the caller's.
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
}

void DumpSymbolizedPCs(void* first_pc, void* const* pcs, int count, DebugWriter* writer,
                       void* argument) {
  if (first_pc != nullptr) DumpPC(first_pc, writer, argument);
  for (int i = 0; i < count; ++i) DumpPC(pcs[i], writer, argument);
}

ABSL_ATTRIBUTE_NOINLINE void CurrentStackTraceString(std::string* out) {
  *out = "Stack trace:\n";
  // Skips this function, so the trace starts at its caller.
  DumpStackTraceToWriter(1, AppendToStringWriter, out);
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
}
