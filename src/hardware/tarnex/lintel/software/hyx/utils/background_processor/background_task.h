// A piece of work that a HyxBackgroundProcessor runs when the task's event descriptor becomes
// readable: at once (an eventfd, written once), or on a timer (a timerfd, once or every period).
#pragma once

#include <sys/timerfd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"

namespace hardware::tarnex::hyx::utils {

// Always held through std::shared_ptr; the processor keeps a reference while the task is
// registered. Thread-safe.
class HyxBackgroundTask {
 public:
  enum State : uint32_t {
    kIdle = 0,       // New or cancelled.
    kScheduled = 1,  // Registered, waiting for its descriptor.
    kRunning = 2,
    kFinished = 3,  // A one-shot task that has run and left its processor.
  };
  enum Type : uint32_t { kImmediate = 0, kPeriodic = 1 };

  // Runs `callback` `period_us` microseconds after it is scheduled and, unless `one_shot`, every
  // period after that. The timer descriptor is made when the timer is first armed.
  static std::shared_ptr<HyxBackgroundTask> CreatePeriodicTask(
      const std::function<void()>& callback, int64_t period_us, bool one_shot);
  // The marker that stops a processor's thread.
  static std::shared_ptr<HyxBackgroundTask> CreateTerminatorTask();

  ~HyxBackgroundTask();
  HyxBackgroundTask(const HyxBackgroundTask&) = delete;
  HyxBackgroundTask& operator=(const HyxBackgroundTask&) = delete;

  // Makes the descriptor readable: arms the timer with the period, or writes the eventfd.
  absl::Status Prepare();
  // Arms the timer to expire after `delay_us` microseconds, and every `delay_us` after unless the
  // task is one-shot; 0 disarms it. Only periodic tasks have timers.
  absl::Status SetTimer(int64_t delay_us);
  absl::Status PauseTimer() { return SetTimer(0); }
  absl::Status ResetTimer() { return SetTimer(period_us_); }

  bool CanBeScheduled() const;
  State GetState() const { return static_cast<State>(state_.load()); }
  void SetState(State state) { state_.store(state); }
  Type GetType() const { return type_; }
  bool IsOneShot() const { return one_shot_; }
  bool IsTerminator() const { return terminator_; }

  // -1 while the task has none.
  int GetFd() const;
  // Consumes the descriptor's readiness and returns its count, or 0 when there was none.
  uint64_t ReadFd();
  // Held while the callback runs.
  absl::Mutex& GetRunMutex() ABSL_LOCK_RETURNED(run_mutex_) { return run_mutex_; }

  void Run();
  // Counts one completed run.
  void Notify();
  // Waits until `count` completed runs have been counted since the last wait, and takes them.
  void WaitForCompletions(int64_t count);

 private:
  HyxBackgroundTask(Type type, std::function<void()> callback, int64_t period_us, bool one_shot,
                    bool terminator);

  std::atomic<uint32_t> state_{kIdle};
  const Type type_;
  itimerspec timer_spec_ ABSL_GUARDED_BY(fd_mutex_) = {};
  const int64_t period_us_;
  const bool one_shot_;
  const bool terminator_;
  int fd_ ABSL_GUARDED_BY(fd_mutex_) = -1;
  mutable absl::Mutex fd_mutex_;
  absl::Mutex run_mutex_;
  const std::function<void()> callback_;

  absl::Mutex completions_mutex_;
  int64_t completions_ ABSL_GUARDED_BY(completions_mutex_) = 0;
  absl::CondVar completed_;
};

}  // namespace hardware::tarnex::hyx::utils
