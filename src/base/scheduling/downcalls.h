// How work moves between slots, and how blocking in the synchronisation library reaches the
// scheduler. Each operation may be called from any thread. A thread that runs no schedulable
// bypasses all of it and blocks in the kernel.
#pragma once

#include "absl/time/time.h"
#include "base/scheduling/schedulable.h"

namespace base::scheduling {

// Makes `record` runnable and gives whatever must run now to its domain.
void Wake(Schedulable* record);
// The same, but returns the task to run instead of running it.
Schedulable* MarkRunnable(Schedulable* record);
// The running `record` has finished or blocks: gives its slot away and returns the task that now
// holds it, or null.
Schedulable* FinishAndPickNext(Schedulable* record);
// Ends a blocking region of `record`. Fatal when it is not in one.
Schedulable* DomainObservedWakeup(Schedulable* record);
// At an armed hand-off point, records `target` for a direct switch and returns true.
bool TryDirectHandoff(Schedulable* target);
// Arms the calling thread's hand-off point.
void ArmDirectHandoff();
// Gives up the current schedulable's slot: true when it keeps running or is woken, false when
// `deadline` passed first.
bool Reschedule(bool yield, absl::Time deadline);

// Marks a stretch in which the calling thread blocks in the kernel, so that its slot serves other
// work meanwhile. Nestable; does nothing on a thread that runs no schedulable.
class BlockingRegion {
 public:
  BlockingRegion();
  ~BlockingRegion();
  BlockingRegion(const BlockingRegion&) = delete;
  BlockingRegion& operator=(const BlockingRegion&) = delete;

 private:
  Schedulable* schedulable_;
};

}  // namespace base::scheduling
