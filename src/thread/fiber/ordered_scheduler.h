// A scheduler that is a queue with a slot limit: at most num_slots of its schedulables run at
// once, the others wait in arrival order (a root) or newest first (a child).
#pragma once

#include "absl/container/inlined_vector.h"
#include "base/scheduling/domain.h"
#include "base/scheduling/scheduler.h"
#include "thread/fiber/combining_lock.h"

namespace thread {

class OrderedScheduler final : public base::scheduling::Scheduler {
 public:
  // The root of `domain`, first in first out.
  explicit OrderedScheduler(base::scheduling::Domain* domain);
  // A child of `parent` with `num_slots`, at most the parent's; the newest arrival runs next.
  OrderedScheduler(base::scheduling::Scheduler* parent, int num_slots);
  ~OrderedScheduler() override;

  base::scheduling::Schedulable* Enqueue(base::scheduling::Schedulable* record) override;
  base::scheduling::Schedulable* PickNext(base::scheduling::Schedulable* slot,
                                          base::scheduling::Schedulable* current,
                                          bool still_runnable) override;
  bool Release(base::scheduling::Schedulable* slot, base::scheduling::Schedulable* current,
               bool requeue) override;

 private:
  void AllocateSlots();
  void PushBack(base::scheduling::Schedulable* record);
  void PushFront(base::scheduling::Schedulable* record);
  base::scheduling::Schedulable* PopFront();

  internal::CombiningLock lock_;
  const bool lifo_;
  int running_ = 0;
  int live_ = 0;
  base::scheduling::Schedulable* head_ = nullptr;
  base::scheduling::Schedulable* tail_ = nullptr;
  absl::InlinedVector<base::scheduling::Schedulable*, 2> free_slots_;
};

}  // namespace thread
