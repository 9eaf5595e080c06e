#include "thread/timedcall.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"

namespace {

double SecondsFromNow(double seconds) {
  return absl::ToDoubleSeconds(absl::Now() - absl::UnixEpoch()) + seconds;
}

// The timer thread runs one call at a time and settles each before the next: once a later call
// runs, every earlier one has returned and been marked.
void AwaitEarlierCalls(double deadline) {
  TimedCall marker;
  absl::Notification ran;
  marker.Schedule([&] { ran.Notify(); }, false, deadline);
  ran.WaitForNotification();
}

TEST(TimedCallTest, RunsDueCallsAndFiresOnce) {
  TimedCall call;
  std::atomic<int> runs{0};
  call.Schedule([&] { runs.fetch_add(1); }, false, SecondsFromNow(-5));
  AwaitEarlierCalls(SecondsFromNow(-4));
  EXPECT_EQ(call.deadline_for_testing(), TimedCall::kFired);
  AwaitEarlierCalls(SecondsFromNow(0.01));
  EXPECT_EQ(runs.load(), 1);
}

TEST(TimedCallTest, CancelsWithAnEmptyCallbackOrAnyDeadlineNotAboveZero) {
  for (double cancel : {TimedCall::kIdle, 0.0, -7.0, std::nan("")}) {
    TimedCall call;
    std::atomic<bool> ran{false};
    call.Schedule([&] { ran = true; }, false, SecondsFromNow(0.05));
    call.Schedule(nullptr, true, cancel);
    EXPECT_EQ(call.deadline_for_testing(), TimedCall::kIdle) << cancel;
    absl::SleepFor(absl::Milliseconds(100));
    EXPECT_FALSE(ran.load()) << cancel;
  }
}

TEST(TimedCallTest, CallbackCanRescheduleItselfPeriodically) {
  TimedCall call;
  std::atomic<int> runs{0};
  absl::Notification done;
  std::function<void()> tick = [&] {
    if (runs.fetch_add(1) + 1 == 5) {
      done.Notify();
    } else {
      call.Schedule(tick, true, SecondsFromNow(0.001));
    }
  };
  call.Schedule(tick, false, SecondsFromNow(0.001));
  done.WaitForNotification();
  EXPECT_EQ(runs.load(), 5);
}

TEST(TimedCallTest, ManyCallsRunInDeadlineOrderEachOnce) {
  constexpr int kCalls = 50;
  std::vector<std::unique_ptr<TimedCall>> calls;
  std::vector<int> order;
  absl::Mutex mu;
  const double base = SecondsFromNow(0.05);
  for (int i = 0; i < kCalls; ++i) {
    const int slot = (i * 17) % kCalls;  // Pushed out of order.
    calls.push_back(std::make_unique<TimedCall>());
    calls.back()->Schedule(
        [&, slot] {
          absl::MutexLock lock(&mu);
          order.push_back(slot);
        },
        false, base + slot * 0.002);
  }
  AwaitEarlierCalls(base + kCalls * 0.002);
  for (const auto& call : calls) EXPECT_EQ(call->deadline_for_testing(), TimedCall::kFired);
  absl::MutexLock lock(&mu);
  std::vector<int> expected(kCalls);
  for (int i = 0; i < kCalls; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

// While the timer thread is held in a callback, due calls pile up in its heap; cancelling one in
// the middle moves the heap's last call into its place, earlier than its new parent, so that the
// heap stays in order only if that call rises.
TEST(TimedCallTest, CancellingACallInTheMiddleKeepsTheOthersInDeadlineOrder) {
  TimedCall blocker;
  absl::Notification entered, release;
  blocker.Schedule(
      [&] {
        entered.Notify();
        release.WaitForNotification();
      },
      false, SecondsFromNow(-100));
  entered.WaitForNotification();

  const int kPushOrder[] = {0, 3, 1, 4, 5, 6, 2};
  constexpr int kCancelled = 4;
  const double base = SecondsFromNow(-50);
  TimedCall calls[7];
  std::vector<int> order;
  absl::Mutex mu;
  for (const int slot : kPushOrder) {
    calls[slot].Schedule(
        [&, slot] {
          absl::MutexLock lock(&mu);
          order.push_back(slot);
        },
        false, base + slot);
  }
  calls[kCancelled].Schedule(nullptr, true, TimedCall::kIdle);
  release.Notify();
  AwaitEarlierCalls(SecondsFromNow(-1));
  absl::MutexLock lock(&mu);
  EXPECT_THAT(order, ::testing::ElementsAre(0, 1, 2, 3, 5, 6));
}

TEST(TimedCallTest, RescheduledWhileRunningRunsAgainAndIsNotMarkedFired) {
  TimedCall call;
  absl::Notification entered, release, second;
  call.Schedule(
      [&] {
        entered.Notify();
        release.WaitForNotification();
      },
      false, SecondsFromNow(-1));
  entered.WaitForNotification();
  const double later = SecondsFromNow(3600);
  call.Schedule([&] { second.Notify(); }, true, later);
  release.Notify();
  AwaitEarlierCalls(SecondsFromNow(-1));  // The first run has returned.
  EXPECT_EQ(call.deadline_for_testing(), later);
  call.Schedule([&] { second.Notify(); }, false, SecondsFromNow(-1));
  second.WaitForNotification();
}

// A call rescheduled and then cancelled while its callback runs still counts as running: its
// destructor must wait for the callback, which the timer thread follows up afterwards.
TEST(TimedCallTest, DestroyingACancelledCallWaitsForItsRunningCallback) {
  auto* call = new TimedCall;
  absl::Notification entered, release;
  std::atomic<bool> returned{false};
  call->Schedule(
      [&] {
        entered.Notify();
        release.WaitForNotification();
        absl::SleepFor(absl::Milliseconds(20));
        returned = true;
      },
      false, SecondsFromNow(-1));
  entered.WaitForNotification();
  call->Schedule([] {}, true, SecondsFromNow(100));
  call->Schedule(nullptr, true, TimedCall::kIdle);
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    delete call;
    destroyed = true;
  });
  absl::SleepFor(absl::Milliseconds(50));
  EXPECT_FALSE(destroyed.load());
  release.Notify();
  destroyer.join();
  EXPECT_TRUE(returned.load());
}

TEST(TimedCallTest, RunAtDeadlineRunsOnce) {
  std::atomic<int> runs{0};
  absl::Notification ran;
  RunAtDeadline(
      [&] {
        runs.fetch_add(1);
        ran.Notify();
      },
      SecondsFromNow(0.01));
  ran.WaitForNotification();
  AwaitEarlierCalls(SecondsFromNow(0.02));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_DEATH(RunAtDeadline([] {}, 0), "deadline > 0");
}

}  // namespace
