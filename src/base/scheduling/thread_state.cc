/*
 * Keeps scheduling state for a thread in the tail of its Abseil waiter storage, beside the
 * semaphore waiter at the front. AbslInternalPerThreadSemInit builds both objects, and StateOf
 * computes where the second one lies, so the other accessors depend on that set-up. The current
 * schedulable is read and written under ThreadStateLock because other threads may look at it,
 * while the rescheduling count is changed by its own thread without a lock.
 */
#include "base/scheduling/thread_state.h"

#include <sched.h>

#include <new>

#include "absl/base/internal/raw_logging.h"
#include "absl/synchronization/internal/create_thread_identity.h"
#include "absl/synchronization/internal/waiter.h"
#include "base/per_thread.h"

namespace base::scheduling {
namespace {

using absl::base_internal::ThreadIdentity;
using absl::synchronization_internal::Waiter;

// The waiter uses the front of the identity's waiter state; the scheduling state takes its end.
constexpr size_t kStateOffset =
    (sizeof(ThreadIdentity::WaiterState) - sizeof(ThreadState)) & ~(alignof(ThreadState) - 1);
// The offset is rounded down to the alignment: a 256-byte waiter state and a 32-byte ThreadState
// give 224, which leaves 224 bytes for the waiter.
static_assert(sizeof(Waiter) <= kStateOffset, "the waiter and the scheduling state overlap");

// Identities are recycled, so a thread that ran schedulables leaves none behind at its exit.
void ForgetCurrentSchedulable(void*) {
  ThreadIdentity* identity = absl::base_internal::CurrentThreadIdentityIfPresent();
  // The identity may already be gone, and then there is nothing to clear.
  if (identity == nullptr) return;
  ThreadState* state = StateOf(identity);
  ThreadStateLock lock(state);
  state->current.store(nullptr, std::memory_order_relaxed);
}
PerThreadSlot ran_schedulables(&ForgetCurrentSchedulable);

}  // namespace

// Launder is needed because the object was made by placement new inside a char array.
ThreadState* StateOf(ThreadIdentity* identity) {
  return std::launder(reinterpret_cast<ThreadState*>(identity->waiter_state.data + kStateOffset));
}

ThreadState* CurrentThreadState() {
  return StateOf(absl::synchronization_internal::GetOrCreateCurrentThreadIdentity());
}

// Looking up the state this way does not create an identity as a side effect.
ThreadState* CurrentThreadStateIfPresent() {
  ThreadIdentity* identity = absl::base_internal::CurrentThreadIdentityIfPresent();
  return identity == nullptr ? nullptr : StateOf(identity);
}

Schedulable* CurrentSchedulable() {
  ThreadState* state = CurrentThreadStateIfPresent();
  if (state == nullptr) return nullptr;
  ThreadStateLock lock(state);
  // Relaxed is enough, as the lock already orders this load against the store.
  return state->current.load(std::memory_order_relaxed);
}

void SetCurrentSchedulable(Schedulable* schedulable) {
  ThreadState* state = CurrentThreadState();
  // Arms ForgetCurrentSchedulable for this thread; storing null needs no clean-up at exit.
  if (schedulable != nullptr) ran_schedulables.Set(state);
  ThreadStateLock lock(state);
  state->current.store(schedulable, std::memory_order_relaxed);
}

void DisableRescheduling() { ++CurrentThreadState()->rescheduling_disabled; }

void EnableRescheduling() {
  ThreadState* state = CurrentThreadState();
  // Calls must pair up: after two disables, the second enable brings the count back to zero, and a
  // third stops the process.
  ABSL_RAW_CHECK(state->rescheduling_disabled > 0, "rescheduling was not disabled");
  --state->rescheduling_disabled;
}

bool ReschedulingDisabled() {
  ThreadState* state = CurrentThreadStateIfPresent();
  // A thread without an identity cannot have disabled anything, since DisableRescheduling creates
  // one.
  return state != nullptr && state->rescheduling_disabled > 0;
}

ThreadStateLock::ThreadStateLock(ThreadState* state) : state_(state) {
  while (state_->lock.exchange(true, std::memory_order_acquire)) sched_yield();
}

// The release store pairs with the acquire exchange, so the next holder sees what was written
// under the lock.
ThreadStateLock::~ThreadStateLock() { state_->lock.store(false, std::memory_order_release); }

}  // namespace base::scheduling

// Takes the place of Abseil's weak definition, so both objects exist before the identity is used.
extern "C" void ABSL_INTERNAL_C_SYMBOL(AbslInternalPerThreadSemInit)(
    absl::base_internal::ThreadIdentity* identity) {
  using absl::synchronization_internal::Waiter;
  new (Waiter::GetWaiter(identity)) Waiter();
  // Value-initialization zeroes the state: unlocked, no schedulable, rescheduling enabled.
  new (identity->waiter_state.data + base::scheduling::kStateOffset)
      base::scheduling::ThreadState{};
}
