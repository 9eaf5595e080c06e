#include "vora/base/timer_registry.h"

#include <thread>

#include "absl/synchronization/notification.h"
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
  // The owner is a thread that stays alive meanwhile, so that no process forked for the death test
  // can have its id.
  absl::Notification owner_started, done;
  pid_t owner = 0;
  std::thread thread([&] {
    owner = CurrentThreadTid();
    owner_started.Notify();
    done.WaitForNotification();
  });
  owner_started.WaitForNotification();
  TimerRegistry registry({.owner_thread = owner});
  EXPECT_DEATH(registry.StopTimer("infer"), "Check failed: owner_thread_ == 0");
  done.Notify();
  thread.join();
}

}  // namespace
}  // namespace vora
