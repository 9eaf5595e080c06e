// What a scheduling domain runs: a task, or a node through which a child scheduler takes a slot
// of its parent.
#pragma once

#include <atomic>
#include <cstdint>

namespace base::scheduling {

class Scheduler;

struct alignas(64) Schedulable {
  enum Kind : int32_t { kNode = 1, kTask = 2 };

  Kind kind;
  // Below 0: not runnable. Moving from below 0 to 0 or more makes the record runnable.
  std::atomic<int32_t> runnable_count;
  Scheduler* owner;   // Made it; null for a node made without a parent.
  Schedulable* link;  // The node whose slot runs this record; null while it holds none.
  union {
    Scheduler* scheduler;  // A node's: the scheduler that it stands for.
    void (*entry)(void*);  // A task's, set by its domain.
    void* bound;           // Whatever a domain keeps here while it runs the task.
  } subject;
  Schedulable* next;            // Free for the owner's queue.
  std::atomic<uint32_t> flags;  // The domain's own bits.
  void* argument;               // A task's.
};
static_assert(sizeof(Schedulable) == 64);

// Runnable counts.
inline constexpr int32_t kNotRunnable = -1;
// Finishing or blocking adds this, so that later wake-ups are counted but make nothing runnable.
inline constexpr int32_t kFinishDelta = static_cast<int32_t>(0x80000002u);
inline constexpr int32_t kObservedWakeupDelta = 0x7FFFFFFF;
inline constexpr int32_t kSynchronizeBlockMinCount = -0x40000000;

}  // namespace base::scheduling
