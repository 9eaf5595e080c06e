// How the thread manager's overseer decides how many workers a shard gets and when it looks at
// the shard again. Decide runs on the overseer thread only, under the shard's lock, so it must not
// block or take the manager's locks.
#pragma once

#include <cstdint>
#include <vector>

namespace thread {

// A snapshot of one shard.
struct ShardStats {
  int32_t num_shards = 0;
  int32_t shard_index = 0;
  int64_t now_ms = 0;
  int64_t completed = 0;
  int32_t pending = 0;
  int32_t threads = 0;  // Live workers, also those not started yet.
  int32_t running = 0;  // Started and not blocked.
  int32_t exit_tokens = 0;
  int32_t being_created = 0;
  int32_t idle = 0;
  int32_t blocked = 0;
  int32_t created_since_last_kill = 0;
};

struct ThreadManagerAction {
  bool create = false;           // Create one worker.
  int32_t desired_threads = -1;  // Negative: no target. Never together with create.
  int32_t delay_ms = 20;         // Until the next visit.
};

class ThreadManagerPolicy {
 public:
  virtual ~ThreadManagerPolicy() = default;
  virtual void Decide(const ShardStats& stats, ThreadManagerAction* action) = 0;
  // Whether the policy adapts to measured demand; no caller asks.
  virtual bool IsAdaptive() const { return true; }

  // Visit shards when work waits (true), or at the policy's pace (false).
  bool demand_driven = true;
};

// Grows a shard quickly to about twice its share of the CPUs while work waits, then by one worker
// whenever the completion rate shows that more workers help, or when a shard with waiting work
// makes no progress at all. Never asks for fewer workers.
class ThreadManagerPolicyDefault : public ThreadManagerPolicy {
 public:
  explicit ThreadManagerPolicyDefault(int32_t (*cpu_count)());
  void Decide(const ShardStats& stats, ThreadManagerAction* action) override;

  // Why the last decision was made, for tests and the debug log.
  const char* last_reason() const { return last_reason_; }

 private:
  struct ShardState {
    int32_t window_ms = 10;
    int32_t max_threads_seen = 0;
    int32_t fast_limit = 0;
    int64_t stall_start_ms = 0;
    int64_t rate = 0;
    int64_t window_start_ms = 0;
    int64_t window_start_completed = 0;
    int32_t window_start_threads = 0;
    int64_t previous_rate = 0;
    int64_t previous_window_start_ms = 0;
    int64_t previous_window_start_completed = 0;
    int32_t previous_window_start_threads = 0;
  };

  int32_t (*cpu_count_)();
  std::vector<ShardState> shards_;
  const char* last_reason_ = "";
};

}  // namespace thread
