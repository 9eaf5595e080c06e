#include "vora/base/timer_registry.h"

#include "base/current_thread_tid.h"
#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"

namespace vora {
namespace {

using ::stand_in::control::LogCapture;

TEST(TimerRegistryTest, StoppingAnUnknownTimerIsReported) {
  const LogCapture log;
  TimerRegistry({}).StopTimer("infer");
  EXPECT_TRUE(log.Contains("The timer for infer  is not running yet."));

  TimerRegistry({.enabled = false}).StopTimer("infer");
  EXPECT_EQ(log.Count("is not running yet"), 1);
}

TEST(TimerRegistryTest, ATimerCountsItsRuns) {
  const LogCapture log;
  Timer timer{.name = "infer", .start_ns = 1};
  timer.Stop();
  EXPECT_EQ(timer.runs, 1);
  EXPECT_EQ(timer.start_ns, 0);
  EXPECT_GT(timer.accumulated_ns, 0);

  timer.Stop();
  EXPECT_EQ(timer.runs, 1);
  EXPECT_TRUE(log.Contains("Timer for infer is not running!"));
}

TEST(TimerRegistryDeathTest, BelongsToItsOwnerThread) {
  TimerRegistry registry({.owner_thread = CurrentThreadTid() + 1});
  EXPECT_DEATH(registry.StopTimer("infer"), "Check failed: owner_thread_ == 0");
}

}  // namespace
}  // namespace vora
