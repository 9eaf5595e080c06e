/*
 * Turns a snapshot of one shard into a target worker count and a delay until the next visit. For
 * each shard index it remembers where the current and previous measuring windows began, compares
 * today's completion rate and thread count with the earlier ones, and walks a chain of cases in
 * which the first match wins. The target stays at the present count or exceeds it by one. State is
 * kept by shard index alone, so two managers sharing an instance would mix their measurements.
 */
#include "thread/thread_manager_policy.h"

#include <algorithm>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"

namespace thread {

ThreadManagerPolicyDefault::ThreadManagerPolicyDefault(int32_t (*cpu_count)())
    : cpu_count_(cpu_count) {}

void ThreadManagerPolicyDefault::Decide(const ShardStats& s, ThreadManagerAction* a) {
  if (static_cast<int32_t>(shards_.size()) < s.num_shards) shards_.resize(s.num_shards);
  ShardState& st = shards_[s.shard_index];

  const int64_t elapsed = s.now_ms - st.previous_window_start_ms;
  // Tasks per 1000 seconds since the previous window began: 100 tasks in 1100 ms give 90909. The
  // guard prevents a division by zero when no time has passed.
  const int64_t rate =
      elapsed < 1 ? 0 : (s.completed - st.previous_window_start_completed) * 1000000 / elapsed;

  if (s.threads > st.max_threads_seen || st.fast_limit == 0) {
    st.max_threads_seen = s.threads;
    const int32_t share = (s.num_shards + 2 * cpu_count_() - 1) / s.num_shards;
    st.fast_limit = std::max(share, s.threads - (s.threads >> 3));
  }

  a->create = false;
  a->desired_threads = s.being_created + s.threads - s.exit_tokens;
  a->delay_ms = 200;

  // While the rate is zero but previous_rate is not yet, each visit moves the stall's start
  // forward, so the two seconds below count from the loss of progress.
  if ((rate == 0 && st.previous_rate != 0) || st.stall_start_ms == 0) st.stall_start_ms = s.now_ms;

  const bool stalled = rate == 0 && s.idle == 0 && s.being_created == 0;
  bool deadlock_row = false;
  const char* text;
  if (s.pending == 0) {
    text = "nothing waiting; no new threads";
  } else if (s.threads < st.fast_limit) {
    ++a->desired_threads;
    a->delay_ms = 1;
    text = "fast thread creation";
  } else if (s.threads > st.previous_window_start_threads &&
             rate > st.previous_rate + (st.previous_rate >> 8)) {
    ++a->desired_threads;
    a->delay_ms = s.created_since_last_kill >> 4;
    text = "adding threads increases rate";
  } else if (s.threads < st.previous_window_start_threads &&
             rate < st.previous_rate - (st.previous_rate >> 8)) {
    ++a->desired_threads;
    a->delay_ms = s.created_since_last_kill << 4;
    text = "removing threads decreases rate";
  } else if (stalled && s.running == 0) {
    ++a->desired_threads;
    a->delay_ms = s.created_since_last_kill >> 4;
    text = "likely deadlock---create thread";
    deadlock_row = true;
  } else if (stalled && st.stall_start_ms + 2000 < s.now_ms) {
    ++a->desired_threads;
    a->delay_ms = s.created_since_last_kill >> 3;
    text = "potential deadlock---create thread";
    deadlock_row = true;
  } else if (stalled) {
    text = "potential deadlock---no action yet";
    deadlock_row = true;
  } else {
    text = " no action";
  }
  last_reason_ = text;
  VLOG(3) << absl::StrFormat("%d/%d  queue %d  threads %d  rate %d  %s\n", s.shard_index,
                             s.num_shards, s.pending, s.threads, deadlock_row ? 0 : rate, text);

  // The rate above spans the previous window and the current one, so a shift never leaves it
  // without history. Windows double from 10 to 640 ms, which reacts quickly at first and steadies
  // later.
  if (s.now_ms - st.window_start_ms > st.window_ms) {
    st.previous_rate = st.rate;
    st.rate = rate;
    st.previous_window_start_ms = st.window_start_ms;
    st.previous_window_start_completed = st.window_start_completed;
    st.previous_window_start_threads = st.window_start_threads;
    st.window_start_ms = s.now_ms;
    st.window_start_completed = s.completed;
    st.window_start_threads = s.threads;
    if (st.window_ms < 640) st.window_ms *= 2;
  }
}

}  // namespace thread
