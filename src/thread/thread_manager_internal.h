// The representation behind ThreadManager and ManagedQueue, shared by the manager, its overseer
// and its queues. Lock order: the overseer's global lock, a shard's, a queue's.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/synchronization/mutex.h"
#include "thread/closure_thread.h"
#include "thread/thread_manager.h"

namespace thread {

struct WorkItem {
  Executor::Task task;  // Empty for an exit token.
  ManagedQueue::Rep* queue = nullptr;
  uint32_t queue_id = 0;
  bool counted = false;  // Included in the queue's in-flight count.
};

struct TMThread {
  ClosureThread* thread = nullptr;
  bool exit_requested = false;
  bool waiting = false;
  absl::CondVar wake;
  int64_t idle_since_ms = 0;
  ManagedQueue::Rep* running_queue = nullptr;
  uint32_t running_queue_id = 0;
  bool running_counted = false;
};

struct Shard {
  absl::Mutex mu;
  std::deque<WorkItem> work ABSL_GUARDED_BY(mu);
  absl::flat_hash_set<TMThread*> workers ABSL_GUARDED_BY(mu);
  std::vector<TMThread*> idle ABSL_GUARDED_BY(mu);  // Most recently idle last.
  int64_t last_idle_scan_ms ABSL_GUARDED_BY(mu) = 0;
  bool overseer_requested ABSL_GUARDED_BY(mu) = false;
  int64_t next_visit_ms ABSL_GUARDED_BY(mu) = 0;
  std::vector<TMThread*> exited ABSL_GUARDED_BY(mu);
  uint64_t completed ABSL_GUARDED_BY(mu) = 0;
  int32_t created ABSL_GUARDED_BY(mu) = 0;
  int32_t created_at_last_kill ABSL_GUARDED_BY(mu) = 0;
  int32_t started ABSL_GUARDED_BY(mu) = 0;
  int32_t exited_count ABSL_GUARDED_BY(mu) = 0;
  bool quiet_seen ABSL_GUARDED_BY(mu) = false;
  int32_t exit_tokens ABSL_GUARDED_BY(mu) = 0;
  int32_t being_created ABSL_GUARDED_BY(mu) = 0;
  // Workers blocked in an Abseil wait; Abseil keeps it.
  std::atomic<int> blocked{0};
  int32_t index = 0;
  std::string name_prefix;
};

struct ThreadManager::Rep {
  static constexpr int kMaxShards = 16;

  uint32_t num_shards = 1;
  int32_t overseer_index = -1;  // Guarded by the overseer's global lock.
  ThreadOptions thread_options;
  ThreadManagerPolicy* policy = nullptr;
  bool owns_policy = false;
  Callback1<WatchDog*>* watchdog_callback = nullptr;
  std::atomic<uint64_t> shard_seed{0};
  absl::Mutex mu;
  int32_t refcount ABSL_GUARDED_BY(mu) = 0;
  uint32_t next_queue_id ABSL_GUARDED_BY(mu) = 0;
  void* subcontainer = nullptr;
  Shard shards[kMaxShards];
};

struct ManagedQueue::Rep {
  std::string name;
  int32_t max_running;
  int32_t max_queued;
  int32_t task_watchdog_seconds;
  ThreadManager::Rep* manager;
  uint32_t id;
  absl::Mutex mu;
  int32_t queue_refcount ABSL_GUARDED_BY(mu) = 1;
  int32_t in_flight ABSL_GUARDED_BY(mu) = 0;
  int32_t pending_add_after ABSL_GUARDED_BY(mu) = 0;
  int32_t blocked_adders ABSL_GUARDED_BY(mu) = 0;
  absl::CondVar space_available;
  std::deque<Executor::Task> queue_work ABSL_GUARDED_BY(mu);
};

enum TMQueueAddFlags : int { kWaitIfFull = 1, kDecAddAfter = 2 };

// Hands a task to a shard of `rep`. Never fails.
void TMDispatch(ThreadManager::Rep* rep, Executor::Task task, ManagedQueue::Rep* queue,
                bool counted);
// Pushes `item`; true when the shard needs the overseer.
bool TMShardPush(Shard* shard, WorkItem item, bool front) ABSL_EXCLUSIVE_LOCKS_REQUIRED(shard->mu);
bool TMQueueAdd(ThreadManager::Rep* rep, Executor::Task task, ManagedQueue::Rep* queue,
                int32_t limit, int flags);
// After a counted task ran: true when it moved the queue's next backlog task into `item`.
bool TMQueueTaskDone(WorkItem* item);
void TMQueueAccountInFlight(ManagedQueue::Rep* queue);
void TMQueueRepDelete(ThreadManager::Rep* rep, ManagedQueue::Rep* queue);
// Retires at most one worker that has been idle for 20 seconds, while 6 or more are idle, and at
// most once a second; stamps workers newly idle. `now_ms` is Unix milliseconds.
void TMIdleScan(Shard* shard, int64_t now_ms) ABSL_EXCLUSIVE_LOCKS_REQUIRED(shard->mu);
// Asks the policy about `shard`, whose lock is held, and checks what it says.
void TMDecide(ThreadManager::Rep* rep, Shard* shard, int64_t now_ms, ThreadManagerAction* action)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(shard->mu);
// Adds `rep` to the overseer's passes, starting the overseer on the process's first queue.
void TMRegisterWithOverseer(ThreadManager::Rep* rep);

}  // namespace thread
