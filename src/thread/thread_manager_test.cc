/*
 * Runs real managers, workers and the process-wide overseer, and checks shard counts, queue
 * limits, contexts, growth, retirement and watchdogs, partly through the shared internal structs.
 * Tests hold workers in a known state with notifications or barriers, then often wait on shard or
 * queue fields under their locks. A manager that has had a queue stays with the overseer after its
 * handle is gone, so custom policies and callbacks given to such managers are never freed. Tasks
 * capture test locals by reference, which is why tests wait on their counters before they end.
 */
#include "thread/thread_manager.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "absl/base/internal/sysinfo.h"
#include "absl/synchronization/barrier.h"
#include "absl/synchronization/blocking_counter.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "base/thread_context.h"
#include "gmock/gmock.h"
#include "thread/live_thread.h"
#include "thread/thread_manager_internal.h"
#include "thread/watchdog.h"

namespace thread {
namespace {

using Queue = ThreadManager::QueueOptions;

Queue Capped(int32_t max_running, int32_t max_queued = Queue::kUnlimited) {
  Queue options;
  options.max_running = max_running;
  options.max_queued = max_queued;
  return options;
}

TEST(ThreadManagerTest, RoundsShardCounts) {
  // Positive requests come with 0 CPUs, which must not affect them. The derived rows fit one shard
  // for every four CPUs or part of four, rounded up to a power of two: 17 CPUs give 5, which
  // becomes 8.
  struct Case {
    int32_t requested, cpus, shards;
  } cases[] = {{1, 0, 1}, {2, 0, 2},  {3, 0, 4},  {5, 0, 8},  {9, 0, 16}, {100, 0, 16},
               {0, 4, 1}, {-1, 5, 2}, {0, 16, 4}, {0, 17, 8}, {0, 32, 8}, {0, 33, 16}};
  for (const Case& c : cases) {
    EXPECT_EQ(internal::ShardCountFor(c.requested, c.cpus), c.shards)
        << c.requested << " " << c.cpus;
  }
  ThreadManager::Options options;
  options.num_shards = 3;
  ThreadManager manager("named", options);
  ASSERT_EQ(internal::ManagerShardCount(manager), 4);
  EXPECT_EQ(manager.rep()->shards[0].name_prefix, "named-0");
  EXPECT_EQ(manager.rep()->shards[3].name_prefix, "named-3");
}

// Many submitters on capped and uncapped queues, with delayed tasks, while the handles go away
// in mid-flight: every task runs exactly once, never above its queue's cap, and in submission
// order at cap 1.
TEST(ThreadManagerTest, RunsEveryTaskOnceWithinItsCap) {
  ThreadManager::Options options;
  options.num_shards = 4;
  ThreadManager manager("stress", options);
  // Tasks hold a plain pointer to this struct, so it must outlive them. Only the `queue` handle is
  // dropped while they run; the struct stays in `queues` until all tasks have been counted.
  struct Tracked {
    int32_t cap;
    std::unique_ptr<ManagedQueue> queue;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    absl::Mutex mu;
    std::vector<int> order;
  };
  const int32_t caps[] = {1, 3, Queue::kUnlimited};
  std::vector<std::unique_ptr<Tracked>> queues;
  for (int32_t cap : caps) {
    auto tracked = std::make_unique<Tracked>();
    tracked->cap = cap;
    // A backlog of 8 is far smaller than the 900 tasks each queue receives, so submitters to the
    // capped queues can also go through the path where Schedule waits for room.
    tracked->queue.reset(manager.AddQueue("q", Capped(cap, 8)));
    queues.push_back(std::move(tracked));
  }
  constexpr int kSubmitters = 6;
  constexpr int kTasksEach = 150;
  const int total = kSubmitters * kTasksEach * static_cast<int>(queues.size());
  std::vector<std::atomic<int>> runs(total);
  absl::BlockingCounter done(total);
  std::vector<std::thread> submitters;
  submitters.reserve(kSubmitters);
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (size_t q = 0; q < queues.size(); ++q) {
        Tracked* tracked = queues[q].get();
        for (int i = 0; i < kTasksEach; ++i) {
          // Ids are unique over queues, submitters and tasks: queue 1, submitter 2, task 3 gives
          // (6 + 2) * 150 + 3 = 1203.
          const int id = ((static_cast<int>(q) * kSubmitters + s) * kTasksEach) + i;
          auto task = [tracked, id, &runs, &done] {
            const int now = tracked->running.fetch_add(1) + 1;
            int peak = tracked->peak.load();
            // A failed exchange reloads `peak`, so the loop also ends when another task has
            // recorded a value at least as high.
            while (now > peak && !tracked->peak.compare_exchange_weak(peak, now)) {
            }
            {
              absl::MutexLock lock(&tracked->mu);
              tracked->order.push_back(id);
            }
            runs[id].fetch_add(1);
            tracked->running.fetch_sub(1);
            // Must come last: once the count reaches zero the test reads the results and then
            // destroys everything the task refers to.
            done.DecrementCount();
          };
          // Every tenth task is delayed by 0, 1 or 2 ms. The queue with cap 1 gets none, because a
          // delayed task would be overtaken by later ones and spoil the order check.
          if (i % 10 == 9 && tracked->cap != 1) {
            tracked->queue->ScheduleAfter(absl::Milliseconds(i % 3), std::move(task));
          } else {
            tracked->queue->Schedule(std::move(task));
          }
        }
      }
    });
  }
  // The single submitter of queue 0 below keeps its order; the others interleave.
  for (std::thread& submitter : submitters) submitter.join();
  // All submitters have been joined, so no thread can still call a handle that is being destroyed.
  // The tasks left in the backlogs must run without it.
  for (auto& tracked : queues) tracked->queue.reset();  // In mid-flight.
  done.Wait();
  for (int id = 0; id < total; ++id) ASSERT_EQ(runs[id].load(), 1) << id;
  for (auto& tracked : queues) {
    if (tracked->cap != Queue::kUnlimited) {
      EXPECT_LE(tracked->peak.load(), tracked->cap);
    }
  }
  // At cap 1 each submitter's tasks ran in the order submitted.
  std::vector<int> last(kSubmitters, -1);
  absl::MutexLock lock(&queues[0]->mu);
  for (int id : queues[0]->order) {
    // Queue 0 has ids 0 to 899, so this division yields the submitter, 0 to 5. Ids of one
    // submitter must rise, while different submitters may interleave freely.
    const int s = id / kTasksEach;
    EXPECT_GT(id, last[s]);
    last[s] = id;
  }
}

