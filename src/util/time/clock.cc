/*
 * Implements Clock on Abseil's real time; RealClock allocates the single instance through OnceInit
 * before it reads the shared pointer, so those two steps must keep their order.
 */
#include "util/time/clock.h"

#include "absl/log/log.h"
#include "absl/time/clock.h"
#include "base/once_init.h"

namespace util {
namespace {

class RealTimeClock final : public Clock {
 public:
  // Callers share the instance, so deleting it through the interface ends the process.
  ~RealTimeClock() override { LOG(FATAL) << "RealTimeClock should never be destroyed"; }

  absl::Time Now() override { return absl::Now(); }
  void Sleep(absl::Duration duration) override { absl::SleepFor(duration); }
  void SleepUntil(absl::Time wakeup_time) override {
    // InfinitePast gives an infinite negative duration, which fails the test below.
    const absl::Duration duration = wakeup_time - absl::Now();
    if (duration > absl::ZeroDuration()) absl::SleepFor(duration);
  }
  bool AwaitWithDeadline(absl::Mutex* mutex, const absl::Condition& condition,
                         absl::Time deadline) override {
    return mutex->AwaitWithDeadline(condition, deadline);
  }
};

std::atomic<uint32_t> real_clock_once{0};
Clock* real_clock = nullptr;

}  // namespace

Clock* Clock::RealClock() {
  OnceInit(&real_clock_once, [] { real_clock = new RealTimeClock; });
  return real_clock;
}

}  // namespace util
