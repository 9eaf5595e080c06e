// Something that runs tasks, some time after they are handed over.
#pragma once

#include <cstdint>

#include "absl/functional/any_invocable.h"
#include "absl/time/time.h"
#include "base/callback.h"

namespace thread {

class Executor {
 public:
  using Task = absl::AnyInvocable<void() &&>;

  virtual ~Executor() = default;

  // Runs `closure`; waits while the executor is full. A one-shot closure deletes itself.
  virtual void Add(Closure* closure) = 0;
  // Runs `task`; waits while the executor is full.
  virtual void Schedule(Task&& task) = 0;
  virtual void AddBatch(Closure* const* closures, int count) {
    for (int i = 0; i < count; ++i) Add(closures[i]);
  }
  virtual void ScheduleBatch(Task* tasks, int count) {
    for (int i = 0; i < count; ++i) Schedule(std::move(tasks[i]));
  }
  // False, destroying `task`, when the executor is full.
  virtual bool TrySchedule(Task task) = 0;
  // False, destroying `task`, unless it can start without waiting behind others.
  virtual bool TryScheduleNow(Task task) = 0;
  // Runs `closure` after `delay`; a one-shot closure that never runs is deleted.
  virtual void AddAfter(absl::Duration delay, Closure* closure);
  virtual void ScheduleAfter(absl::Duration delay, Task task) = 0;
  virtual void ScheduleAt(absl::Time time, Task task) = 0;
  // About how many tasks wait.
  virtual int32_t PendingEstimate() = 0;
};

}  // namespace thread