TEST(ThreadManagerTest, TasksAllWaitingAtOneBarrierFinish) {
  ThreadManager::Options options;
  options.num_shards = 1;
  ThreadManager manager("barrier", options);
  std::unique_ptr<ManagedQueue> queue(manager.AddQueue("all", Queue()));
  // Every task blocks until the last one arrives, so the shard needs as many workers as tasks. On
  // 8 CPUs that is 20, more than twice the CPUs; beyond its fast growth the policy has to add
  // workers because all the existing ones are blocked.
  const int tasks = 2 * absl::base_internal::NumCPUs() + 4;
  auto* barrier = new absl::Barrier(tasks);
  absl::BlockingCounter done(tasks);
  for (int i = 0; i < tasks; ++i) {
    queue->Schedule([barrier, &done] {
      // Block returns true to exactly one caller, which makes that task the one that may delete
      // the barrier.
      if (barrier->Block()) delete barrier;
      done.DecrementCount();
    });
  }
  done.Wait();
}

TEST(ThreadManagerTest, TryOperationsRespectTheCapAndTheBacklog) {
  ThreadManager manager("try", ThreadManager::Options());
  std::unique_ptr<ManagedQueue> queue(manager.AddQueue("capped", Capped(1, 10)));
  absl::Notification started, release;
  std::atomic<int> ran{0};
  absl::BlockingCounter done(11);
  queue->Schedule([&] {
    started.Notify();
    release.WaitForNotification();
    done.DecrementCount();
  });
  started.WaitForNotification();
  // The first task holds the only slot until `release`, so nothing can start now, even though the
  // backlog is empty.
  EXPECT_FALSE(queue->TryScheduleNow([&] { ran.fetch_add(100); }));
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(queue->TrySchedule([&] {
      ran.fetch_add(1);
      done.DecrementCount();
    }));
  }
  EXPECT_FALSE(queue->TrySchedule([&] { ran.fetch_add(100); }));
  // Only the backlog is counted; the running task is not part of the 10.
  EXPECT_EQ(queue->PendingEstimate(), 10);
  release.Notify();
  // Dropping the handle with ten tasks still queued must not cancel them.
  queue.reset();
  done.Wait();
  // A refused task that ran anyway would add 100. Each accepted task adds its 1 before it
  // decrements `done`, so the value is final here.
  EXPECT_EQ(ran.load(), 10);
}

