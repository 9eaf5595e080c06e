// A tree of schedulers under a domain's root decides which schedulable gets a free slot.
//
// A scheduler lives while references remain: its creation reference (dropped by Shutdown or
// DeferredUnref), one per child scheduler and one per record it made. It is always deleted
// through RunOrDefer, never inside a scheduling section. Enqueue and PickNext are called without
// any lock of the framework: a concrete scheduler locks itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/scheduling/schedulable.h"

namespace base::scheduling {

class Domain;

class Scheduler {
 public:
  // The root of `domain`, with the domain's slots. Fatal when the domain has a root already.
  explicit Scheduler(Domain* domain);
  // A child with `num_slots`, at most its parent's (fatal otherwise).
  Scheduler(Scheduler* parent, int num_slots);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // A new record of `kind` owned by this scheduler, which it keeps referenced.
  virtual Schedulable* NewSchedulable(Schedulable::Kind kind);
  virtual ~Scheduler();
  // `record` has just become runnable. Returns a node of this scheduler that has become
  // runnable in turn and must be propagated to the parent, or null.
  virtual Schedulable* Enqueue(Schedulable* record) = 0;
  // What runs in `node`'s slot after `previous` (maybe null) gave it up. When `still_runnable`,
  // the previous holder stays queued.
  virtual Schedulable* PickNext(Schedulable* node, Schedulable* previous, bool still_runnable) = 0;
  // Whether `node`'s slot goes on to another schedulable after `current` leaves it; `requeue`
  // puts `current` back in the queue. Used by domains, not by the framework.
  virtual bool Release(Schedulable* node, Schedulable* current, bool requeue) = 0;
  // Frees a record of this scheduler and drops the reference that its creation took.
  virtual void DeleteSchedulable(Schedulable* record);
  virtual void OnShutdown(void* /*argument*/) {}

  // A node for `scheduler`'s slot in its parent (or a bare one for a root).
  static Schedulable* AllocateSchedulable(Scheduler* scheduler);
  // Returns a record to its owner, or frees it when it has none.
  static void ReturnSchedulable(Schedulable* record);

  // Marks the scheduler shut down and drops the creation reference.
  void Shutdown(void* argument);
  static void DeferredUnref(Scheduler* scheduler);

  void Ref();
  void Unref();

  Domain* domain() const { return domain_; }
  Scheduler* parent() const { return parent_; }
  int depth() const { return depth_; }
  int num_slots() const { return num_slots_; }
  bool is_shut_down() const { return shut_down_; }

 private:
  Domain* const domain_;
  Scheduler* const parent_;
  const int depth_;
  const int num_slots_;
  std::atomic<uint32_t> references_{1};
  bool shut_down_ = false;
};

// Runs `function(argument)` now with rescheduling disabled, or, inside a scheduling section, when
// the outermost section ends.
void RunOrDefer(void (*function)(void*), void* argument);

}  // namespace base::scheduling
