/*
 * Checks the queue order of a scheduler, the single binding of a record and the choice of the
 * default domain. The order test runs five jobs on one slot: job 0 holds it until the other four
 * are queued, so the recorded ids show the order in which they were picked.
 */
#include <atomic>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "base/scheduling/downcalls.h"
#include "gmock/gmock.h"
#include "thread/fiber/init_domain.h"
#include "thread/fiber/ordered_scheduler.h"
#include "thread/fiber/pthread_domain.h"

namespace thread {
namespace {

using base::scheduling::Schedulable;

struct Recorder {
  absl::Mutex mu;
  std::vector<int> order;
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
};

struct Job {
  Recorder* recorder;
  int id;
};

void RunJob(void* argument) {
  auto* job = static_cast<Job*>(argument);
  {
    absl::MutexLock lock(&job->recorder->mu);
    job->recorder->order.push_back(job->id);
  }
  // Spins rather than blocks: a block would hand the slot on.
  while (job->id == 0 && !job->recorder->release.load()) {
  }
  // The last use of the recorder, which lives on the stack of RunFiveJobs and goes once all five
  // jobs have counted.
  job->recorder->finished.fetch_add(1);
}

std::vector<int> RunFiveJobs(PthreadDomain* domain, base::scheduling::Scheduler* scheduler) {
  Recorder recorder;
  constexpr int kJobs = 5;
  std::vector<Job> jobs;
  jobs.reserve(kJobs);
  for (int i = 0; i < kJobs; ++i) jobs.push_back({&recorder, i});
  base::scheduling::Wake(domain->CreateTask(scheduler, &RunJob, &jobs[0]));
  // Job 0 must have the slot before the rest are woken, or a child could start with a later one.
  while (true) {
    absl::MutexLock lock(&recorder.mu);
    if (!recorder.order.empty()) break;
  }
  for (int i = 1; i < 5; ++i)
    base::scheduling::Wake(domain->CreateTask(scheduler, &RunJob, &jobs[i]));
  recorder.release = true;
  while (recorder.finished.load() != 5) absl::SleepFor(absl::Milliseconds(1));
  while (domain->live_threads() != 0) absl::SleepFor(absl::Milliseconds(1));
  absl::MutexLock lock(&recorder.mu);
  return recorder.order;
}

TEST(OrderedSchedulerTest, RootRunsInArrivalOrderAndChildNewestFirst) {
  PthreadDomain* domain = CreatePthreadDomain("order", 1);
  auto* root = new OrderedScheduler(domain);
  EXPECT_THAT(RunFiveJobs(domain, root), ::testing::ElementsAre(0, 1, 2, 3, 4));
  auto* child = new OrderedScheduler(root, 1);
  // Each arrival goes to the front, so 1, 2, 3, 4 queue up as 4, 3, 2, 1 behind the running 0.
  EXPECT_THAT(RunFiveJobs(domain, child), ::testing::ElementsAre(0, 4, 3, 2, 1));
  child->Shutdown(nullptr);
}

TEST(PthreadDomainTest, AdoptBindsOnlyOnce) {
  PthreadDomain* domain = CreatePthreadDomain("adopt", 1);
  auto* root = new OrderedScheduler(domain);
  Schedulable* current = domain->CreateTask(root, &RunJob, nullptr);
  // The task is never run, so 7 is just a value to recognise in the result.
  Schedulable* next = domain->CreateTask(root, &RunJob, reinterpret_cast<void*>(7));
  void (*entry)(void*) = nullptr;
  void* argument = nullptr;
  EXPECT_TRUE(domain->Adopt(current, next, &entry, &argument));
  EXPECT_EQ(entry, &RunJob);
  EXPECT_EQ(argument, reinterpret_cast<void*>(7));
  EXPECT_FALSE(domain->Adopt(current, next, &entry, &argument));
  // No thread ran these records, so the test returns them itself.
  base::scheduling::Scheduler::ReturnSchedulable(current);
  base::scheduling::Scheduler::ReturnSchedulable(next);
}

TEST(DefaultDomainTest, ChoosesAPthreadDomain) {
  // 16 CPUs and a tenth, rounded down, make 17, while 8 stay 8; a setting of 3 outranks the CPUs,
  // and an option of 2 outranks both.
  EXPECT_EQ(internal::DefaultConcurrency(-1, -1, 8), 8);
  EXPECT_EQ(internal::DefaultConcurrency(-1, -1, 16), 17);
  EXPECT_EQ(internal::DefaultConcurrency(-1, 3, 16), 3);
  EXPECT_EQ(internal::DefaultConcurrency(2, 3, 16), 2);
  base::scheduling::Domain* domain = DefaultDomain();
  EXPECT_EQ(domain->name(), "pthread-default");
  EXPECT_NE(domain->root_scheduler(), nullptr);
  EXPECT_EQ(DefaultDomain(), domain);
}

}  // namespace
}  // namespace thread
