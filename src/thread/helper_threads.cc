/*
 * Runs two background threads and walks the live threads for their stacks. The Enable functions
 * only set flags; RunHelperThreadStartHooks reads them and starts each watcher at most once, so a
 * flag set later takes effect at the next call of the hooks. One watcher ticks live threads and
 * runs the watchdog checks; the other waits for the process to begin exiting and kills it if that
 * takes too long. Their sleeps are counted in units of time_unit_ns, one second by default.
 */
#include "thread/helper_threads.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "absl/base/call_once.h"
#include "absl/debugging/stacktrace.h"
#include "absl/log/check.h"
#include "absl/synchronization/internal/per_thread_sem.h"
#include "absl/time/clock.h"
#include "base/malloc_extension.h"
#include "base/process_info.h"
#include "base/thread_context.h"
#include "thread/thread.h"
#include "thread/thread_settings.h"
#include "thread/watchdog.h"

namespace {

std::atomic<bool> exit_timeout_watcher_enabled{false};
std::atomic<bool> liveness_watcher_enabled{false};
std::atomic<int64_t> time_unit_ns{1000000000};

void SleepUnits(int64_t units) {
  absl::SleepFor(absl::Nanoseconds(time_unit_ns.load(std::memory_order_relaxed) * units));
}

void TakeSnapshot(ThreadStackSnapshot* snapshot) {
  // At most 32 frames, without the two innermost.
  snapshot->depth =
      absl::GetStackTraceWithContext(snapshot->return_addresses, 32, 2, nullptr, nullptr);
  if (const char* description = ThreadContext::CurrentDescription()) {
    strncpy(snapshot->description, description, sizeof(snapshot->description) - 1);
  }
  const absl::string_view fiber = CurrentThreadFiberName();
  memcpy(snapshot->fiber_name, fiber.data(),
         std::min(fiber.size(), sizeof(snapshot->fiber_name) - 1));
  if (!CensusExportRootScopedDataSignalSafe(snapshot->census)) {
    memset(snapshot->census, 0, sizeof(snapshot->census));
  }
}

void* LivenessWatcher(void*) {
  EnsureLiveThread("ThreadLivenessWatcher");
  base::MallocExtensionMarkThreadIdle();
  int n = 0;
  for (;;) {
    SleepUnits(1);
    ForEachLiveThread(LiveThreadWalk::kBlocking, [](LiveThread* record) {
      absl::synchronization_internal::PerThreadSem::Tick(record->identity);
    });
    // n starts at 0, so the checks run on the first pass and then on every third: 1, 4, 7.
    if (--n <= 0) {
      WatchDog::CheckAll();
      n = 3;
    }
  }
}

void* LastResort(void* units) {
  SleepUnits(reinterpret_cast<intptr_t>(units));
  _exit(2);
}

void WriteStderr(const char* text) {
  // Written straight to the descriptor, since a hanging exit may hold the locks of stdio.
  const ssize_t ignored = write(2, text, strlen(text));
  (void)ignored;
}

void* ExitTimeoutWatcher(void*) {
  EnsureLiveThread("ExitTimeoutWatcher");
  base::MallocExtensionMarkThreadIdle();
  while (!base::internal::ProcessIsExiting()) SleepUnits(1);
  base::MallocExtensionMarkThreadBusy();
  const int timeout = thread::ExitTimeoutSeconds();
  pthread_attr_t attributes;
  pthread_t last_resort;
  // The last resort starts before the wait, so it still ends the process if this thread gets
  // stuck. With a timeout of 60 units, SIGABRT comes at 60, _exit at 75 and the last resort at 80;
  // if it cannot be started, the process exits at once.
  if (pthread_attr_init(&attributes) != 0 ||
      pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0 ||
      pthread_create(&last_resort, &attributes, &LastResort,
                     reinterpret_cast<void*>(static_cast<intptr_t>(timeout + 20))) != 0) {
    _exit(2);
  }
  SleepUnits(timeout);
  WriteStderr("exit() hanging: killing process with SIGABRT\n");
  kill(getpid(), SIGABRT);
  SleepUnits(15);
  WriteStderr("exit() hanging: exiting process with _exit()\n");
  _exit(2);
}

}  // namespace

int ForEachThreadStack(const ThreadStackRequest& request) {
  LiveThread* const self = CurrentLiveThread();
  int without_snapshot = 0;
  const bool walked = ForEachLiveThread(
      request.non_blocking ? LiveThreadWalk::kNonBlocking : LiveThreadWalk::kBlocking,
      [&](LiveThread* record) {
        if (request.filter != nullptr && !request.filter(request.filter_argument, record)) return;
        if (request.per_thread == nullptr) return;
        // Only the calling thread gets a snapshot, valid during the callback. Five accepted
        // threads including the caller give a count of 4.
        if (record == self) {
          ThreadStackSnapshot snapshot;
          TakeSnapshot(&snapshot);
          request.per_thread(request.per_thread_argument, record, &snapshot);
        } else {
          ++without_snapshot;
          request.per_thread(request.per_thread_argument, record, nullptr);
        }
      });
  // -1 tells a failed walk from one in which no snapshot was missing, which gives 0.
  return walked ? without_snapshot : -1;
}

void StartHelperThread(void* (*entry)(void*)) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The pthread calls return their error rather than set errno, so err is what strerror gets.
  int err = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  CHECK(err == 0) << ": pthread_attr_setdetachstate " << strerror(err);
  const size_t page = static_cast<size_t>(getpagesize());
  // In integer arithmetic this rounds up to whole pages: 28672 bytes with 16384-byte pages become
  // 32768.
  const size_t stack = (28672 * thread::internal::StackSizeMultiplier() + page - 1) / page * page;
  err = pthread_attr_setstacksize(&attributes, stack);
  CHECK(err == 0) << ": pthread_attr_setstacksize " << strerror(err);
  pthread_t handle;
  err = pthread_create(&handle, &attributes, entry, nullptr);
  CHECK(err == 0) << ": can't start helper thread: " << strerror(err);
  pthread_attr_destroy(&attributes);
}

namespace thread::internal {

void RunHelperThreadStartHooks() {
  if (exit_timeout_watcher_enabled.load(std::memory_order_acquire)) {
    static absl::once_flag once;
    absl::call_once(once, [] {
      StartHelperThread(&ExitTimeoutWatcher);
      // Exit handlers run in reverse order of registration, so the timeout starts counting only
      // after those registered later have run.
      atexit([] { base::internal::SetProcessIsExiting(); });
    });
  }
  if (liveness_watcher_enabled.load(std::memory_order_acquire)) {
    static absl::once_flag once;
    absl::call_once(once, [] { StartHelperThread(&LivenessWatcher); });
  }
}

void EnableExitTimeoutWatcher() { exit_timeout_watcher_enabled.store(true); }
void EnableLivenessWatcher() { liveness_watcher_enabled.store(true); }
// A sleep already under way keeps its old length.
void SetHelperTimeUnit(int64_t nanoseconds) { time_unit_ns.store(nanoseconds); }

}  // namespace thread::internal
