/*
 * Builds the tree of schedulers and manages the memory of schedulers and records by reference
 * count. Records and child schedulers hold a reference to the scheduler they come from, so one
 * that was shut down stays until they are gone. The last Unref hands the deletion to RunOrDefer,
 * and deleting a child then releases its parent, which can free a branch upwards.
 */
#include "base/scheduling/scheduler.h"

#include <cstdlib>
#include <new>

#include "absl/base/internal/raw_logging.h"
#include "absl/log/check.h"
#include "base/scheduling/domain.h"

namespace base::scheduling {
namespace {

Schedulable* NewRecord(Schedulable::Kind kind, Scheduler* owner) {
  void* memory = std::aligned_alloc(alignof(Schedulable), sizeof(Schedulable));
  // Value-initialisation leaves the link, queue pointer and flags null or zero. The memory comes
  // from aligned_alloc, so FreeRecord destroys the object and calls free instead of using delete.
  auto* record = new (memory) Schedulable{};
  record->kind = kind;
  record->runnable_count.store(kNotRunnable, std::memory_order_relaxed);
  record->owner = owner;
  return record;
}

void FreeRecord(Schedulable* record) {
  record->~Schedulable();
  std::free(record);
}

void DeleteScheduler(void* scheduler) { delete static_cast<Scheduler*>(scheduler); }

}  // namespace

Scheduler::Scheduler(Domain* domain)
    : domain_(domain), parent_(nullptr), depth_(0), num_slots_(domain->num_slots()) {
  ABSL_RAW_CHECK(!domain->root_scheduler_, "domain already has a root scheduler");
  domain->root_scheduler_ = this;
}

Scheduler::Scheduler(Scheduler* parent, int num_slots)
    : domain_(parent->domain_), parent_(parent), depth_(parent->depth_ + 1), num_slots_(num_slots) {
  CHECK_GE(parent->num_slots(), num_slots_);
  parent->references_.fetch_add(1, std::memory_order_relaxed);
}

Scheduler::~Scheduler() {
  if (parent_ != nullptr) parent_->Unref();
}

Schedulable* Scheduler::NewSchedulable(Schedulable::Kind kind) {
  references_.fetch_add(1, std::memory_order_relaxed);
  return NewRecord(kind, this);
}

void Scheduler::DeleteSchedulable(Schedulable* record) {
  // Unref comes last because it may delete this scheduler.
  FreeRecord(record);
  Unref();
}

Schedulable* Scheduler::AllocateSchedulable(Scheduler* scheduler) {
  // A child's node belongs to the parent and keeps it referenced; a root's node has no owner, so
  // ReturnSchedulable frees it directly.
  Schedulable* node = scheduler->parent_ != nullptr
                          ? scheduler->parent_->NewSchedulable(Schedulable::kNode)
                          : NewRecord(Schedulable::kNode, nullptr);
  node->subject.scheduler = scheduler;
  return node;
}

void Scheduler::ReturnSchedulable(Schedulable* record) {
  if (record->owner != nullptr) {
    record->owner->DeleteSchedulable(record);
  } else {
    FreeRecord(record);
  }
}

void Scheduler::Shutdown(void* argument) {
  // Set first, so that OnShutdown already sees the scheduler as shut down.
  shut_down_ = true;
  OnShutdown(argument);
  Unref();
}

void Scheduler::DeferredUnref(Scheduler* scheduler) { RunOrDefer(&DeleteScheduler, scheduler); }

void Scheduler::Ref() { references_.fetch_add(1, std::memory_order_relaxed); }

void Scheduler::Unref() {
  if (references_.fetch_sub(1) == 1) RunOrDefer(&DeleteScheduler, this);
}

}  // namespace base::scheduling
