#include "vora/base/timer_registry.h"

#include <time.h>

#include "absl/hash/hash.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "base/current_thread_tid.h"
#include "vora/base/trace_marker.h"

namespace vora {
namespace {

int64_t MonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The cookie that the timer's start marker used.
int32_t Cookie(const Timer* timer) { return static_cast<int32_t>(absl::HashOf(timer)); }

}  // namespace

void Timer::Stop() {
  if (start_ns == 0) {
    LOG(ERROR) << "Timer for " + name + " is not running!\n";
    return;
  }
  accumulated_ns += MonotonicNanoseconds() - start_ns;
  start_ns = 0;
  ++runs;
}

TimerRegistry::TimerRegistry(const Options& options)
    : marker_depth_(options.marker_depth),
      enabled_(options.enabled),
      async_markers_(options.async_markers),
      owner_thread_(options.owner_thread) {}

void TimerRegistry::StopTimer(absl::string_view name) {
  CHECK(owner_thread_ == 0 || owner_thread_ == CurrentThreadTid());
  const absl::MutexLock lock(&mutex_);
  if (!enabled_) return;
  const auto found =
      timers_.find(Key(std::string(name), innermost_ ? innermost_->parent : nullptr));
  if (found == timers_.end()) {
    LOG(ERROR) << "The timer for " << name << "  is not running yet.";
    return;
  }
  found->second.Stop();
  if (depth_ < marker_depth_) {
    if (async_markers_) {
      TraceAsyncEnd(name, Cookie(innermost_));
    } else {
      TraceEnd(name);
    }
  }
  --depth_;
  if (innermost_ != nullptr) innermost_ = innermost_->parent;
}

}  // namespace vora
