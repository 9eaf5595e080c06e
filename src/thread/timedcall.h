// Callbacks due at an absolute wall-clock time, run on one process-wide thread ("timedcall") that
// starts with the first Schedule and never stops.
//
// Deadlines are seconds since the Unix epoch. Cancelling or destroying a call whose callback runs
// on another thread waits for the callback to return, unless the caller asks not to wait.
// Callbacks run without any lock; their destructors run under the module's lock and so must not
// call into this facility.
#pragma once

#include <atomic>
#include <cstdint>

#include "absl/functional/any_invocable.h"

class TimedCall {
 public:
  TimedCall() = default;
  ~TimedCall();
  TimedCall(const TimedCall&) = delete;
  TimedCall& operator=(const TimedCall&) = delete;

  // Replaces the callback and schedules the call at `deadline` when it is above 0; any other
  // deadline (0, negative, NaN) leaves it unscheduled, which cancels a pending call. Unless
  // `no_wait`, first waits for the call's callback if it runs on another thread.
  void Schedule(absl::AnyInvocable<void()> callback, bool no_wait, double deadline);

  // The state, for tests: kIdle, kFired, kRunning or the pending deadline.
  double deadline_for_testing() const;

  static constexpr double kIdle = -2.0;
  static constexpr double kFired = -1.0;
  static constexpr double kRunning = 0.0;

 private:
  friend class TimedCallModule;

  double deadline_ = kIdle;
  absl::AnyInvocable<void()> callback_;
  int32_t heap_index_ = -1;
  // Set while the call is pending or its callback runs.
  std::atomic<uint8_t> scheduled_{0};
};

// Runs `callback` once at `deadline`, which must be above 0. It cannot be cancelled.
void RunAtDeadline(absl::AnyInvocable<void()> callback, double deadline);
