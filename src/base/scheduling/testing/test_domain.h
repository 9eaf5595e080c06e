// A small domain and scheduler for tests: each task gets a thread of its own at its first run and
// blocks on a semaphore; the scheduler is a first-in-first-out queue with a slot limit.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "base/scheduling/domain.h"
#include "base/scheduling/scheduler.h"

namespace base::scheduling::testing {

class TestScheduler final : public Scheduler {
 public:
  explicit TestScheduler(Domain* domain);
  TestScheduler(Scheduler* parent, int num_slots);
  ~TestScheduler() override;

  Schedulable* Enqueue(Schedulable* record) override;
  Schedulable* PickNext(Schedulable* node, Schedulable* previous, bool still_runnable) override;
  bool Release(Schedulable* node, Schedulable* current, bool requeue) override;

 private:
  void AllocateSlots();

  std::mutex mutex_;  // Not an absl::Mutex, whose waits would come back here.
  std::deque<Schedulable*> queue_;
  std::vector<Schedulable*> free_slots_;
  int running_ = 0;
  int live_ = 0;
};

class TestDomain final : public Domain {
 public:
  explicit TestDomain(int num_slots);
  // Waits until every task that it started has finished.
  ~TestDomain() override;

  Schedulable* CreateTask(Scheduler* scheduler, void (*entry)(void*), void* argument) override;
  void Run(Schedulable* task) override;
  bool Block(Schedulable* task, absl::Time deadline) override;
  bool Switch(Schedulable* current, Schedulable* next, absl::Time deadline) override;
  void DomainStartPBR(Schedulable* task) override;
  bool Adopt(Schedulable*, Schedulable*, void (**)(void*), void**) override { return false; }

  int blocking_regions() const { return blocking_regions_.load(); }
  int blocks() const { return blocks_.load(); }

 private:
  struct Binding {
    sem_t semaphore;
    void (*entry)(void*);
    void* argument;
    std::atomic<bool> started{false};
  };
  static Binding* BindingOf(Schedulable* task) {
    return static_cast<Binding*>(task->subject.bound);
  }
  void RunOnThread(Schedulable* task);

  std::atomic<int> threads_{0};
  std::atomic<int> blocking_regions_{0};
  std::atomic<int> blocks_{0};
};

}  // namespace base::scheduling::testing