// Schedule and Add wait for room in a full backlog: neither returns before a task finishes.
TEST(ThreadManagerTest, ScheduleAndAddWaitWhileTheBacklogIsFull) {
  ThreadManager manager("backlog", ThreadManager::Options());
  std::unique_ptr<ManagedQueue> queue(manager.AddQueue("capped", Capped(1, 1)));
  ManagedQueue::Rep* rep = queue->rep();
  absl::Notification started, release;
  absl::BlockingCounter done(4);
  queue->Schedule([&] {
    started.Notify();
    release.WaitForNotification();
    done.DecrementCount();
  });
  started.WaitForNotification();
  queue->Schedule([&] { done.DecrementCount(); });  // Fills the backlog.
  int returned = 0;                                 // Guarded by the queue's lock.
  // Uses the queue's own lock so that a change of `returned` wakes the LockWhen below, which
  // evaluates its condition again when that mutex is released. The queue handle has to stay alive
  // until both threads are joined, since `rep` belongs to it.
  const auto note_return = [&] {
    absl::MutexLock lock(&rep->mu);
    ++returned;
  };
  std::thread scheduler([&] {
    queue->Schedule([&] { done.DecrementCount(); });
    note_return();
  });
  std::thread adder([&] {
    queue->Add(NewCallback([&] { done.DecrementCount(); }));
    note_return();
  });
  // absl::Condition takes a function pointer and a single argument, so both values travel in one
  // struct. The unary plus turns the lambda into such a pointer.
  struct Seen {
    ManagedQueue::Rep* rep;
    int* returned;
  } seen{rep, &returned};
  // Until both wait, or one returns.
  rep->mu.LockWhen(absl::Condition(
      +[](Seen* seen) ABSL_NO_THREAD_SAFETY_ANALYSIS {
        // The second half ends the wait when a call returns too early; the test then fails at the
        // checks below instead of hanging.
        return seen->rep->blocked_adders == 2 || *seen->returned != 0;
      },
      &seen));
  // The lock is still held from LockWhen, so both values belong to the same moment, and no task
  // has been allowed to finish yet.
  EXPECT_EQ(returned, 0);
  EXPECT_EQ(rep->blocked_adders, 2);
  rep->mu.Unlock();
  release.Notify();
  scheduler.join();
  adder.join();
  done.Wait();
}

TEST(ThreadManagerTest, TasksRunUnderTheSubmittersContext) {
  ManagedQueue* queue = DefaultThreadManagerQueue();
  // Set on the submitting thread only. The tasks read the deadline on a worker, so they see this
  // value only if the context travelled with them.
  ThreadContext::Current()->set_deadline(absl::UnixEpoch() + absl::Hours(2));
  absl::Notification done;
  absl::Time seen, delayed_seen;
  absl::Notification delayed_done;
  queue->Schedule([&] {
    seen = ThreadContext::Current()->deadline();
    done.Notify();
  });
  // A negative delay is legal: the task still has to run, and under the submitter's context like
  // the other one.
  queue->ScheduleAfter(absl::Milliseconds(-5), [&] {
    delayed_seen = ThreadContext::Current()->deadline();
    delayed_done.Notify();
  });
  done.WaitForNotification();
  delayed_done.WaitForNotification();
  EXPECT_EQ(seen, absl::UnixEpoch() + absl::Hours(2));
  EXPECT_EQ(delayed_seen, absl::UnixEpoch() + absl::Hours(2));
  // The worker's own context is back once the task is done.
  absl::Notification after;
  // A different deadline for the third task, so a value left behind on a worker by the earlier
  // tasks would show. `seen` can be reused because the first task has already notified.
  ThreadContext::Current()->set_deadline(absl::InfiniteFuture());
  queue->Schedule([&] {
    seen = ThreadContext::Current()->deadline();
    after.Notify();
  });
  after.WaitForNotification();
  EXPECT_EQ(seen, absl::InfiniteFuture());
}

