#include "thread/thread_manager.h"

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
          const int id = ((static_cast<int>(q) * kSubmitters + s) * kTasksEach) + i;
          auto task = [tracked, id, &runs, &done] {
            const int now = tracked->running.fetch_add(1) + 1;
            int peak = tracked->peak.load();
            while (now > peak && !tracked->peak.compare_exchange_weak(peak, now)) {
            }
            {
              absl::MutexLock lock(&tracked->mu);
              tracked->order.push_back(id);
            }
            runs[id].fetch_add(1);
            tracked->running.fetch_sub(1);
            done.DecrementCount();
          };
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
  const int tasks = 2 * absl::base_internal::NumCPUs() + 4;
  auto* barrier = new absl::Barrier(tasks);
  absl::BlockingCounter done(tasks);
  for (int i = 0; i < tasks; ++i) {
    queue->Schedule([barrier, &done] {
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
  queue->Schedule([&] {
    started.Notify();
    release.WaitForNotification();
    ran.fetch_add(1);
  });
  started.WaitForNotification();
  EXPECT_FALSE(queue->TryScheduleNow([&] { ran.fetch_add(100); }));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(queue->TrySchedule([&] { ran.fetch_add(1); }));
  EXPECT_FALSE(queue->TrySchedule([&] { ran.fetch_add(100); }));
  EXPECT_EQ(queue->PendingEstimate(), 10);
  std::thread blocked([&] { queue->Schedule([&] { ran.fetch_add(1); }); });
  absl::SleepFor(absl::Milliseconds(20));
  release.Notify();
  blocked.join();
  queue.reset();
  while (ran.load() != 12) absl::SleepFor(absl::Milliseconds(1));
  absl::SleepFor(absl::Milliseconds(20));
  EXPECT_EQ(ran.load(), 12);
}

TEST(ThreadManagerTest, TasksRunUnderTheSubmittersContext) {
  ManagedQueue* queue = DefaultThreadManagerQueue();
  ThreadContext::Current()->set_deadline(absl::UnixEpoch() + absl::Hours(2));
  absl::Notification done;
  absl::Time seen, delayed_seen;
  absl::Notification delayed_done;
  queue->Schedule([&] {
    seen = ThreadContext::Current()->deadline();
    done.Notify();
  });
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
    if (prefix == record->name_prefix_) ++count;
  });
  return count;
}

TEST(ThreadManagerTest, OneOverseerServesAllManagersAndWorkersCarryTheShardName) {
  ThreadManager::Options options;
  options.num_shards = 1;
  ThreadManager quiet("quiet", options);
  EXPECT_EQ(LiveThreadsNamed("thread_manager_overseer"), 0);
  ThreadManager first("first", options);
  ThreadManager second("second", options);
  std::unique_ptr<ManagedQueue> a(first.AddQueue("a", Queue()));
  std::unique_ptr<ManagedQueue> b(second.AddQueue("b", Queue()));
  absl::Notification ran;
  std::string worker;
  a->Schedule([&] {
    worker = CurrentLiveThread()->name_prefix_;
    ran.Notify();
  });
  ran.WaitForNotification();
  EXPECT_EQ(worker, "first-0");
  EXPECT_EQ(LiveThreadsNamed("thread_manager_overseer"), 1);
  EXPECT_EQ(LiveThreadsNamed("quiet-0"), 0);
}

// Wants as many workers as it is told, at its own pace.
class TargetPolicy : public ThreadManagerPolicy {
 public:
  TargetPolicy() { demand_driven = false; }
  void Decide(const ShardStats&, ThreadManagerAction* action) override {
    action->create = false;
    action->desired_threads = target.load();
    action->delay_ms = 5;
  }
  std::atomic<int32_t> target{3};
};

TEST(ThreadManagerTest, PeriodicPoliciesGrowAndShrinkTheShard) {
  static TargetPolicy policy;
  ThreadManager::Options options;
  options.num_shards = 1;
  options.policy = &policy;
  static ThreadManager manager("periodic", options);
  std::unique_ptr<ManagedQueue> queue(manager.AddQueue("p", Queue()));
  absl::BlockingCounter done(20);
  for (int i = 0; i < 20; ++i) queue->Schedule([&] { done.DecrementCount(); });
  done.Wait();
  while (LiveThreadsNamed("periodic-0") != 3) absl::SleepFor(absl::Milliseconds(2));
  policy.target = 1;  // Idle workers are retired and joined.
  while (LiveThreadsNamed("periodic-0") != 1) absl::SleepFor(absl::Milliseconds(2));
  absl::Notification ran;
  queue->Schedule([&] { ran.Notify(); });
  ran.WaitForNotification();
}

TEST(ThreadManagerDeathTest, OverseerWatchdogNamesTheLikelyCause) {
  EXPECT_DEATH(
      {
        WatchDog watchdog("ThreadManager overseer",
                          absl::Seconds(internal::OverseerWatchdogSeconds() + 1));
        internal::TMOverseerWatchdogFired(&watchdog);
      },
      "ThreadManager overseer was not scheduled for 121 seconds.  This usually indicates "
      "thrashing of the application's text pages(.|\n)*Watchdog: ThreadManager overseer");
}

TEST(ThreadManagerTest, DefaultQueueIsMadeOnce) {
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
  queue->AddAfter(absl::Milliseconds(1), NewCallback([&] { done.DecrementCount(); }));
  queue->Add(NewCallback([&] { done.DecrementCount(); }));
  done.Wait();
}

// Never grows a shard, so that submitted work stays where it was put.
class FrozenPolicy : public ThreadManagerPolicy {
 public:
  void Decide(const ShardStats&, ThreadManagerAction* action) override {
    action->create = false;
    action->desired_threads = 0;
    action->delay_ms = 1000;
  }
};

TEST(ThreadManagerTest, EstimatesPendingTasksBySampling) {
  static FrozenPolicy frozen;
  ThreadManager::Options options;
  options.num_shards = 1;
  options.policy = &frozen;
  static ThreadManager manager("estimate", options);  // Its tasks never run.
  std::unique_ptr<ManagedQueue> mine(manager.AddQueue("mine", Queue()));
  std::unique_ptr<ManagedQueue> other(manager.AddQueue("other", Queue()));
  for (int i = 0; i < 1000; ++i) mine->Schedule([] {});
  EXPECT_EQ(mine->PendingEstimate(), 1000);
  for (int i = 0; i < 1000; ++i) other->Schedule([] {});
  // Of the sampled 256 of 2000 items, the first two windows are all mine.
  EXPECT_EQ(mine->PendingEstimate(), 1000);
  EXPECT_EQ(other->PendingEstimate(), 1000);
}

}  // namespace
}  // namespace thread
