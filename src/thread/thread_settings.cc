// The thread library's load-time set-up: it records the loading thread and registers the
// allocator's memory-release thread with start-up. It starts no thread.
#include "thread/thread_settings.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "absl/debugging/leak_check.h"
#include "base/malloc_extension.h"
#include "base/module_initializer.h"
#include "thread/closure_thread.h"
#include "thread/live_thread.h"

namespace thread {
namespace {

int exit_timeout_seconds = 30;
bool memory_releaser_enabled = true;
std::atomic<uint8_t> memory_releaser_setting_read{0};
ClosureThread* memory_releaser = nullptr;

}  // namespace

void internal::StartMemoryReleaser() {
  // MemoryReleaserEnabled is asked first, so the query is recorded even where the host has no
  // background work and no thread is started.
  if (!MemoryReleaserEnabled() || !base::MallocExtensionNeedsProcessBackgroundActions()) return;
  // The object is never deleted, since its thread may run until the process ends; IgnoreLeak keeps
  // leak checkers from reporting it.
  memory_releaser = absl::IgnoreLeak(new ClosureThread(
      ThreadOptions(), "MemoryReleaser", [] { base::MallocExtensionProcessBackgroundActions(); }));
  memory_releaser->Start();
}

namespace {

// Runs during static initialization. Setting exit_timeout_seconds is a side effect of this
// initializer, so code that asks for the timeout earlier gets the constant 30, even with
// KILN_TASK_HANDLE set.
LiveThread* main_thread = [] {
  exit_timeout_seconds = internal::ExitTimeoutSecondsFor(getenv("KILN_TASK_HANDLE"));
  auto* record = new LiveThread("main", nullptr, 0);
  RegisterLiveThread(record);
  return record;
}();

}  // namespace

VORA_REGISTER_MODULE_INITIALIZER(malloc_memory_release_thread, internal::StartMemoryReleaser());

bool MemoryReleaserEnabled() {
  // Relaxed order is enough: the flag stands alone and no other data is published through it.
  memory_releaser_setting_read.store(1, std::memory_order_relaxed);
  return memory_releaser_enabled;
}

int ExitTimeoutSeconds() { return exit_timeout_seconds; }

long StackSizeForPythonThreads(long requested, const char*) { return requested; }

namespace internal {

bool MemoryReleaserSettingRead() {
  return memory_releaser_setting_read.load(std::memory_order_relaxed) != 0;
}

int ExitTimeoutSecondsFor(const char* kiln_task_handle) {
  return kiln_task_handle != nullptr ? 180 : 30;
}

}  // namespace internal
}  // namespace thread
