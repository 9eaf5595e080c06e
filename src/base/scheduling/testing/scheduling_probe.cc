/*
 * Runs tasks on real threads to see how blocking calls give slots away. Each probe builds a domain
 * and its schedulers, wakes the tasks and waits for a notification from the last one to finish.
 * Shutdown may come while task threads are still winding down: their records keep the schedulers
 * referenced, and the domain, declared first and so destroyed last, waits for the threads.
 */
#include "base/scheduling/testing/scheduling_probe.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "absl/base/internal/raw_logging.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "base/scheduling/downcalls.h"
#include "base/scheduling/testing/test_domain.h"

namespace {

using base::scheduling::Schedulable;
using base::scheduling::testing::TestDomain;
using base::scheduling::testing::TestScheduler;

// Waits for the tasks to finish. A lost wake-up leaves threads blocked for good, which the
// domain's destructor would wait for, so the process ends here instead.
void AwaitOrDie(absl::Notification& done) {
  if (!done.WaitForNotificationWithTimeout(absl::Seconds(60))) {
    ABSL_RAW_LOG(FATAL, "the tasks did not finish: a wake-up was lost");
  }
}

struct Handover {
  int wait;
  absl::Mutex mutex;
  bool released = false;
  absl::Notification notification;
  std::atomic<bool> first_waiting{false};
  std::atomic<bool> second_saw_first_waiting{false};
  std::atomic<int> finished{0};
  absl::Notification done;
};

void FirstTask(void* argument) {
  auto* h = static_cast<Handover*>(argument);
  // True only from here until the wait is over, so a second task that reads true ran during the
  // wait.
  h->first_waiting = true;
  switch (h->wait) {
    case kProbeMutex:
      h->mutex.LockWhen(absl::Condition(&h->released));
      h->mutex.Unlock();
      break;
    case kProbeNotification:
      h->notification.WaitForNotification();
      break;
    default:
      absl::SleepFor(absl::Milliseconds(200));
  }
  h->first_waiting = false;
  // fetch_add returns the old count, so 1 marks the second of the two to finish. Notify is its
  // last use of h, which lives on the stack of the waiting caller.
  if (h->finished.fetch_add(1) == 1) h->done.Notify();
}

void SecondTask(void* argument) {
  auto* h = static_cast<Handover*>(argument);
  // Read before anything is released: afterwards the first task could wake and clear the flag.
  h->second_saw_first_waiting = h->first_waiting.load();
  if (h->wait == kProbeMutex) {
    absl::MutexLock lock(&h->mutex);
    h->released = true;
  } else if (h->wait == kProbeNotification) {
    h->notification.Notify();
  }
  if (h->finished.fetch_add(1) == 1) h->done.Notify();
}

// Runs `entries` as tasks of `scheduler`, in order.
void Start(TestDomain* domain, TestScheduler* scheduler,
           const std::vector<std::pair<void (*)(void*), void*>>& entries) {
  std::vector<Schedulable*> tasks;
  tasks.reserve(entries.size());
  for (const auto& [entry, argument] : entries) {
    tasks.push_back(domain->CreateTask(scheduler, entry, argument));
  }
  for (Schedulable* task : tasks) base::scheduling::Wake(task);
}

struct SleepProbe {
  int64_t microseconds = 0;
  TestDomain* domain = nullptr;
  int regions = -1;
  absl::Notification done;
};

struct Stress {
  int rounds;
  absl::Mutex mutex;
  int64_t sum = 0;
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
  std::atomic<int> running_in_small{0};
  std::atomic<int> max_in_small{0};
  std::atomic<int> finished{0};
  int tasks = 0;
  absl::Notification done;
};

struct StressTask {
  Stress* stress;
  bool small;
  absl::Notification* wait_for;  // Notified by the task before this one, or null.
  absl::Notification* notify;    // For the task after this one, or null.
};

// Raises max to value without ever lowering it. A failed exchange reloads seen, so if value is 2
// and another thread stores 2 first, the loop ends with nothing to do.
void RaiseMax(std::atomic<int>* max, int value) {
  int seen = max->load();
  while (value > seen && !max->compare_exchange_weak(seen, value)) {
  }
}

// Counts itself as running only between blocking calls.
void StressEntry(void* argument) {
  auto* t = static_cast<StressTask*>(argument);
  Stress* s = t->stress;
  const auto run = [&] {
    RaiseMax(&s->max_running, s->running.fetch_add(1) + 1);
    if (t->small) RaiseMax(&s->max_in_small, s->running_in_small.fetch_add(1) + 1);
    // The volatile counter keeps the loop from being optimised away, so that runs have time to
    // overlap.
    for (volatile int spin = 0; spin < 200; spin = spin + 1) {
    }
    if (t->small) s->running_in_small.fetch_sub(1);
    s->running.fetch_sub(1);
  };
  if (t->wait_for != nullptr) t->wait_for->WaitForNotification();
  for (int round = 0; round < s->rounds; ++round) {
    run();
    absl::MutexLock lock(&s->mutex);
    ++s->sum;
  }
  run();
  if (t->notify != nullptr) t->notify->Notify();
  if (s->finished.fetch_add(1) + 1 == s->tasks) s->done.Notify();
}

}  // namespace

