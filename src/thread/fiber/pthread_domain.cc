/*
 * Carries schedulables on threads and parks them on semaphores. CreateTask stores the entry in a
 * record; the first Run starts a thread, which binds the record by setting its flag and pointing
 * bound at its own semaphore, and from then on Run only posts that semaphore. Block waits for the
 * post, and Switch runs one record and blocks another. threads_ counts the threads from before
 * their start until they have deleted themselves.
 */
#include "thread/fiber/pthread_domain.h"

#include <sched.h>
#include <semaphore.h>

#include <cerrno>
#include <string>

#include "absl/base/internal/raw_logging.h"
#include "base/scheduling/downcalls.h"
#include "base/scheduling/scheduler.h"
#include "base/scheduling/thread_state.h"
#include "thread/fiber/fiber.h"
#include "thread/fiber/stack_class.h"
#include "thread/thread.h"

namespace thread {

using base::scheduling::Schedulable;

class PthreadDomainThread final : public Thread {
 public:
  PthreadDomainThread(PthreadDomain* domain, Schedulable* first, const ThreadOptions& options)
      : Thread(options, domain->name() + "-PDomainT"), domain_(domain), first_(first) {
    sem_init(&semaphore_, 0, 0);
  }
  ~PthreadDomainThread() override { sem_destroy(&semaphore_); }

 protected:
  void Run() override {
    Schedulable* task = first_;
    Bind(task);
    for (;;) {
      base::scheduling::SetCurrentSchedulable(task);
      entry_(argument_);
      base::scheduling::SetCurrentSchedulable(nullptr);
      Schedulable* next = base::scheduling::FinishAndPickNext(task);
      base::scheduling::Scheduler::ReturnSchedulable(task);
      if (next == nullptr) break;
      // A bound record has a thread of its own, so it is woken there and this thread ends; an
      // unbound one is taken over here without starting a thread.
      if ((next->flags.load(std::memory_order_acquire) &
           PthreadDomain::kSchedulableManagedFlagBound) != 0) {
        domain_->Run(next);
        break;
      }
      task = next;
      Bind(task);
    }
    // The domain is copied out because the delete frees domain_, and the count drops last, since
    // the domain's destructor may finish as soon as it reads zero.
    PthreadDomain* domain = domain_;
    delete this;
    domain->threads_.fetch_sub(1, std::memory_order_acq_rel);
  }

 private:
  void Bind(Schedulable* task) {
    const uint32_t before = task->flags.fetch_or(PthreadDomain::kSchedulableManagedFlagBound,
                                                 std::memory_order_acq_rel);
    ABSL_RAW_CHECK((before & PthreadDomain::kSchedulableManagedFlagBound) == 0,
                   "schedulable already bound");
    entry_ = task->subject.entry;
    argument_ = task->argument;
    task->subject.bound = &semaphore_;
  }

  PthreadDomain* domain_;
  Schedulable* first_;
  void (*entry_)(void*) = nullptr;
  void* argument_ = nullptr;
  sem_t semaphore_;
};

PthreadDomain::PthreadDomain(absl::string_view name, int concurrency)
    : Domain(name, concurrency),
      default_stack_size_(static_cast<uint32_t>(internal::kDefaultFiberStackSize)) {}

PthreadDomain::~PthreadDomain() {
  while (threads_.load(std::memory_order_acquire) != 0) sched_yield();
}

PthreadDomain* CreatePthreadDomain(absl::string_view name, int concurrency) {
  auto* domain = new PthreadDomain(name, concurrency);
  base::scheduling::RegisterDomain(domain);
  return domain;
}

Schedulable* PthreadDomain::CreateTask(base::scheduling::Scheduler* scheduler, void (*entry)(void*),
                                       void* argument) {
  ABSL_RAW_CHECK(scheduler->domain() == this, "scheduler from remote domain");
  Schedulable* task = scheduler->NewSchedulable(Schedulable::kTask);
  task->subject.entry = entry;
  task->argument = argument;
  // Run casts the argument of a record with this flag to a Fiber; a plain task's argument may be
  // anything, so the flag must be off.
  task->flags.fetch_and(~kCarriesFiber, std::memory_order_relaxed);
  return task;
}

void PthreadDomain::Run(Schedulable* task) {
  if ((task->flags.load(std::memory_order_acquire) & kSchedulableManagedFlagBound) != 0) {
    sem_post(static_cast<sem_t*>(task->subject.bound));
    return;
  }
  int64_t requested = default_stack_size_;
  if ((task->flags.load(std::memory_order_acquire) & kCarriesFiber) != 0) {
    requested = static_cast<Fiber*>(task->argument)->attributes().stack_size;
  }
  ThreadOptions options;
  // The stack is a power of two: 10000 bytes asked for become class 2, which is 16384.
  options.stack_size = internal::StackClassBytes(internal::StackClassFor(requested));
  threads_.fetch_add(1, std::memory_order_acq_rel);
  (new PthreadDomainThread(this, task, options))->Start();
}

bool PthreadDomain::Block(Schedulable* task, absl::Time deadline) {
  sem_t* semaphore = static_cast<sem_t*>(task->subject.bound);
  if (deadline == absl::InfiniteFuture()) {
    while (sem_wait(semaphore) != 0) {
      ABSL_RAW_CHECK(errno == EINTR, "unexpected wait exit");
    }
    return true;
  }
  // An absolute time, so a retry after EINTR does not lengthen the wait.
  const timespec until = absl::ToTimespec(deadline);
  while (sem_timedwait(semaphore, &until) != 0) {
    if (errno == EINTR) continue;
    ABSL_RAW_CHECK(errno == ETIMEDOUT, "unexpected wait exit");
    // MarkRunnable decides how to go on after the timeout: null means wait for the post, another
    // record means run that one and wait, and the task itself means continue at once. The result
    // is false in each case.
    Schedulable* next = base::scheduling::MarkRunnable(task);
    if (next == nullptr) {
      Block(task, absl::InfiniteFuture());  // A wake-up is on its way.
    } else if (next != task) {
      Switch(task, next, absl::InfiniteFuture());
    }
    return false;
  }
  return true;
}

bool PthreadDomain::Switch(Schedulable* current, Schedulable* next, absl::Time deadline) {
  // The semaphore keeps a post that comes before the wait, so next may wake current before it
  // blocks.
  Run(next);
  return Block(current, deadline);
}

bool PthreadDomain::Adopt(Schedulable* current, Schedulable* next, void (**entry)(void*),
                          void** argument) {
  // Only the caller that sets the flag gets the entry. The record then shares the current one's
  // semaphore, so a later Run of it posts there; on false, entry and argument are untouched.
  const uint32_t before =
      next->flags.fetch_or(kSchedulableManagedFlagBound, std::memory_order_acq_rel);
  if ((before & kSchedulableManagedFlagBound) != 0) return false;
  *entry = next->subject.entry;
  *argument = next->argument;
  next->subject.bound = current->subject.bound;
  return true;
}

}  // namespace thread
