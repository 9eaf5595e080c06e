// A promise by one thread to call Alive at least once per time-out.
//
// All watchdogs sit in one table, which WatchDog::CheckAll examines; the liveness watcher runs it
// every 3 seconds, and only when that watcher is switched on. An expired watchdog runs its
// callback on the checking thread, or, without one, ends the process with a report and the
// watched thread's stacks. Alive and SetTimeout take no lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/time/time.h"
#include "base/callback.h"

class WatchDog {
 public:
  // `timeout` must be at least 1 second. Watches the constructing thread until Alive is called.
  WatchDog(const char* name, absl::Duration timeout);
  WatchDog(const std::string& name, absl::Duration timeout);
  // Waits for a callback of this watchdog that runs on another thread.
  virtual ~WatchDog();
  WatchDog(const WatchDog&) = delete;
  WatchDog& operator=(const WatchDog&) = delete;

  // Takes ownership of `callback`, which must be null or repeatable. It must not destroy the
  // watchdog that it is given.
  void SetCallback(Callback1<WatchDog*>* callback);
  // `timeout` must be positive. Returns the previous one.
  absl::Duration SetTimeout(absl::Duration timeout);
  absl::Duration GetTimeout() const;

  // Cheap: no lock, and no system call after the first.
  void Alive();
  // Pauses watching until the next Alive.
  void Disarm() { disarmed_.store(true, std::memory_order_release); }

  // Writes the report and the watched thread's stacks, then ends the process.
  [[noreturn]] void Expire();

  // One check of every watchdog.
  static void CheckAll();

  const std::string& name() const { return name_; }
  uint32_t thread_id() const { return thread_id_.load(std::memory_order_relaxed); }
  // What Expire reports for this watchdog now.
  std::string Report() const;

 private:
  friend class WatchDogTable;

  void Init(absl::Duration timeout);

  std::atomic<int64_t> last_alive_ns_;
  bool has_thread_ = false;
  std::atomic<bool> disarmed_{false};
  std::atomic<uint32_t> thread_id_;
  std::atomic<pthread_t> thread_handle_;
  std::shared_ptr<Callback1<WatchDog*>> callback_;
  uint32_t firing_thread_id_ = 0;
  uint32_t serial_ = 0;
  int32_t dogs_index_ = -1;
  std::string name_;
  std::atomic<int64_t> timeout_ns_;
  std::string last_report_;
};

namespace thread::internal {

// The slack beyond a watchdog's time-out before it counts as expired: 4 seconds. For tests.
void SetWatchDogSlack(absl::Duration slack);

}  // namespace thread::internal
