#include "thread/watchdog.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "thread/closure_thread.h"
#include "thread/helper_threads.h"
#include "thread/thread_settings.h"

namespace {

struct Fired {
  std::atomic<int> count{0};
  WatchDog* last = nullptr;
};

class WatchDogTest : public ::testing::Test {
 protected:
  void SetUp() override { thread::internal::SetWatchDogSlack(absl::ZeroDuration()); }
  void TearDown() override { thread::internal::SetWatchDogSlack(absl::Seconds(4)); }
};

TEST_F(WatchDogTest, ExpiredWatchDogsRunTheirCallbackAndDisarmedOnesDoNot) {
  Fired fired;
  WatchDog silent("silent", absl::Seconds(1));
  silent.SetCallback(NewPermanentCallback1<WatchDog*>([&](WatchDog* dog) {
    fired.last = dog;
    fired.count.fetch_add(1);
  }));
  WatchDog paused("paused", absl::Seconds(1));
  paused.SetCallback(NewPermanentCallback1<WatchDog*>([](WatchDog*) { ADD_FAILURE(); }));
  paused.Disarm();
  WatchDog::CheckAll();
  EXPECT_EQ(fired.count.load(), 0);
  absl::SleepFor(absl::Milliseconds(1100));
  WatchDog::CheckAll();  // Refreshes the cached clock reading.
  WatchDog::CheckAll();
  EXPECT_GE(fired.count.load(), 1);
  EXPECT_EQ(fired.last, &silent);
}

TEST_F(WatchDogTest, AliveKeepsAWatchDogQuiet) {
  WatchDog busy("busy", absl::Seconds(1));
  busy.SetCallback(NewPermanentCallback1<WatchDog*>([](WatchDog*) { ADD_FAILURE(); }));
  for (int i = 0; i < 12; ++i) {
    WatchDog::CheckAll();
    busy.Alive();
    absl::SleepFor(absl::Milliseconds(100));
  }
  WatchDog::CheckAll();
}

TEST_F(WatchDogTest, RemovalKeepsTheTableConsistent) {
  Fired fired;
  auto a = std::make_unique<WatchDog>("a", absl::Seconds(1));
  auto b = std::make_unique<WatchDog>("b", absl::Seconds(1));
  auto c = std::make_unique<WatchDog>("c", absl::Seconds(1));
  c->SetCallback(NewPermanentCallback1<WatchDog*>([&](WatchDog* dog) {
    fired.last = dog;
    fired.count.fetch_add(1);
  }));
  a->Disarm();
  b->Disarm();
  a.reset();  // Moves c into a's place.
  absl::SleepFor(absl::Milliseconds(1100));
  WatchDog::CheckAll();
  WatchDog::CheckAll();
  EXPECT_EQ(fired.last, c.get());
}

// A callback that removes another watchdog moves its own into a new place; the check still finds
// it there, by its serial, and lets it fire again.
TEST_F(WatchDogTest, AWatchDogMovedDuringItsCallbackFiresAgain) {
  auto* moved_away = new WatchDog("moved away", absl::Seconds(1));
  moved_away->Disarm();
  std::atomic<int> fired{0};
  auto* last = new WatchDog("last", absl::Seconds(1));  // Behind moved_away in the table.
  last->SetCallback(NewPermanentCallback1<WatchDog*>([&](WatchDog*) {
    if (fired.fetch_add(1) == 0) delete moved_away;  // Puts `last` in its place.
  }));
  absl::SleepFor(absl::Milliseconds(1100));
  WatchDog::CheckAll();  // Refreshes the cached clock reading.
  WatchDog::CheckAll();
  ASSERT_EQ(fired.load(), 1);
  absl::SleepFor(absl::Milliseconds(1100));
  WatchDog::CheckAll();
  WatchDog::CheckAll();
  const bool fired_again = fired.load() == 2;
  EXPECT_TRUE(fired_again);
  if (fired_again) delete last;  // Otherwise it counts as firing still, and would never go.
}

TEST(WatchDogDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(WatchDog("short", absl::Milliseconds(999)), "timeout >= absl::Seconds\\(1\\)");
  EXPECT_DEATH(
      {
        WatchDog dog("zero", absl::Seconds(1));
        dog.SetTimeout(absl::ZeroDuration());
      },
      "timeout > absl::ZeroDuration");
  EXPECT_DEATH(
      {
        WatchDog dog("once", absl::Seconds(1));
        dog.SetCallback(NewCallback1<WatchDog*>([](WatchDog*) {}));
      },
      "callback should be NULL or repeatable");
}

// With the liveness watcher on and its times shortened, a silent watchdog without callback ends
// the process with its report and the watched thread's stacks.
TEST(WatchDogDeathTest, SilentWatchDogEndsTheProcess) {
  EXPECT_DEATH(
      {
        thread::internal::SetHelperTimeUnit(absl::ToInt64Nanoseconds(absl::Milliseconds(10)));
        thread::internal::SetWatchDogSlack(absl::ZeroDuration());
        thread::internal::EnableLivenessWatcher();
        WatchDog dog("stuck-lens", absl::Seconds(1));
        ClosureThread starter(ThreadOptions(), "starter", [] {});
        starter.SetJoinable(true);
        starter.Start();
        starter.Join();
        absl::SleepFor(absl::Seconds(10));
      },
      "Watchdog: stuck-lens \\(pthread id: [0-9a-f]+, tid: [0-9]+\\) expired; Thread id [0-9]+ "
      "last called Alive\\(\\) 1s ago \\([0-9:]+\\); timeout is 1s(.|\n)*Stack trace of thread");
}

void HangAtExit() {
  for (;;) absl::SleepFor(absl::Seconds(1));
}

void ExitWithWatcher(bool ignore_abort) {
  thread::internal::SetHelperTimeUnit(absl::ToInt64Nanoseconds(absl::Milliseconds(10)));
  thread::internal::EnableExitTimeoutWatcher();
  atexit(&HangAtExit);  // Before the watcher's own handler, which therefore runs first.
  ClosureThread starter(ThreadOptions(), "starter", [] {});
  starter.SetJoinable(true);
  starter.Start();
  starter.Join();
  if (ignore_abort) signal(SIGABRT, SIG_IGN);
  exit(0);
}

TEST(WatchDogDeathTest, HangingExitIsEnded) {
  EXPECT_EXIT(ExitWithWatcher(false), ::testing::KilledBySignal(SIGABRT),
              "exit\\(\\) hanging: killing process with SIGABRT");
  EXPECT_EXIT(ExitWithWatcher(true), ::testing::ExitedWithCode(2),
              "killing process with SIGABRT\nexit\\(\\) hanging: exiting process with _exit\\(\\)");
}

}  // namespace
