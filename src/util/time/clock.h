// Time as a dependency, so that code that waits can be tested without waiting.
#pragma once

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace util {

class Clock {
 public:
  // The process's real-time clock. Made on first use and never destroyed.
  static Clock* RealClock();

  virtual ~Clock() = default;
  virtual absl::Time Now() = 0;
  virtual void Sleep(absl::Duration duration) = 0;
  // Returns at once for a time that has passed.
  virtual void SleepUntil(absl::Time wakeup_time) = 0;
  // With `mutex` held, waits until `condition` holds or the clock reaches `deadline`, and returns
  // whether the condition holds.
  virtual bool AwaitWithDeadline(absl::Mutex* mutex, const absl::Condition& condition,
                                 absl::Time deadline) = 0;
};

}  // namespace util
