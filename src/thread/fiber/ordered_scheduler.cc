/*
 * Shares a fixed set of slots among queued records. Enqueue links a record and may hand out a free
 * slot; the slot's holder then calls PickNext for work, and PickNext or Release takes the slot
 * back when none is left for it. live_ counts the waiting and the current records, running_ the
 * slots handed out, and both change only under lock_.
 */
#include "thread/fiber/ordered_scheduler.h"

namespace thread {

using base::scheduling::Schedulable;

OrderedScheduler::OrderedScheduler(base::scheduling::Domain* domain)
    : Scheduler(domain), lifo_(false) {
  AllocateSlots();
}

OrderedScheduler::OrderedScheduler(base::scheduling::Scheduler* parent, int num_slots)
    : Scheduler(parent, num_slots), lifo_(true) {
  AllocateSlots();
}

void OrderedScheduler::AllocateSlots() {
  for (int i = 0; i < num_slots(); ++i) free_slots_.push_back(AllocateSchedulable(this));
}

OrderedScheduler::~OrderedScheduler() {
  for (Schedulable* slot : free_slots_) ReturnSchedulable(slot);
}

void OrderedScheduler::PushBack(Schedulable* record) {
  record->next = nullptr;
  if (tail_ == nullptr) {
    head_ = tail_ = record;
  } else {
    tail_->next = record;
    tail_ = record;
  }
}

void OrderedScheduler::PushFront(Schedulable* record) {
  record->next = head_;
  head_ = record;
  if (tail_ == nullptr) tail_ = record;
}

Schedulable* OrderedScheduler::PopFront() {
  Schedulable* record = head_;
  if (record == nullptr) return nullptr;
  head_ = record->next;
  if (head_ == nullptr) tail_ = nullptr;
  record->next = nullptr;
  return record;
}

Schedulable* OrderedScheduler::Enqueue(Schedulable* record) {
  return lock_.Run([&]() -> Schedulable* {
    if (lifo_) {
      PushFront(record);
    } else {
      PushBack(record);
    }
    ++live_;
    // free_slots_ holds num_slots() - running_ entries, so back() has one whenever running_ is
    // below the limit.
    if (running_ >= num_slots()) return nullptr;
    ++running_;
    Schedulable* slot = free_slots_.back();
    free_slots_.pop_back();
    return slot;
  });
}

Schedulable* OrderedScheduler::PickNext(Schedulable* slot, Schedulable* current,
                                        bool still_runnable) {
  return lock_.Run([&]() -> Schedulable* {
    if (current != nullptr && still_runnable) {
      if (head_ == nullptr) return current;
      Schedulable* next = PopFront();
      // A yielding record goes to the back even in a child, so those already waiting get their
      // turn first.
      PushBack(current);
      return next;
    }
    // Records beyond the slots handed out mean work for this slot. With two slots, A current and B
    // queued for the second, live_ and running_ are both 2: A's slot goes back and B stays for the
    // other.
    if (current != nullptr && live_-- <= running_) {
      free_slots_.push_back(slot);
      --running_;
      return nullptr;
    }
    return PopFront();
  });
}

bool OrderedScheduler::Release(Schedulable* slot, Schedulable* current, bool requeue) {
  return lock_.Run([&] {
    if (requeue) {
      PushBack(current);
      return true;
    }
    if (live_-- > running_) return true;
    free_slots_.push_back(slot);
    --running_;
    return false;
  });
}

}  // namespace thread
