// A named pool of worker threads, split into shards, that runs the tasks of its queues.
//
// Each shard has its own lock, waiting work and workers. Submitters never create threads: one
// process-wide overseer visits every shard of every manager, asks the manager's policy how many
// workers the shard should have, creates them, retires idle ones and joins those that exited.
// Managers live until the process ends; nothing starts before a manager's first queue exists.
#pragma once

#include <cstdint>
#include <limits>

#include "absl/strings/string_view.h"
#include "base/callback.h"
#include "thread/executor.h"
#include "thread/thread_manager_policy.h"
#include "thread/thread_options.h"

class WatchDog;

namespace thread {

class ManagedQueue;

class ThreadManager {
 public:
  struct Options {
    ThreadOptions thread_options;
    // Rounded up to 1, 2, 4, 8 or 16; below 1 derives it from the CPU count.
    int32_t num_shards = 0;
    // Not owned; null gives the manager a default policy of its own.
    ThreadManagerPolicy* policy = nullptr;
    // Not owned; runs when a worker's watchdog fires. Null ends the process then.
    Callback1<WatchDog*>* watchdog_callback = nullptr;
  };

  ThreadManager(absl::string_view name, const Options& options);
  // Frees a manager that never had a queue; once it has had one, it stays for good.
  ~ThreadManager();
  ThreadManager(const ThreadManager&) = delete;
  ThreadManager& operator=(const ThreadManager&) = delete;

  struct QueueOptions {
    static constexpr int32_t kUnlimited = std::numeric_limits<int32_t>::max();
    // Most tasks dispatched to the workers and not finished; kUnlimited counts nothing.
    int32_t max_running = kUnlimited;
    // Backlog size at which Add and Schedule wait and TrySchedule fails.
    int32_t max_queued = kUnlimited;
    // A time-out for each task on its worker; kUnlimited means none.
    int32_t task_watchdog_seconds = kUnlimited;
  };
  // A new queue, owned by the caller. Destroying it cancels nothing.
  ManagedQueue* AddQueue(absl::string_view name, const QueueOptions& options);

  struct Rep;
  Rep* rep() const { return rep_; }

 private:
  Rep* rep_;
};

// A queue of a thread manager. Every task runs under the context of the thread that submitted it.
class ManagedQueue final : public Executor {
 public:
  struct Rep;

  explicit ManagedQueue(Rep* rep) : rep_(rep) {}
  // Every task already submitted still runs; the last one frees the queue's state.
  ~ManagedQueue() override;

  void Add(Closure* closure) override;
  void Schedule(Task&& task) override;
  bool TrySchedule(Task task) override;
  bool TryScheduleNow(Task task) override;
  void ScheduleAfter(absl::Duration delay, Task task) override;
  void ScheduleAt(absl::Time time, Task task) override;
  int32_t PendingEstimate() override;

  Rep* rep() const { return rep_; }

 private:
  Rep* rep_;
};

// The process's default queue, "default_queue" of "default_ThreadManager", made on first use.
ManagedQueue* DefaultThreadManagerQueue();

namespace internal {

int32_t ShardCountFor(int32_t requested, int32_t cpus);
// The overseer's allowed silence is this many seconds, plus one.
int32_t OverseerWatchdogSeconds();
// The shard-count settings that the overseer reads. For tests.
int32_t ManagerShardCount(const ThreadManager& manager);
// What the overseer's watchdog does when it fires: says why, then ends the process.
[[noreturn]] void TMOverseerWatchdogFired(WatchDog* watchdog);

}  // namespace internal
}  // namespace thread
