#include "thread/fiber/fiber.h"

#include <atomic>
#include <vector>

#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "base/thread_context.h"
#include "gmock/gmock.h"
#include "thread/fiber/channel.h"

namespace thread {
namespace {

// Each suite runs on the thread pool and on the scheduling domain. Every test is a process of
// its own, so the switch is set before the first fiber exists.
class FiberTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { internal::fiber_domains_enabled.store(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(BackEnds, FiberTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Domain" : "ThreadPool"; });

void Start(Fiber* parent, absl::AnyInvocable<void()> body) {
  new Fiber(parent, std::move(body), parent->attributes());
}

TEST_P(FiberTest, JoinWaitsForChildrenAndGrandchildren) {
  std::atomic<int> ran{0};
  auto scope = MakeFiberScope();
  for (int i = 0; i < 10; ++i) {
    Start(scope.get(), [&ran] {
      ran.fetch_add(1);
      auto inner = MakeFiberScope();
      Start(inner.get(), [&ran] { ran.fetch_add(1); });
      JoinFiberScope(inner.get());
    });
  }
  JoinFiberScope(scope.get());
  EXPECT_EQ(ran.load(), 20);
  auto empty = MakeFiberScope();
  JoinFiberScope(empty.get());
}

TEST_P(FiberTest, DeadlineCancelsTheWholeSubtree) {
  ThreadContext::Current()->set_deadline(absl::Now() + absl::Milliseconds(30));
  auto scope = MakeFiberScope();
  ThreadContext::Current()->set_deadline(absl::InfiniteFuture());
  std::atomic<int> cancelled{0};
  for (int i = 0; i < 3; ++i) {
    Start(scope.get(), [&cancelled] {
      auto inner = MakeFiberScope();
      Start(inner.get(), [&cancelled] {
        Select(absl::InfiniteFuture(), {CurrentFiberCancellationCase()});
        if (CurrentFiberCancelled()) cancelled.fetch_add(1);
      });
      Select(absl::InfiniteFuture(), {CurrentFiberCancellationCase()});
      if (CurrentFiberCancelled()) cancelled.fetch_add(1);
      JoinFiberScope(inner.get());
    });
  }
  JoinFiberScope(scope.get());
  EXPECT_EQ(cancelled.load(), 6);
}

TEST_P(FiberTest, ExpiredDeadlinesCancelAtOnce) {
  // A deadline at or before the epoch cannot be given to the timer; it cancels the fiber itself.
  for (absl::Time deadline :
       {absl::InfinitePast(), absl::UnixEpoch(), absl::UnixEpoch() - absl::Seconds(1)}) {
    ThreadContext::Current()->set_deadline(deadline);
    auto scope = MakeFiberScope();
    ThreadContext::Current()->set_deadline(absl::InfiniteFuture());
    std::atomic<bool> seen{false};
    Start(scope.get(), [&seen] { seen = CurrentFiberCancelled(); });
    JoinFiberScope(scope.get());
    EXPECT_TRUE(seen.load()) << deadline;
  }
}

TEST_P(FiberTest, TwoFibersMeetOnAChannel) {
  Channel<int> channel(0);
  std::vector<int> received;
  auto scope = MakeFiberScope();
  Start(scope.get(), [&] {
    for (int i = 0; i < 100; ++i) channel.Write(i);
    channel.Close();
  });
  Start(scope.get(), [&] {
    int value;
    while (channel.Read(&value)) received.push_back(value);
  });
  JoinFiberScope(scope.get());
  ASSERT_EQ(received.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(received[i], i);
}

// The way bulk operations fan out: many workers drain a channel that the caller fills under its
// deadline, then the caller closes it and joins.
TEST_P(FiberTest, WorkersDrainAChannelThatTheCallerFills) {
  constexpr int kWorkers = 100;
  constexpr int kItems = 150;
  Channel<int> indexes(200);
  std::vector<std::atomic<int>> done(kItems);
  auto scope = MakeFiberScope();
  for (int w = 0; w < kWorkers; ++w) {
    Start(scope.get(), [&] {
      int index;
      bool ok = true;
      while (true) {
        Select(absl::InfiniteFuture(), {indexes.ReadCase(&index, &ok)});
        if (!ok) return;
        done[index].fetch_add(1);
      }
    });
  }
  for (int i = 0; i < kItems; ++i) {
    const int picked = Select(absl::Now() + absl::Seconds(30),
                              {CurrentFiberCancellationCase(), indexes.WriteCase(&i)});
    ASSERT_EQ(picked, 1);
  }
  indexes.Close();
  JoinFiberScope(scope.get());
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(done[i].load(), 1) << i;
}

TEST_P(FiberTest, OneFiberOfATreeRunsAtATimeInTheDomain) {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  auto scope = MakeFiberScope();
  for (int i = 0; i < 8; ++i) {
    Start(scope.get(), [&] {
      const int now = running.fetch_add(1) + 1;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      const absl::Time until = absl::Now() + absl::Milliseconds(3);
      while (absl::Now() < until) {
      }
      running.fetch_sub(1);
    });
  }
  JoinFiberScope(scope.get());
  if (GetParam()) {
    EXPECT_EQ(peak.load(), 1);
  }
  EXPECT_GE(peak.load(), 1);
}

TEST_P(FiberTest, CancellationStateOfThreadsWithoutFibers) {
  EXPECT_FALSE(CurrentFiberCancelled());
  auto scope = MakeFiberScope();
  CancelSubtree(scope.get());
  std::atomic<bool> seen{false};
  Start(scope.get(), [&seen] { seen = CurrentFiberCancelled(); });
  JoinFiberScope(scope.get());
  EXPECT_TRUE(seen.load());
}

TEST(FiberDeathTest, MisuseIsFatal) {
  EXPECT_DEATH({ auto scope = MakeFiberScope(); }, "attempting to destroy an unjoined Fiber");
  EXPECT_DEATH(
      {
        auto outer = MakeFiberScope();
        std::unique_ptr<Fiber> inner;
        absl::Notification made;
        Start(outer.get(), [&] {
          inner = MakeFiberScope();
          made.Notify();
          absl::SleepFor(absl::Seconds(5));
        });
        made.WaitForNotification();
        JoinFiberScope(inner.get());
      },
      "Join\\(\\) called from non-parent fiber");
}

TEST(FiberNameTest, RoundTripsShortAndLongNames) {
  for (size_t length : {0, 5, 127, 128, 1000}) {
    const std::string name(length, 'f');
    FiberName compact(name);
    Fiber::Attributes attributes;
    attributes.name = compact.get();
    EXPECT_EQ(attributes.Name(), name);
  }
}

}  // namespace
}  // namespace thread
