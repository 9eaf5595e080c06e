// Runs small callbacks on a thread of its own, whenever the event descriptor of a task becomes
// readable. Every operation may be called from any thread, and a callback may schedule or cancel
// other tasks, but not its own.
#pragma once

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
  // Runs the task behind one event; false once the terminator has come.
  bool Handle(HyxBackgroundTask* key);
  std::shared_ptr<HyxBackgroundTask> Find(HyxBackgroundTask* key) ABSL_LOCKS_EXCLUDED(mutex_);
  absl::Status StopWaitingFor(HyxBackgroundTask& task) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const int epoll_fd_;
  absl::Mutex mutex_;
  absl::flat_hash_map<HyxBackgroundTask*, std::shared_ptr<HyxBackgroundTask>> tasks_
      ABSL_GUARDED_BY(mutex_);
  std::thread worker_;  // Last: it starts once the rest exists.
};

}  // namespace hardware::tarnex::hyx::utils
