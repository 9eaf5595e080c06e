// Waiting for exactly one of several things: a read or a write on a channel, or an event.
//
// Select polls its cases in a fresh random order, registers with each that cannot complete yet,
// and blocks until one completes or the deadline passes. At most one case wins, and only its side
// effect happens (one element read or written). It blocks on a condition variable, so a fiber
// that waits here lets its scheduling domain run other work.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "util/time/clock.h"

namespace thread {

struct SelectCase;

namespace internal {

struct Selector {
  absl::Mutex mu;
  int32_t picked ABSL_GUARDED_BY(mu) = -1;  // Then the winning case, or the case count.
  absl::CondVar cv;
};

struct SelectWaiter {
  const SelectCase* c = nullptr;
  int32_t index = 0;
  Selector* sel = nullptr;
  SelectWaiter* prev = nullptr;  // Null while on no list.
  SelectWaiter* next = nullptr;
};

// What a select can wait on. TryOrRegister completes the waiter's case and returns true, or,
// when `enlist`, registers the waiter to be completed later and returns false.
class Selectable {
 public:
  virtual ~Selectable() = default;
  virtual bool TryOrRegister(SelectWaiter* waiter, bool enlist) = 0;
  virtual void Unregister(SelectWaiter* waiter) = 0;
};

// Circular waiting lists, guarded by their selectable's lock.
void AppendWaiter(SelectWaiter** head, SelectWaiter* waiter);
void UnlinkWaiter(SelectWaiter** head, SelectWaiter* waiter);
// With the waiter's selector locked and undecided: unlinks it from `head` (when it is on a list)
// and makes its case the winner.
void CompleteWaiter(SelectWaiter** head, SelectWaiter* waiter)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(waiter->sel->mu);
bool Undecided(Selector* sel) ABSL_EXCLUSIVE_LOCKS_REQUIRED(sel->mu);

// Copies *source into *destination; constructs it when `destination_holds_value` is false.
using TransferFunction = void (*)(const void* source, void* destination,
                                  bool destination_holds_value);

}  // namespace internal

struct SelectCase {
  internal::Selectable* selectable;
  // A read's variable, or a write's value; null for an event.
  void* value;
  union {
    bool* ok;  // A read's: true when a value was read, false when the channel closed empty.
    internal::TransferFunction transfer;  // A write's.
  };
};

// Returns the index of the case that completed, or -1 when none did by `deadline`.
// absl::InfinitePast() polls once without waiting. A clock other than the real one decides when
// the deadline has passed.
int32_t Select(util::Clock* clock, absl::Time deadline, absl::Span<const SelectCase> cases);
inline int32_t Select(absl::Time deadline, std::initializer_list<SelectCase> cases) {
  return Select(nullptr, deadline, absl::MakeConstSpan(cases.begin(), cases.size()));
}

}  // namespace thread
