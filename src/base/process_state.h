// Process-wide services: callbacks for the process's state, the policy on the debugger command,
// and the size of alternate signal stacks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/flags/declare.h"
#include "absl/strings/string_view.h"

ABSL_DECLARE_FLAG(std::string, debugger_command);

pid_t GetPid();

namespace base {

using ProcessStateCallback = void (*)(uint64_t argument);

// Keeps `callback` for whoever reports the process's state. Returns its id, from 1 up.
uint32_t RegisterProcessStateCallback(ProcessStateCallback callback, uint64_t argument);

// The size of a thread's alternate signal stack, in bytes: 64 KiB in whole pages, times the
// allocator's stack-size multiplier.
size_t AlternateSignalStackSize();
size_t AlternateSignalStackSizeFor(size_t page_size, size_t multiplier);

// The stored debugger command; it is never run.
std::string DebuggerCommand();

namespace internal {

// `kind` 0 is the list of RegisterProcessStateCallback; 1 is the other.
uint32_t AddProcessStateCallback(ProcessStateCallback callback, uint64_t argument, int kind);
int ProcessStateCallbackCount(int kind);

bool DebuggerCommandFollowsAllowedPattern(absl::string_view command);

}  // namespace internal
}  // namespace base
