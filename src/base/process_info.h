// What failure reports need to know about the process.
#pragma once

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, alternate_signal_stack_signals);

namespace base {

// Whether a handler of `signal_number` should run on the alternate stack. Async-signal-safe.
bool UseAlternateSignalStack(int signal_number);

// Whether a debugger or another tracer is attached.
bool IsBeingTraced();

namespace internal {

// Set, for good, once an exit or a fatal error is under way.
bool ProcessIsExiting();
void SetProcessIsExiting();

}  // namespace internal
}  // namespace base
