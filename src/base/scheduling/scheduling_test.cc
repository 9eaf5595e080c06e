/*
 * Runs the scenarios of the probe library and checks the plain values they return: the hand-over
 * of a single slot, the sleep threshold and the limits of nested schedulers.
 */
#include "base/scheduling/testing/scheduling_probe.h"
#include "gmock/gmock.h"

namespace {

TEST(SchedulingTest, ABlockedTaskLetsAnotherRunInItsOnlySlot) {
  for (const int wait : {kProbeMutex, kProbeNotification, kProbeSleep}) {
    SCOPED_TRACE(wait);
    EXPECT_EQ(probe_one_slot_handover(wait), 1);
  }
}

TEST(SchedulingTest, OnlySleepsOfFiveMicrosecondsOrMoreOpenABlockingRegion) {
  EXPECT_EQ(probe_sleep_blocking_regions(4), 0);
  EXPECT_EQ(probe_sleep_blocking_regions(5), 1);
}

TEST(SchedulingTest, NestedSchedulersKeepTheirSlotLimitsAndLoseNoWakeUp) {
  constexpr int kTasks = 24;
  constexpr int kRounds = 300;
  for (int repeat = 0; repeat < 5; ++repeat) {
    // Thread timing differs between runs, hence the repeats. Each run's sum starts at 0 and has to
    // reach 24 * 300 = 7200.
    const ProbeStress result = probe_nested_stress(kTasks, kRounds);
    ASSERT_EQ(result.finished, kTasks) << "a wake-up was lost";
    EXPECT_LE(result.max_running, 2);
    EXPECT_LE(result.max_in_small, 1);
    EXPECT_EQ(result.sum, int64_t{kTasks} * kRounds);
    EXPECT_GT(result.blocks, 0);  // The stress reached the scheduler.
  }
}

}  // namespace
