/*
 * Keeps process-wide state behind small functions. Setting the debugger_command flag runs a policy
 * check and then copies the text into a fixed buffer, which DebuggerCommand copies out under the
 * same spin lock. Callbacks go into one of two lists in a mutex-guarded registry and draw their
 * ids from a single counter; the code here adds and counts them but does not call them. The signal
 * stack size comes from the page size and an allocator property that is read once.
 */
#include "base/process_state.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "absl/algorithm/container.h"
#include "absl/base/const_init.h"
#include "absl/base/internal/spinlock.h"
#include "absl/base/no_destructor.h"
#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "absl/synchronization/mutex.h"
#include "base/build_data.h"
#include "base/malloc_extension.h"

namespace {

struct CallbackEntry {
  base::ProcessStateCallback callback;
  uint64_t argument;
  uint32_t id;
};

struct CallbackRegistry {
  absl::Mutex mutex;
  std::vector<CallbackEntry> lists[2] ABSL_GUARDED_BY(mutex);
  uint32_t last_id ABSL_GUARDED_BY(mutex) = 0;
};

// Built on first use, so static initializers elsewhere can register, and not destroyed, so threads
// still running during exit can use the lists.
CallbackRegistry& Callbacks() {
  static absl::NoDestructor<CallbackRegistry> registry;
  return *registry;
}

// Constant-initialized because the flag's update callback also runs once when the flag is
// registered, during static initialization, when a lock built at run time might not exist yet.
ABSL_CONST_INIT absl::base_internal::SpinLock debugger_command_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
char debugger_command[1024] = "";

void StoreDebuggerCommand(const std::string& command);

}  // namespace

ABSL_FLAG(std::string, debugger_command, "", "").OnUpdate([] {
  StoreDebuggerCommand(absl::GetFlag(FLAGS_debugger_command));
});

namespace {

void StoreDebuggerCommand(const std::string& cmd) {
  // The conditions short-circuit: the pattern matters only for a non-empty command in a verifiable
  // build with KILN_TASK_HANDLE set, and even an empty value counts as set. On refusal QCHECK ends
  // the process with exit code 1, before the buffer is touched.
  QCHECK(cmd.empty() || !BuildData::IsVerifiable() || std::getenv("KILN_TASK_HANDLE") == nullptr ||
         base::internal::DebuggerCommandFollowsAllowedPattern(cmd))
      << "--debugger_command is not allowed when running verifiable "
      << "binaries on kiln, except in limited Vantrel cases.";
  absl::base_internal::SpinLockHolder holder(&debugger_command_lock);
  // The strict comparison leaves room for the terminating NUL, so the longest command is 1023
  // bytes; the copy takes size() + 1 bytes to include it.
  CHECK_LT(cmd.size(), sizeof(debugger_command));
  std::memcpy(debugger_command, cmd.c_str(), cmd.size() + 1);
}

bool IsAllowedValue(absl::string_view value) {
  // One surrounding pair of quotes is dropped, so "10" is judged as 10. The size test keeps a lone
  // quote from counting as both ends. An empty value passes, since all-of holds for no characters.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return absl::c_all_of(value, [](char c) {
    return absl::ascii_isalnum(static_cast<unsigned char>(c)) ||
           std::strchr("%_-./:", c) != nullptr;
  });
}

bool IsAllowedPiece(absl::string_view piece) {
  constexpr absl::string_view kTokens[] = {"--rollout",
                                           "--norollout",
                                           "--justification_required",
                                           "--nojustification_required",
                                           "INVOKE_DEBUGGER_WAIT_FOR_ATTACH=0",
                                           "/usr/bin/debugger-agent"};
  // These need a value. --rollout stands in both lists, so it passes bare and as --rollout=true,
  // while a bare --attach_pid fails.
  constexpr absl::string_view kOptions[] = {"--project_id",
                                            "--rollout",
                                            "--suggest_location",
                                            "--max_condition_cost",
                                            "--max_explored_objects",
                                            "--max_snapshot_bytes",
                                            "--job_percent_enabled",
                                            "--justification_required",
                                            "--justification_validation_required",
                                            "--min_num_tasks",
                                            "--agent_memory_limit_mb",
                                            "--attach_pid",
                                            "--debuggee_description",
                                            "--log_level",
                                            "--breakpoint_timeout"};
  if (absl::c_linear_search(kTokens, piece)) return true;
  // Exactly one '=' is needed: --attach_pid=1=2 splits into three parts and fails, while
  // --project_id= gives two, the second empty, and passes.
  const std::vector<absl::string_view> parts = absl::StrSplit(piece, '=');
  return parts.size() == 2 && absl::c_linear_search(kOptions, parts[0]) && IsAllowedValue(parts[1]);
}

}  // namespace

pid_t GetPid() { return getpid(); }

namespace base {

uint32_t RegisterProcessStateCallback(ProcessStateCallback callback, uint64_t argument) {
  return internal::AddProcessStateCallback(callback, argument, 0);
}

size_t AlternateSignalStackSizeFor(size_t page_size, size_t multiplier) {
  constexpr size_t kMinimum = 64 * 1024;
  // Rounds 64 KiB up to whole pages before multiplying, so the result stays a multiple of
  // page_size, which must not be zero. With 4096-byte pages (65536 + 4095) / 4096 gives 16 pages,
  // or 65536 bytes; with 128 KiB pages it gives one page.
  return (kMinimum + page_size - 1) / page_size * page_size * multiplier;
}

size_t AlternateSignalStackSize() {
  // Asked of the allocator on the first call and then kept; 1 stands in when the property can't be
  // read.
  static const size_t multiplier = [] {
    size_t value = 1;
    return MallocExtensionGetNumericProperty("dynamic_tool.stack_size_multiplier", &value) ? value
                                                                                           : 1;
  }();
  return AlternateSignalStackSizeFor(getpagesize(), multiplier);
}

std::string DebuggerCommand() {
  absl::base_internal::SpinLockHolder holder(&debugger_command_lock);
  return debugger_command;
}

namespace internal {

uint32_t AddProcessStateCallback(ProcessStateCallback callback, uint64_t argument, int kind) {
  CallbackRegistry& registry = Callbacks();
  absl::MutexLock lock(&registry.mutex);
  // Taking the id and adding the entry under one lock keeps each list in id order.
  const uint32_t id = ++registry.last_id;
  // Any kind but 1 lands in list 0; ProcessStateCallbackCount maps it the same way.
  registry.lists[kind == 1 ? 1 : 0].push_back({callback, argument, id});
  return id;
}

int ProcessStateCallbackCount(int kind) {
  CallbackRegistry& registry = Callbacks();
  absl::MutexLock lock(&registry.mutex);
  return static_cast<int>(registry.lists[kind == 1 ? 1 : 0].size());
}

bool DebuggerCommandFollowsAllowedPattern(absl::string_view command) {
  // Runs of spaces yield no pieces, so a blank command is allowed. Quotes do not protect a space:
  // "two words" is cut into two pieces, each judged alone.
  return absl::c_all_of(absl::StrSplit(command, ' ', absl::SkipEmpty()),
                        [](absl::string_view piece) { return IsAllowedPiece(piece); });
}

}  // namespace internal
}  // namespace base
