// The hand-off protocol. Every change of a runnable count happens inside a scheduling section of
// the calling thread; actions deferred meanwhile (such as deleting a scheduler) run when the
// outermost section ends, so that no scheduler disappears under a walk of the tree.
#include "base/scheduling/downcalls.h"

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "absl/base/internal/raw_logging.h"
#include "absl/debugging/leak_check.h"
#include "absl/synchronization/internal/create_thread_identity.h"
#include "absl/synchronization/internal/kernel_timeout.h"
#include "absl/synchronization/internal/per_thread_sem.h"
#include "absl/synchronization/internal/waiter.h"
#include "base/malloc_extension.h"
#include "base/per_thread.h"
#include "base/scheduling/domain.h"
#include "base/scheduling/scheduler.h"
#include "base/scheduling/thread_state.h"

namespace base::scheduling {
namespace {

using DeferredActions = std::vector<std::pair<void (*)(void*), void*>>;

PerThreadSlot deferred_actions([](void* actions) {
  delete static_cast<DeferredActions*>(actions);
});
// 0: idle; 1: armed; otherwise the target of a direct hand-off.
PerThreadSlot handoff_word(nullptr);
constexpr uintptr_t kArmed = 1;

DeferredActions& ThreadDeferredActions() {
  void** slot = deferred_actions.Address();
  if (*slot == nullptr) {
    // Freed at thread exit, which the main thread never reaches.
    *slot = absl::IgnoreLeak(new DeferredActions);
  }
  return *static_cast<DeferredActions*>(*slot);
}

Domain* DomainOf(Schedulable* record) {
  return record->owner != nullptr ? record->owner->domain() : record->subject.scheduler->domain();
}

// Runs `body` inside a section and returns its result by the exit protocol.
template <typename Body>
Schedulable* InSection(Body body) {
  ThreadState* state = CurrentThreadState();
  // A section that a scheduler opens inside another (by waking a record from Enqueue, say) leaves
  // the state to the outer one, which alone runs what was deferred.
  const bool nested = (state->section & ThreadState::kInSection) != 0 &&
                      (state->section & ThreadState::kDraining) == 0;
  state->section |= ThreadState::kInSection;
  Schedulable* result = body();
  if (nested) return result;
  if (state->section == ThreadState::kInSection) {
    state->section = 0;
    return result;
  }
  if ((state->section & ThreadState::kDraining) != 0) {
    if (result != nullptr && result == state->current.load(std::memory_order_relaxed)) {
      state->section |= ThreadState::kOwnReturned;
      return nullptr;
    }
    return result;
  }
  if ((state->section & ThreadState::kDeferredPending) != 0) {
    state->section |= ThreadState::kDraining;
    DeferredActions& actions = ThreadDeferredActions();
    while (!actions.empty()) {
      const auto [function, argument] = actions.back();
      actions.pop_back();
      function(argument);
    }
    if ((state->section & ThreadState::kOwnReturned) != 0) {
      // The thread's own schedulable was made runnable by a deferred action, so the thread goes
      // on running it and the result runs elsewhere.
      if (result != nullptr) DomainOf(result)->Run(result);
      result = state->current.load(std::memory_order_relaxed);
    }
    state->section = 0;
    return result;
  }
  state->section &= ~ThreadState::kInSection;
  return result;
}

// Inside a section. Walks down from `record`'s slot until a task holds it.
Schedulable* HandOff(Schedulable* record, bool yield) {
  Schedulable* node = record;
  Schedulable* previous = nullptr;
  if (record->kind == Schedulable::kTask) {
    node = record->link;
    previous = record;
    record->link = nullptr;
  }
  bool still = yield;
  for (;;) {
    Scheduler* scheduler = node->subject.scheduler;
    Schedulable* next;
    for (;;) {
      if (previous != nullptr && !still) still = previous->runnable_count.fetch_sub(1) > 0;
      next = scheduler->PickNext(node, previous, still);
      if (next != nullptr) break;
      if (node->owner == nullptr) {
        // A free root slot: it stays taken while wake-ups arrived meanwhile.
        const int32_t old = node->runnable_count.fetch_sub(1);
        previous = nullptr;
        still = still && old < 1;
        if (old <= 0) return nullptr;
        continue;
      }
      still = false;
      scheduler = node->owner;
      previous = node;
      node = node->link;
    }
    next->link = node;
    previous = nullptr;
    still = false;
    if (next->kind == Schedulable::kTask) return next;
    node = next;
  }
}

// Inside a section. Counts are meant to wrap, so the transition is judged on the wider sum.
Schedulable* AdjustRunnable(Schedulable* record, int32_t delta) {
  while (record != nullptr) {
    const int32_t old = record->runnable_count.fetch_add(delta);
    if (old >= 0 || int64_t{old} + delta < 0) return nullptr;
    if (record->owner == nullptr) return HandOff(record, false);
    record = record->owner->Enqueue(record);
    delta = 1;
  }
  return nullptr;
}

Schedulable* Adjusted(Schedulable* record, int32_t delta) {
  return InSection([&] { return AdjustRunnable(record, delta); });
}

void WakeWithReschedulingDisabled(Schedulable* record) {
  if (Schedulable* next = Adjusted(record, 1)) DomainOf(next)->Run(next);
}

}  // namespace

void Wake(Schedulable* record) {
  ScopedReschedulingDisabled disabled;
  WakeWithReschedulingDisabled(record);
}

Schedulable* MarkRunnable(Schedulable* record) {
  ScopedReschedulingDisabled disabled;
  return Adjusted(record, 1);
}

Schedulable* FinishAndPickNext(Schedulable* record) {
  ScopedReschedulingDisabled disabled;
  record->runnable_count.fetch_add(kFinishDelta);
  return InSection([&] { return HandOff(record, false); });
}

Schedulable* DomainObservedWakeup(Schedulable* record) {
  ScopedReschedulingDisabled disabled;
  ABSL_RAW_CHECK(record->runnable_count.load(std::memory_order_relaxed) < kSynchronizeBlockMinCount,
                 "unmatched DomainObservedWakeup()");
  return Adjusted(record, kObservedWakeupDelta);
}

bool TryDirectHandoff(Schedulable* target) {
  void** word = handoff_word.Address();
  if (reinterpret_cast<uintptr_t>(*word) != kArmed) return false;
  Schedulable* current = CurrentSchedulable();
  if (current == nullptr || current->owner == nullptr || target->owner == nullptr) return false;
  if (target->owner->domain() != current->owner->domain()) return false;
  *word = target;
  return true;
}

void ArmDirectHandoff() { *handoff_word.Address() = reinterpret_cast<void*>(kArmed); }

void RunOrDefer(void (*function)(void*), void* argument) {
  ThreadState* state = CurrentThreadState();
  if ((state->section & ThreadState::kInSection) != 0) {
    state->section |= ThreadState::kDeferredPending;
    ThreadDeferredActions().emplace_back(function, argument);
    return;
  }
  ScopedReschedulingDisabled disabled;
  function(argument);
}

bool Reschedule(bool yield, absl::Time deadline) {
  void** word = handoff_word.Address();
  if (const auto target = reinterpret_cast<uintptr_t>(*word); target > kArmed) {
    *word = reinterpret_cast<void*>(kArmed);
    ScopedReschedulingDisabled disabled;
    WakeWithReschedulingDisabled(reinterpret_cast<Schedulable*>(target));
  }
  ScopedReschedulingDisabled disabled;
  Schedulable* const current = CurrentSchedulable();
  ABSL_RAW_CHECK(current != nullptr && current->link != nullptr,
                 "Attempt to reschedule without a slot (inside PBR?).");
  Domain* const domain = DomainOf(current);
  domain->BeforeReschedule(current);
  Schedulable* const next = InSection([&] { return HandOff(current, yield); });
  if (next == current) return true;
  if (next != nullptr) return domain->Switch(current, next, deadline);
  return domain->Block(current, deadline);
}

BlockingRegion::BlockingRegion() : schedulable_(CurrentSchedulable()) {
  if (schedulable_ == nullptr) return;
  ThreadState* state = CurrentThreadState();
  if (state->blocking_depth++ != 0) return;
  if (state->rescheduling_disabled < 1) {
    DomainOf(schedulable_)->DomainStartPBR(schedulable_);
  } else {
    ++state->rescheduling_disabled;
  }
}

BlockingRegion::~BlockingRegion() {
  if (schedulable_ == nullptr) return;
  ThreadState* state = CurrentThreadState();
  if (--state->blocking_depth != 0) return;
  if (state->rescheduling_disabled < 2) {
    const int saved_errno = errno;
    DomainOf(schedulable_)->DomainEndPBR(schedulable_);
    errno = saved_errno;
  } else {
    --state->rescheduling_disabled;
  }
}

}  // namespace base::scheduling