int LiveThreadsNamed(const std::string& prefix) {
  int count = 0;
  ForEachLiveThread(LiveThreadWalk::kBlocking, [&](LiveThread* record) {
    // Compares the whole name, so "first-0" does not also count a thread whose name merely begins
    // that way.
    if (prefix == record->name_prefix_) ++count;
  });
  return count;
}

// Whether the threads named `prefix` come to number `count` within a minute.
bool AwaitLiveThreads(const std::string& prefix, int count) {
  const absl::Time deadline = absl::Now() + absl::Minutes(1);
  // Thread starts and exits give the test nothing to wait on here, so it polls. The count is taken
  // before the deadline is looked at, so a late success still counts.
  while (LiveThreadsNamed(prefix) != count) {
    if (absl::Now() > deadline) return false;
    absl::SleepFor(absl::Milliseconds(2));
  }
  return true;
}

// In a process of its own, since the overseer starts with the process's first queue and stays.
TEST(ThreadManagerTest, OneOverseerServesAllManagersAndWorkersCarryTheShardName) {
  // The threadsafe style runs the binary anew for the child, so the statement does not inherit an
  // overseer started by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each failed check sets its own bit, so the exit code tells which ones failed: 6 means that the
  // worker names (2) and the number of overseers (4) were wrong. Using _exit leaves without
  // running static destructors while workers and the overseer are alive.
  EXPECT_EXIT(
      {
        int failed = 0;
        ThreadManager::Options options;
        options.num_shards = 1;
        ThreadManager quiet("quiet", options);
        if (LiveThreadsNamed("thread_manager_overseer") != 0) failed |= 1;
        ThreadManager first("first", options);
        ThreadManager second("second", options);
        std::unique_ptr<ManagedQueue> a(first.AddQueue("a", Queue()));
        std::unique_ptr<ManagedQueue> b(second.AddQueue("b", Queue()));
        std::string workers[2];
        absl::BlockingCounter ran(2);
        a->Schedule([&] {
          workers[0] = CurrentLiveThread()->name_prefix_;
          ran.DecrementCount();
        });
        b->Schedule([&] {
          workers[1] = CurrentLiveThread()->name_prefix_;
          ran.DecrementCount();
        });
        ran.Wait();
        if (workers[0] != "first-0" || workers[1] != "second-0") failed |= 2;
        if (LiveThreadsNamed("thread_manager_overseer") != 1) failed |= 4;
        if (LiveThreadsNamed("quiet-0") != 0) failed |= 8;
        _exit(failed);
      },
      testing::ExitedWithCode(0), "");
}

// Wants as many workers as it is told, at its own pace.
class TargetPolicy : public ThreadManagerPolicy {
 public:
  // With demand_driven off, the shard is visited at the policy's pace even when no work waits,
  // which is what lets an idle shard grow or shrink.
  TargetPolicy() { demand_driven = false; }
  void Decide(const ShardStats&, ThreadManagerAction* action) override {
    action->create = false;
    action->desired_threads = target.load();
    action->delay_ms = 5;
  }
  // Atomic because the test changes it while the overseer thread reads it in Decide.
  std::atomic<int32_t> target{3};
};

TEST(ThreadManagerTest, PeriodicPoliciesGrowAndShrinkTheShard) {
  static TargetPolicy& policy = *new TargetPolicy;  // Read by the overseer until the end.
  ThreadManager::Options options;
  options.num_shards = 1;
  options.policy = &policy;
  // Static, so that a repeated run reuses this shard. A second manager of the same name would
  // leave two sets of "periodic-0" threads and spoil the counts.
  static ThreadManager manager("periodic", options);
  policy.target = 3;  // An earlier repetition left it at 1.
  std::unique_ptr<ManagedQueue> queue(manager.AddQueue("p", Queue()));
  absl::BlockingCounter done(20);
  for (int i = 0; i < 20; ++i) queue->Schedule([&] { done.DecrementCount(); });
  done.Wait();
  ASSERT_TRUE(AwaitLiveThreads("periodic-0", 3)) << LiveThreadsNamed("periodic-0") << " workers";
  policy.target = 1;  // Idle workers are retired and joined.
  ASSERT_TRUE(AwaitLiveThreads("periodic-0", 1)) << LiveThreadsNamed("periodic-0") << " workers";
  absl::Notification ran;
  // The one worker left after shrinking must still serve the queue.
  queue->Schedule([&] { ran.Notify(); });
  ran.WaitForNotification();
}

