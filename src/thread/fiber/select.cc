/*
 * Lets one thread wait on several cases with one winner. Select keeps a Selector and one waiter
 * per case as locals, and each case's selectable either completes at once or links the waiter into
 * its list. Whoever completes a case sets picked under the selector's mutex, and later attempts
 * must find it decided. Before returning, Select has its losing waiters unregistered, because they
 * die with the call.
 */
#include "thread/fiber/select.h"

#include <atomic>

#include "absl/base/call_once.h"
#include "absl/container/inlined_vector.h"
#include "absl/log/check.h"
#include "absl/random/distributions.h"
#include "absl/random/random.h"

namespace thread {
namespace internal {

void AppendWaiter(SelectWaiter** head, SelectWaiter* waiter) {
  if (*head == nullptr) {
    waiter->next = waiter->prev = waiter;
    *head = waiter;
    return;
  }
  // The list is circular, so the head's prev is the tail and appending needs no walk.
  SelectWaiter* tail = (*head)->prev;
  waiter->prev = tail;
  waiter->next = *head;
  tail->next = waiter;
  (*head)->prev = waiter;
}

void UnlinkWaiter(SelectWaiter** head, SelectWaiter* waiter) {
  // Already off the list, as when a notification got there first.
  if (waiter->prev == nullptr) return;
  if (waiter->next == waiter) {
    *head = nullptr;
  } else {
    waiter->prev->next = waiter->next;
    waiter->next->prev = waiter->prev;
    if (*head == waiter) *head = waiter->next;
  }
  waiter->prev = waiter->next = nullptr;
}

bool Undecided(Selector* sel) { return sel->picked == -1; }

void CompleteWaiter(SelectWaiter** head, SelectWaiter* waiter) {
  CHECK(waiter->sel->picked == -1) << "Double-notifing selector";
  if (head != nullptr) UnlinkWaiter(head, waiter);
  waiter->sel->picked = waiter->index;
  waiter->sel->cv.Signal();
}

}  // namespace internal

namespace {

std::atomic<uint32_t> random_state{0};

uint32_t NextRandom() {
  static absl::once_flag once;
  absl::call_once(once, [] {
    absl::BitGen seed;
    uint32_t value = absl::Uniform<uint32_t>(seed);
    // Zero would stay zero under the shift and xor below, so it is replaced.
    random_state.store(value == 0 ? 1 : value, std::memory_order_relaxed);
  });
  const uint32_t state = random_state.load(std::memory_order_relaxed);
  const uint32_t next = (state << 1) ^ ((state & 0x80000000u) != 0 ? 0x00400007u : 0);
  random_state.store(next, std::memory_order_relaxed);
  return next;
}

}  // namespace

int32_t Select(util::Clock* clock, absl::Time deadline, absl::Span<const SelectCase> cases) {
  const int32_t n = static_cast<int32_t>(cases.size());
  internal::Selector selector;
  absl::InlinedVector<internal::SelectWaiter, 4> waiters(n);
  absl::InlinedVector<int32_t, 4> order(n);
  if (n > 0) order[0] = 0;
  // Shuffles while filling: for three cases, draws of 0 and then 2 give 1, 0 and then 1, 0, 2.
  for (int32_t p = 1; p < n; ++p) {
    const int32_t j = static_cast<int32_t>(NextRandom() % static_cast<uint32_t>(p + 1));
    order[p] = order[j];
    order[j] = p;
  }
  const bool enlist = deadline != absl::InfinitePast();
  int32_t polled = 0;
  bool decided = false;
  for (int32_t p = 0; p < n && !decided; ++p) {
    internal::SelectWaiter& waiter = waiters[p];
    waiter.index = order[p];
    waiter.c = &cases[order[p]];
    waiter.sel = &selector;
    ++polled;
    decided = cases[order[p]].selectable->TryOrRegister(&waiter, enlist);
  }
  int32_t picked;
  {
    absl::MutexLock lock(&selector.mu);
    if (!decided && enlist) {
      if (clock != nullptr && clock != util::Clock::RealClock() &&
          deadline != absl::InfiniteFuture()) {
        if (!clock->AwaitWithDeadline(
                &selector.mu,
                absl::Condition(
                    +[](internal::Selector* s)
                         ABSL_NO_THREAD_SAFETY_ANALYSIS { return s->picked != -1; },
                    &selector),
                deadline)) {
          selector.picked = n;
        }
      } else {
        while (selector.picked == -1) {
          // A case may win between the timeout and getting the mutex back, so picked is read
          // again. Storing n marks the selector decided, and no case can complete after that.
          if (selector.cv.WaitWithDeadline(&selector.mu, deadline) && selector.picked == -1) {
            selector.picked = n;
          }
        }
      }
    } else if (!decided) {
      selector.picked = n;
    }
    picked = selector.picked;
  }
  // Runs without the selector's mutex, because a selectable such as PermanentEvent takes its own
  // lock first and the mutex second. After a timeout picked is n, so all polled cases are
  // unregistered.
  for (int32_t p = 0; p < polled; ++p) {
    if (waiters[p].index != picked) cases[waiters[p].index].selectable->Unregister(&waiters[p]);
  }
  return picked < n ? picked : -1;
}

}  // namespace thread
