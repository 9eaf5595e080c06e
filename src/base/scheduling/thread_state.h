// The scheduling state of a thread, kept in its Abseil thread identity, where another thread's
// semaphore post can find it. A thread that runs no schedulable leaves all of it at zero.
#pragma once

#include <atomic>
#include <cstdint>

#include "absl/base/internal/thread_identity.h"

namespace base::scheduling {

struct Schedulable;

struct ThreadState {
  // Section flags.
  static constexpr uint32_t kInSection = 1;
  static constexpr uint32_t kDraining = 2;
  static constexpr uint32_t kDeferredPending = 4;
  static constexpr uint32_t kOwnReturned = 8;

  std::atomic<bool> lock;             // Guards `current` against a concurrent post.
  std::atomic<Schedulable*> current;  // Written under `lock`.
  int32_t rescheduling_disabled;
  int32_t blocking_depth;
  uint32_t section;
};

ThreadState* StateOf(absl::base_internal::ThreadIdentity* identity);
// Makes the thread's identity when it has none.
ThreadState* CurrentThreadState();
// Null when the thread has no identity yet.
ThreadState* CurrentThreadStateIfPresent();

// The schedulable that the calling thread runs, or null.
Schedulable* CurrentSchedulable();
// Records what the calling thread runs now; null when it stops running one.
void SetCurrentSchedulable(Schedulable* schedulable);

// Nestable. While disabled, blocking in the thread's code goes to the kernel.
void DisableRescheduling();
void EnableRescheduling();
bool ReschedulingDisabled();

class ScopedReschedulingDisabled {
 public:
  ScopedReschedulingDisabled() { DisableRescheduling(); }
  ~ScopedReschedulingDisabled() { EnableRescheduling(); }
  ScopedReschedulingDisabled(const ScopedReschedulingDisabled&) = delete;
  ScopedReschedulingDisabled& operator=(const ScopedReschedulingDisabled&) = delete;
};

// Guards `current` of a state, possibly another thread's. A leaf lock.
class ThreadStateLock {
 public:
  explicit ThreadStateLock(ThreadState* state);
  ~ThreadStateLock();
  ThreadStateLock(const ThreadStateLock&) = delete;
  ThreadStateLock& operator=(const ThreadStateLock&) = delete;

 private:
  ThreadState* state_;
};

}  // namespace base::scheduling
