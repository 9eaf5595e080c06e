/*
 * Checks that the real clock is one shared object and that deadlines already past do not block.
 */
#include "util/time/clock.h"

#include "gmock/gmock.h"

namespace {

TEST(ClockTest, RealClockSleepsUntilAPastTimeWithoutWaiting) {
  util::Clock* clock = util::Clock::RealClock();
  EXPECT_EQ(clock, util::Clock::RealClock());
  clock->SleepUntil(absl::InfinitePast());
  clock->SleepUntil(clock->Now() - absl::Hours(1));
  absl::Mutex mutex;
  bool ready = true;
  absl::MutexLock lock(&mutex);
  // The deadline has passed both times, so the result reflects ready alone.
  EXPECT_TRUE(clock->AwaitWithDeadline(&mutex, absl::Condition(&ready), absl::InfinitePast()));
  ready = false;
  EXPECT_FALSE(clock->AwaitWithDeadline(&mutex, absl::Condition(&ready), absl::InfinitePast()));
}

}  // namespace
