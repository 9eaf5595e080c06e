// A scheduling domain runs schedulable work on threads and gives it a fixed number of slots.
// Concrete domains say how tasks get threads, block and switch.
#pragma once

#include <memory>
#include <string>

#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "base/scheduling/schedulable.h"

namespace base::scheduling {

class Scheduler;

class Domain {
 public:
  Domain(absl::string_view name, int num_slots);
  virtual ~Domain();
  Domain(const Domain&) = delete;
  Domain& operator=(const Domain&) = delete;

  // A task of `scheduler`, which belongs to this domain, that will run `entry(argument)`.
  virtual Schedulable* CreateTask(Scheduler* scheduler, void (*entry)(void*), void* argument) = 0;
  // Starts or resumes `task` on a thread.
  virtual void Run(Schedulable* task) = 0;
  // Blocks the calling thread's `task` until it is woken (true) or `deadline` passes (false).
  // absl::InfiniteFuture() waits for good.
  virtual bool Block(Schedulable* task, absl::Time deadline) = 0;
  // Runs `next` and blocks `current` as Block does.
  virtual bool Switch(Schedulable* current, Schedulable* next, absl::Time deadline) = 0;
  // The calling thread, which runs `task`, is about to block in the kernel: its slot goes to
  // other work until DomainEndPBR. Rescheduling stays disabled in between.
  virtual void DomainStartPBR(Schedulable* task);
  virtual void DomainEndPBR(Schedulable* task);
  virtual void BeforeReschedule(Schedulable* /*task*/) {}
  // Lets the calling thread, which runs `current`, run `next` itself. On success sets the entry
  // and argument that it is to call and returns true.
  virtual bool Adopt(Schedulable* current, Schedulable* next, void (**entry)(void*),
                     void** argument) = 0;

  const std::string& name() const { return name_; }
  int num_slots() const { return num_slots_; }
  Scheduler* root_scheduler() const { return root_scheduler_; }
  std::shared_ptr<void> shared_state() const { return shared_state_; }

 protected:
  std::shared_ptr<void> shared_state_;

 private:
  friend class Scheduler;

  std::string name_;
  int num_slots_;
  Scheduler* root_scheduler_ = nullptr;
};

// Adds `domain` to the process's list of live domains, which its destructor leaves.
void RegisterDomain(Domain* domain);
// The number of live registered domains.
int RegisteredDomainCount();

}  // namespace base::scheduling
