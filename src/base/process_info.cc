#include "base/process_info.h"

#include <atomic>
#include <csignal>
#include <string>
#include <string_view>

#include "absl/algorithm/container.h"
#include "absl/flags/flag.h"
#include "absl/strings/match.h"
#include "base/proc_file.h"

// Present when the host holds a Go runtime, whose small stacks no signal handler may run on.
extern "C" ABSL_ATTRIBUTE_WEAK void x_cgo_init();

namespace {

std::atomic<bool> fatal_signals_use_alternate_stack{true};
std::atomic<bool> process_is_exiting{false};

}  // namespace

ABSL_FLAG(bool, alternate_signal_stack_signals, true, "Handle fatal signals on the alternate stack")
    .OnUpdate([] {
      fatal_signals_use_alternate_stack = absl::GetFlag(FLAGS_alternate_signal_stack_signals);
    });
ABSL_RETIRED_FLAG(bool, tracer_debug_refcounts, false, "");

namespace base {

bool UseAlternateSignalStack(int signal_number) {
  constexpr int kFatalSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGTERM};
  if (&x_cgo_init != nullptr) return true;
  return fatal_signals_use_alternate_stack && absl::c_linear_search(kFatalSignals, signal_number);
}

bool IsBeingTraced() {
  constexpr std::string_view kField = "TracerPid:\t";
  std::string status;
  if (ReadProcFileToString("/proc/self/status", 0, 150, &status) <= 0) return false;
  const size_t field = status.find(kField);
  if (field == status.npos) return false;
  // The limit may fall inside the value, which then says "traced" only by a digit other than 0.
  const std::string_view value = std::string_view(status).substr(field + kField.size());
  return !value.empty() && !absl::StartsWith(value, "0");
}

namespace internal {

bool ProcessIsExiting() { return process_is_exiting; }

void SetProcessIsExiting() { process_is_exiting = true; }

}  // namespace internal
}  // namespace base