TEST(ThreadManagerDeathTest, OverseerWatchdogNamesTheLikelyCause) {
  // Calls the handler directly, so nothing has to wait for the time-out. The text expects 121
  // seconds: OverseerWatchdogSeconds, 120, plus one.
  EXPECT_DEATH(
      {
        WatchDog watchdog("ThreadManager overseer",
                          absl::Seconds(internal::OverseerWatchdogSeconds() + 1));
        internal::TMOverseerWatchdogFired(&watchdog);
      },
      "ThreadManager overseer was not scheduled for 121 seconds.  This usually indicates "
      "thrashing of the application's text pages(.|\n)*Watchdog: ThreadManager overseer");
}

// Idle workers leave slowly: one per scan, scans at most once a second, only 20 seconds after a
// scan first saw them idle, and only while 6 or more are idle.
TEST(ThreadManagerTest, IdleScansRetireOneLongIdleWorkerASecondDownToFive) {
  ThreadManager::Options options;
  options.num_shards = 1;
  ThreadManager manager("idle", options);
  std::unique_ptr<ManagedQueue> queue(manager.AddQueue("q", Queue()));
  constexpr int kBusy = 8;
  // No task can finish before all eight have started, which forces at least eight workers to exist
  // together.
  auto* barrier = new absl::Barrier(kBusy);
  absl::BlockingCounter done(kBusy);
  for (int i = 0; i < kBusy; ++i) {
    queue->Schedule([barrier, &done] {
      if (barrier->Block()) delete barrier;
      done.DecrementCount();
    });
  }
  done.Wait();
  Shard& shard = manager.rep()->shards[0];
  // Waits until no worker is on its way and all are idle, then keeps the lock, so neither the
  // workers nor the overseer can change the shard during the scans.
  shard.mu.LockWhen(absl::Condition(
      +[](Shard* shard) ABSL_NO_THREAD_SAFETY_ANALYSIS {
        return shard->being_created == 0 && shard->idle.size() == shard->workers.size();
      },
      &shard));
  const int idle = static_cast<int>(shard.idle.size());
  ASSERT_GE(idle, kBusy);
  for (TMThread* worker : shard.idle) worker->idle_since_ms = 0;  // Just became idle.
  // Beyond any scan the overseer made, so that its own scans wait for ours.
  const int64_t first = absl::ToUnixMillis(absl::Now()) + 2000;
  // Times are offsets in milliseconds from `first`. The test supplies the clock, so an hour of
  // scanning takes no real time.
  const auto idle_after_scan_at = [&](int64_t at) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    TMIdleScan(&shard, first + at);
    return static_cast<int>(shard.idle.size());
  };
  EXPECT_EQ(idle_after_scan_at(0), idle);  // Only stamps them.
  // 1001 ms before the next scan rather than 1 ms before it: scans are limited to one a second, so
  // a check at 19999 would keep the one at 20000 from retiring anybody.
  EXPECT_EQ(idle_after_scan_at(18999), idle);
  EXPECT_EQ(idle_after_scan_at(20000), idle - 1);
  EXPECT_EQ(idle_after_scan_at(21000), idle - 1);  // Not more than a second since the last scan.
  int64_t at = 20000;
  // Each step is 1001 ms, just past the one-second limit. With 8 idle workers one has left
  // already, and this loop sees 6 and then 5.
  for (int left = idle - 2; left >= 5; --left) EXPECT_EQ(idle_after_scan_at(at += 1001), left);
  EXPECT_EQ(idle_after_scan_at(at += 1001), 5);
  EXPECT_EQ(idle_after_scan_at(at + 3600000), 5);
  // The overseer joins the retired ones.
  if (shard.idle.size() == 5) {
    // Await gives up the lock while it waits, so that retired workers can leave and be joined. It
    // is reached only with five idle workers left; after a failed check above, it could wait for
    // ever.
    shard.mu.Await(absl::Condition(
        +[](Shard* shard) ABSL_NO_THREAD_SAFETY_ANALYSIS { return shard->workers.size() == 5; },
        &shard));
  }
  shard.mu.Unlock();
}

// Wants as many workers as it is told, when the shard is busy.
class OnDemandTargetPolicy : public ThreadManagerPolicy {
 public:
  // Leaves demand_driven at its default of true, so waiting work is what brings the overseer to
  // the shard.
  void Decide(const ShardStats&, ThreadManagerAction* action) override {
    action->create = false;
    action->desired_threads = target.load();
    action->delay_ms = 1;
  }
  std::atomic<int32_t> target{3};
};

