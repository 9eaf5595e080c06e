/*
 * Keeps a flag and a list of waiting selects under one spin lock, which is taken before a
 * selector's mutex.
 */
#include "thread/fiber/permanent_event.h"

namespace thread {

PermanentEvent::PermanentEvent() : lock_(absl::base_internal::SCHEDULE_COOPERATIVE_AND_KERNEL) {}

PermanentEvent::~PermanentEvent() { absl::base_internal::SpinLockHolder hold(&lock_); }

void PermanentEvent::Notify() {
  absl::base_internal::SpinLockHolder hold(&lock_);
  notified_.store(true, std::memory_order_release);
  while (internal::SelectWaiter* waiter = waiters_) {
    absl::MutexLock sel_lock(&waiter->sel->mu);
    // Another case may have won this select already; its waiter is then only unlinked. Either way
    // the list shrinks, so the loop ends.
    if (internal::Undecided(waiter->sel)) {
      internal::CompleteWaiter(&waiters_, waiter);
    } else {
      internal::UnlinkWaiter(&waiters_, waiter);
    }
  }
}

bool PermanentEvent::TryOrRegister(internal::SelectWaiter* waiter, bool enlist) {
  absl::base_internal::SpinLockHolder hold(&lock_);
  if (notified_.load(std::memory_order_relaxed)) {
    absl::MutexLock sel_lock(&waiter->sel->mu);
    if (!internal::Undecided(waiter->sel)) return false;
    internal::CompleteWaiter(nullptr, waiter);
    return true;
  }
  if (enlist) internal::AppendWaiter(&waiters_, waiter);
  return false;
}

void PermanentEvent::Unregister(internal::SelectWaiter* waiter) {
  absl::base_internal::SpinLockHolder hold(&lock_);
  // Notify empties the list under the same lock and nothing joins it afterwards, so a notified
  // event has nothing left to unlink.
  if (!notified_.load(std::memory_order_relaxed)) internal::UnlinkWaiter(&waiters_, waiter);
}

}  // namespace thread
