// A pool of named worker threads that runs tasks in the order they were handed in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "vora/base/cross_platform_thread.h"

namespace vora {

// Thread-safe. A task must not hand work to its own dispatcher and wait for it: with every worker
// busy, the wait would never end.
class ThreadPoolDispatcher {
 public:
  struct Options {
    int32_t min_threads = 0;  // Started at once; they stay until destruction.
    int32_t max_threads = 0;  // 0 runs every task on the thread that hands it in.
    // How long a worker started on demand waits for work before it leaves.
    absl::Duration idle_timeout = absl::InfiniteDuration();
    CrossPlatformThreadOptions thread_options = {};  // For every worker.
  };

  // Invalid options (negative counts, min_threads above max_threads) are fatal.
  explicit ThreadPoolDispatcher(const Options& options);
  // Runs the tasks queued so far, then returns once every worker thread has ended.
  ~ThreadPoolDispatcher();
  ThreadPoolDispatcher(const ThreadPoolDispatcher&) = delete;
  ThreadPoolDispatcher& operator=(const ThreadPoolDispatcher&) = delete;

  // `task` must not be empty.
  void Dispatch(std::function<void()> task);
  // The notification is notified once `task` has returned; what the task wrote may then be read.
  std::shared_ptr<absl::Notification> DispatchAndNotify(std::function<void()> task);

 private:
  class Pool;

  Options options_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace vora