// A shard with more workers than wanted queues exit tokens ahead of its waiting tasks: the next
// free workers leave before any of those tasks runs, and each token ends one worker.
TEST(ThreadManagerTest, ExitTokensEndWorkersBeforeWaitingTasksRun) {
  static OnDemandTargetPolicy& policy = *new OnDemandTargetPolicy;  // As above.
  policy.target = 3;
  ThreadManager::Options options;
  options.num_shards = 1;
  options.policy = &policy;
  ThreadManager manager("tokens", options);
  std::unique_ptr<ManagedQueue> queue(manager.AddQueue("q", Queue()));
  Shard& shard = manager.rep()->shards[0];
  absl::Notification release[3];
  absl::BlockingCounter started(3);
  absl::BlockingCounter finished(3);
  // Capturing `mine` by reference refers to the array element, not to the loop variable, so each
  // task keeps its own notification after the loop has moved on.
  for (absl::Notification& mine : release) {
    queue->Schedule([&] {
      started.DecrementCount();
      mine.WaitForNotification();
      finished.DecrementCount();
    });
  }
  // The target may drop only after all three tasks are running at once; lowered sooner, the shard
  // might never reach three workers.
  started.Wait();
  policy.target = 1;
  constexpr int kWaiting = 5;
  absl::Mutex mu;
  std::vector<LiveThread*> ran_on;
  absl::BlockingCounter waiting_done(kWaiting);
  for (int i = 0; i < kWaiting; ++i) {
    queue->Schedule([&] {
      {
        absl::MutexLock lock(&mu);
        ran_on.push_back(CurrentLiveThread());
      }
      waiting_done.DecrementCount();
    });
  }
  // Returns without the lock, so a condition waited for here is useful only if it cannot be undone
  // before the next step.
  const auto await_shard = [&shard](bool (*holds)(Shard*)) {
    shard.mu.LockWhen(absl::Condition(holds, &shard));
    shard.mu.Unlock();
  };
  // Three workers against a target of 1 give two tokens. All three are blocked in their tasks, so
  // none can take a token before the first release.
  await_shard(+[](Shard* shard) ABSL_NO_THREAD_SAFETY_ANALYSIS { return shard->exit_tokens == 2; });
  const auto ran_count = [&] {
    absl::MutexLock lock(&mu);
    return ran_on.size();
  };
  release[0].Notify();
  await_shard(+[](Shard* shard)
                   ABSL_NO_THREAD_SAFETY_ANALYSIS { return shard->exited_count == 1; });
  // One worker has left and the other two are still blocked, so nobody can have started a waiting
  // task; the check does not depend on timing.
  EXPECT_EQ(ran_count(), 0u);
  release[1].Notify();
  await_shard(+[](Shard* shard)
                   ABSL_NO_THREAD_SAFETY_ANALYSIS { return shard->exited_count == 2; });
  EXPECT_EQ(ran_count(), 0u);
  // No token is left for the third worker, which therefore has to run all five waiting tasks.
  release[2].Notify();
  waiting_done.Wait();
  finished.Wait();
  absl::MutexLock lock(&mu);
  // The pointers are only compared, never followed, so it does not matter whether the worker still
  // exists.
  for (LiveThread* worker : ran_on) EXPECT_EQ(worker, ran_on[0]);
  await_shard(+[](Shard* shard) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    return shard->exit_tokens == 0 && shard->workers.size() == 1;
  });
}

