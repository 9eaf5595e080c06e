/*
 * Gives each task a thread of its own. The first Run starts the thread; when the task gives up its
 * slot to wait, the thread sleeps in Block on the task's semaphore until a later Run posts it.
 * TestScheduler serves records first in, first out, and counts under its mutex the slots given out
 * (running_) and the records that are queued or hold one (live_).
 */
#include "base/scheduling/testing/test_domain.h"

#include <sched.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include "absl/base/internal/raw_logging.h"
#include "base/scheduling/downcalls.h"
#include "base/scheduling/thread_state.h"

namespace base::scheduling::testing {

TestScheduler::TestScheduler(Domain* domain) : Scheduler(domain) { AllocateSlots(); }

TestScheduler::TestScheduler(Scheduler* parent, int num_slots) : Scheduler(parent, num_slots) {
  AllocateSlots();
}

void TestScheduler::AllocateSlots() {
  for (int i = 0; i < num_slots(); ++i) free_slots_.push_back(AllocateSchedulable(this));
}

TestScheduler::~TestScheduler() {
  for (Schedulable* slot : free_slots_) ReturnSchedulable(slot);
}

Schedulable* TestScheduler::Enqueue(Schedulable* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(record);
  ++live_;
  if (running_ == num_slots()) return nullptr;
  ++running_;
  Schedulable* slot = free_slots_.back();
  free_slots_.pop_back();
  return slot;
}

Schedulable* TestScheduler::PickNext(Schedulable* node, Schedulable* previous,
                                     bool still_runnable) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A slot is returned when live_ is no more than running_, even if the queue is not empty,
  // because a slot that Enqueue has just handed out already counts on a queued record. With two
  // slots, one task running and one just enqueued, both counts are 2: the finishing task returns
  // its slot and leaves the record to the other.
  if (previous != nullptr && still_runnable) {
    if (queue_.empty()) return previous;
    queue_.push_back(previous);
  } else if (previous != nullptr && live_-- <= running_) {
    free_slots_.push_back(node);
    --running_;
    return nullptr;
  }
  if (queue_.empty()) return nullptr;
  Schedulable* next = queue_.front();
  queue_.pop_front();
  return next;
}

bool TestScheduler::Release(Schedulable* node, Schedulable* current, bool requeue) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (requeue) {
    queue_.push_back(current);
    return true;
  }
  if (live_-- > running_) return true;
  free_slots_.push_back(node);
  --running_;
  return false;
}

TestDomain::TestDomain(int num_slots) : Domain("test", num_slots) { RegisterDomain(this); }

TestDomain::~TestDomain() {
  while (threads_.load() != 0) sched_yield();
}

Schedulable* TestDomain::CreateTask(Scheduler* scheduler, void (*entry)(void*), void* argument) {
  Schedulable* task = scheduler->NewSchedulable(Schedulable::kTask);
  auto* binding = new Binding;
  sem_init(&binding->semaphore, 0, 0);
  binding->entry = entry;
  binding->argument = argument;
  task->subject.bound = binding;
  return task;
}

void TestDomain::Run(Schedulable* task) {
  Binding* binding = BindingOf(task);
  // The semaphore keeps its post, so a Run that comes before the task reaches its wait is not
  // lost.
  if (binding->started.exchange(true)) {
    sem_post(&binding->semaphore);
    return;
  }
  // Counted before the thread exists, so the destructor cannot see zero too early.
  threads_.fetch_add(1);
  std::thread([this, task] { RunOnThread(task); }).detach();
}

void TestDomain::RunOnThread(Schedulable* task) {
  Binding* binding = BindingOf(task);
  SetCurrentSchedulable(task);
  binding->entry(binding->argument);
  SetCurrentSchedulable(nullptr);
  Schedulable* next = FinishAndPickNext(task);
  sem_destroy(&binding->semaphore);
  delete binding;
  Scheduler::ReturnSchedulable(task);
  // The next task is started before this thread stops counting, since the domain may be destroyed
  // once threads_ is 0.
  if (next != nullptr) Run(next);
  threads_.fetch_sub(1);
}

bool TestDomain::Block(Schedulable* task, absl::Time deadline) {
  blocks_.fetch_add(1);
  sem_t* semaphore = &BindingOf(task)->semaphore;
  if (deadline == absl::InfiniteFuture()) {
    while (sem_wait(semaphore) != 0) ABSL_RAW_CHECK(errno == EINTR, "unexpected wait exit");
    return true;
  }
  const timespec until = absl::ToTimespec(deadline);
  while (sem_timedwait(semaphore, &until) != 0) {
    if (errno == EINTR) continue;
    ABSL_RAW_CHECK(errno == ETIMEDOUT, "unexpected wait exit");
    // After a timeout the task has no slot and must become runnable to get one. Null means that it
    // is queued or was already woken, so it waits for a Run to post the semaphore; another task
    // has to be run first. The result stays false either way.
    Schedulable* next = MarkRunnable(task);
    if (next == nullptr) {
      Block(task, absl::InfiniteFuture());
    } else if (next != task) {
      Switch(task, next, absl::InfiniteFuture());
    }
    return false;
  }
  return true;
}

bool TestDomain::Switch(Schedulable* current, Schedulable* next, absl::Time deadline) {
  // The next task goes first, because Block stops this thread and the slot would sit idle.
  Run(next);
  return Block(current, deadline);
}

void TestDomain::DomainStartPBR(Schedulable* task) {
  blocking_regions_.fetch_add(1);
  Domain::DomainStartPBR(task);
}

}  // namespace base::scheduling::testing