extern "C" {

int probe_one_slot_handover(int wait) {
  TestDomain domain(1);
  auto* root = new TestScheduler(&domain);
  Handover h;
  h.wait = wait;
  // The first task takes the only slot, so the second can start only when the first gives it away.
  // If the sleep kept the slot, the second would run after it, read false and make the probe
  // return 0.
  Start(&domain, root, {{FirstTask, &h}, {SecondTask, &h}});
  AwaitOrDie(h.done);
  root->Shutdown(nullptr);
  return static_cast<int>(h.second_saw_first_waiting.load());
}

int probe_sleep_blocking_regions(int64_t microseconds) {
  TestDomain domain(1);
  auto* root = new TestScheduler(&domain);
  SleepProbe probe;
  probe.microseconds = microseconds;
  probe.domain = &domain;
  Start(&domain, root,
        {{[](void* argument) {
            auto* p = static_cast<SleepProbe*>(argument);
            absl::SleepFor(absl::Microseconds(p->microseconds));
            // Read in the task before Notify, and this is the domain's only task, so the count is
            // that of its sleep.
            p->regions = p->domain->blocking_regions();
            p->done.Notify();
          },
          &probe}});
  AwaitOrDie(probe.done);
  root->Shutdown(nullptr);
  return probe.regions;
}

ProbeStress probe_nested_stress(int tasks, int rounds) {
  TestDomain domain(2);
  auto* root = new TestScheduler(&domain);
  auto* wide = new TestScheduler(root, 2);
  auto* small = new TestScheduler(root, 1);
  Stress s;
  s.rounds = rounds;
  s.tasks = tasks;
  std::vector<absl::Notification> handoffs(tasks);
  std::vector<StressTask> entries(tasks);
  // Odd tasks go to the one-slot scheduler. Task 1 notifies handoffs[1], for which task 2 waits;
  // tasks 4 and 5 pair up the same way, while tasks 0 and 3 do neither.
  for (int i = 0; i < tasks; ++i) {
    // Every third task waits for the one before it, which may still be queued behind it.
    entries[i] = {&s, i % 2 == 1, i % 3 == 2 ? &handoffs[i - 1] : nullptr,
                  i % 3 == 1 ? &handoffs[i] : nullptr};
  }
  // The first task of the one-slot scheduler waits for its last, which can only run once the
  // first has given the slot away.
  absl::Notification last;
  // The highest odd index: 23 for 24 tasks, 5 for 7.
  const int last_small = (tasks - 1) % 2 == 1 ? tasks - 1 : tasks - 2;
  entries[1].wait_for = &last;
  entries[last_small].notify = &last;
  std::vector<Schedulable*> records;
  records.reserve(entries.size());
  for (StressTask& entry : entries) {
    records.push_back(domain.CreateTask(entry.small ? small : wide, StressEntry, &entry));
  }
  // The links between the tasks have to be complete by now, since a woken task may run at once.
  for (Schedulable* record : records) base::scheduling::Wake(record);
  AwaitOrDie(s.done);
  small->Shutdown(nullptr);
  wide->Shutdown(nullptr);
  root->Shutdown(nullptr);
  ProbeStress result{s.finished.load(), s.max_running.load(), s.max_in_small.load(), 0,
                     domain.blocks()};
  absl::MutexLock lock(&s.mutex);
  result.sum = s.sum;
  return result;
}

}  // extern "C"
