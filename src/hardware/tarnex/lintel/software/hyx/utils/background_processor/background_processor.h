// Runs small callbacks on a thread of its own, whenever the event descriptor of a task becomes
// readable. Every operation may be called from any thread, and a callback may schedule or cancel
// other tasks, but not its own.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "hardware/tarnex/lintel/software/hyx/utils/background_processor/background_task.h"

namespace hardware::tarnex::hyx::utils {

class HyxBackgroundProcessor {
 public:
  // Starts the thread.
  static absl::StatusOr<std::unique_ptr<HyxBackgroundProcessor>> Create();
  // Stops and joins the thread, then drops the tasks. Events not handled by then never are.
  ~HyxBackgroundProcessor();
  HyxBackgroundProcessor(const HyxBackgroundProcessor&) = delete;
  HyxBackgroundProcessor& operator=(const HyxBackgroundProcessor&) = delete;

  // Prepares the task and waits for its descriptor, keeping a reference until the task leaves:
  // a one-shot task after its run, any other when it is cancelled. FAILED_PRECONDITION if the
  // task is already scheduled or running.
  absl::Status Schedule(std::shared_ptr<HyxBackgroundTask> task);
  // Stops waiting for a periodic task, once a run of it has finished; its timer stays as it is.
  // A task that is not scheduled is left alone.
  absl::Status Cancel(const std::shared_ptr<HyxBackgroundTask>& task);

 private:
  explicit HyxBackgroundProcessor(int epoll_fd);

  void Loop();
  // Runs the task of one registration; false once the terminator has come.
  bool Handle(uint64_t registration);
  std::shared_ptr<HyxBackgroundTask> Find(uint64_t registration) ABSL_LOCKS_EXCLUDED(mutex_);
  // Drops the processor's reference; false if the task was not registered.
  bool Forget(const HyxBackgroundTask* task) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  absl::Status StopWaitingFor(HyxBackgroundTask& task) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const int epoll_fd_;
  absl::Mutex mutex_;
  // An event names the registration that raised it, never the task's address: a task cancelled and
  // freed while its event was on the way may have left its address to a newer one.
  uint64_t last_registration_ ABSL_GUARDED_BY(mutex_) = 0;
  absl::flat_hash_map<uint64_t, std::shared_ptr<HyxBackgroundTask>> tasks_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<const HyxBackgroundTask*, uint64_t> registrations_ ABSL_GUARDED_BY(mutex_);
  std::thread worker_;  // Last: it starts once the rest exists.
};

}  // namespace hardware::tarnex::hyx::utils
