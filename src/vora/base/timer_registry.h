// Named timers that mark their ends in the kernel trace. Timers are started elsewhere; this
// library only stops them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/node_hash_map.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"

namespace vora {

struct Timer {
  // Ends the current run; logs an error when the timer is not running.
  void Stop();

  std::string name;
  int32_t runs = 0;
  int64_t start_ns = 0;  // Of a monotonic clock; 0 when not running.
  int64_t accumulated_ns = 0;
  Timer* parent = nullptr;  // The timer that was innermost when this one started.
};

// Timers by name and enclosing timer, nested like the calls that time themselves. Thread-safe;
// a registry with an owner thread may only be used on it.
class TimerRegistry {
 public:
  struct Options {
    bool enabled = true;
    int32_t marker_depth = 0;  // End markers are written for timers nested less deeply.
    bool async_markers = false;
    pid_t owner_thread = 0;  // 0 for any thread.
  };

  explicit TimerRegistry(const Options& options);

  // Stops the innermost running timer of that name, and marks its end.
  void StopTimer(absl::string_view name);

 private:
  using Key = std::pair<std::string, Timer*>;

  absl::Mutex mutex_;
  absl::node_hash_map<Key, Timer> timers_ ABSL_GUARDED_BY(mutex_);
  int32_t depth_ ABSL_GUARDED_BY(mutex_) = 0;
  const int32_t marker_depth_;
  const bool enabled_;
  const bool async_markers_;
  const pid_t owner_thread_;
  Timer* innermost_ ABSL_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace vora