extern "C" {

void ABSL_INTERNAL_C_SYMBOL(AbslInternalPerThreadSemPost)(
    absl::base_internal::ThreadIdentity* identity) {
  using base::scheduling::ThreadState;
  ThreadState* state = base::scheduling::StateOf(identity);
  if (state->current.load(std::memory_order_acquire) != nullptr) {
    base::scheduling::ThreadStateLock lock(state);
    if (auto* current = state->current.load(std::memory_order_relaxed)) {
      base::scheduling::Wake(current);
      return;
    }
  }
  absl::synchronization_internal::Waiter::GetWaiter(identity)->Post();
}

bool ABSL_INTERNAL_C_SYMBOL(AbslInternalPerThreadSemWait)(
    absl::synchronization_internal::KernelTimeout timeout) {
  absl::base_internal::ThreadIdentity* identity =
      absl::synchronization_internal::GetOrCreateCurrentThreadIdentity();
  base::scheduling::ThreadState* state = base::scheduling::StateOf(identity);
  const int ticker = identity->ticker.load(std::memory_order_relaxed);
  identity->wait_start.store(ticker != 0 ? ticker : 1, std::memory_order_relaxed);
  identity->is_idle.store(false, std::memory_order_relaxed);
  if (identity->blocked_count_ptr != nullptr) {
    identity->blocked_count_ptr->fetch_add(1, std::memory_order_relaxed);
  }
  bool woken;
  // With rescheduling disabled the thread is inside the framework itself (or has given up its
  // slot), where giving the slot away again would recurse.
  if (state->current.load(std::memory_order_relaxed) != nullptr &&
      state->rescheduling_disabled == 0) {
    const absl::Time deadline = timeout.has_timeout() ? absl::FromUnixNanos(timeout.MakeAbsNanos())
                                                      : absl::InfiniteFuture();
    woken = base::scheduling::Reschedule(false, deadline);
  } else {
    woken = absl::synchronization_internal::Waiter::GetWaiter(identity)->Wait(timeout);
  }
  if (identity->blocked_count_ptr != nullptr) {
    identity->blocked_count_ptr->fetch_sub(1, std::memory_order_relaxed);
  }
  if (identity->is_idle.load(std::memory_order_relaxed)) base::MallocExtensionMarkThreadBusy();
  identity->is_idle.store(false, std::memory_order_relaxed);
  identity->wait_start.store(0, std::memory_order_relaxed);
  return woken;
}

}  // extern "C"