// A task of a watched queue that outlasts the queue's time-out hands its worker's watchdog to the
// manager's callback; between tasks the watchdog rests.
TEST(ThreadManagerTest, ASlowWatchedTaskReachesTheWatchdogCallback) {
  // Without slack, the queue's time-out of one second takes effect undelayed.
  internal::SetWatchDogSlack(absl::ZeroDuration());
  // The manager and so its callback stay for good.
  struct Seen {
    std::atomic<int> fired{0};
    absl::Notification first_fired;
    std::string name;
  };
  auto* seen = new Seen;
  auto* callback = NewPermanentCallback1<WatchDog*>([seen](WatchDog* watchdog) {
    // The callback can fire more than once. Only the first call writes `name`, and it does so
    // before notifying, so the test can read it without a lock.
    if (seen->fired.fetch_add(1) == 0) {
      seen->name = watchdog->name();
      seen->first_fired.Notify();
    }
  });
  ThreadManager::Options options;
  options.num_shards = 1;
  options.watchdog_callback = callback;
  ThreadManager manager("watched", options);
  Queue watched;
  watched.task_watchdog_seconds = 1;
  std::unique_ptr<ManagedQueue> queue(manager.AddQueue("slow", watched));
  absl::Notification task_done;
  // The task lasts until the watchdog has fired, so it outlasts the time-out however slow the
  // machine is.
  queue->Schedule([&] {
    seen->first_fired.WaitForNotification();
    task_done.Notify();
  });
  const absl::Time give_up = absl::Now() + absl::Minutes(1);
  // The test drives the checks itself every 50 ms and gives up after a minute, so a watchdog that
  // never fires cannot hang this loop.
  while (!seen->first_fired.WaitForNotificationWithTimeout(absl::Milliseconds(50)) &&
         absl::Now() < give_up) {
    WatchDog::CheckAll();
  }
  ASSERT_TRUE(seen->first_fired.HasBeenNotified());
  EXPECT_EQ(seen->name, "threadpool worker watched-0");
  task_done.WaitForNotification();
  // Taken after the task, since further checks may have fired while it ran. Only growth beyond
  // this count would mean that an idle worker is being watched.
  const int after_task = seen->fired.load();
  absl::SleepFor(absl::Milliseconds(1100));  // Past the time-out, with the worker idle.
  WatchDog::CheckAll();
  WatchDog::CheckAll();
  EXPECT_EQ(seen->fired.load(), after_task);
  internal::SetWatchDogSlack(absl::Seconds(4));
}

TEST(ThreadManagerTest, DefaultQueueIsMadeOnce) {
  // Sized in advance and never resized while the threads run. Each thread writes its own element,
  // so no lock is needed, and the joins come before the reads.
  std::vector<ManagedQueue*> seen(16);
  std::vector<std::thread> threads;
  threads.reserve(seen.size());
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] { seen[i] = DefaultThreadManagerQueue(); });
  for (std::thread& t : threads) t.join();
  for (ManagedQueue* queue : seen) EXPECT_EQ(queue, seen[0]);
}

TEST(ThreadManagerTest, AddAfterRunsOneShotClosures) {
  ThreadManager manager("closures", ThreadManager::Options());
  std::unique_ptr<ManagedQueue> queue(manager.AddQueue("c", Queue()));
  absl::BlockingCounter done(2);
  // The delayed closure may well run after the one added next; the test counts both and asks for
  // no order.
  queue->AddAfter(absl::Milliseconds(1), NewCallback([&] { done.DecrementCount(); }));
  queue->Add(NewCallback([&] { done.DecrementCount(); }));
  done.Wait();
}

// Never grows a shard, so that submitted work stays where it was put.
class FrozenPolicy : public ThreadManagerPolicy {
 public:
  void Decide(const ShardStats&, ThreadManagerAction* action) override {
    action->create = false;
    // With no workers and a target of 0 there is nothing to create and nobody to retire.
    action->desired_threads = 0;
    action->delay_ms = 1000;
  }
};

TEST(ThreadManagerTest, EstimatesPendingTasksBySampling) {
  static FrozenPolicy& frozen = *new FrozenPolicy;  // As above.
  ThreadManager::Options options;
  options.num_shards = 1;
  options.policy = &frozen;
  static ThreadManager manager("estimate", options);  // Its tasks never run.
  std::unique_ptr<ManagedQueue> mine(manager.AddQueue("mine", Queue()));
  std::unique_ptr<ManagedQueue> other(manager.AddQueue("other", Queue()));
  // The tasks capture nothing, so they can stay queued after this function's locals are gone.
  for (int i = 0; i < 1000; ++i) mine->Schedule([] {});
  // Every item in the shard belongs to this queue, so any sample scales up to exactly 1000.
  EXPECT_EQ(mine->PendingEstimate(), 1000);
  for (int i = 0; i < 1000; ++i) other->Schedule([] {});
  // Of the sampled 256 of 2000 items, the first two windows are all mine.
  EXPECT_EQ(mine->PendingEstimate(), 1000);
  EXPECT_EQ(other->PendingEstimate(), 1000);
}

}  // namespace
}  // namespace thread
