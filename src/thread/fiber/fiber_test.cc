/*
 * Drives fiber trees through joins, deadlines, channels, cancellation and misuse, most cases once
 * on the thread pool and once in the scheduling domain. Such a case runs its body on a new thread,
 * because a tree's back end is settled by the time the thread makes its root fiber. Bodies make a
 * scope, start children that capture locals by reference, and join the scope before checking those
 * locals. The back-end switch is one flag for the whole process, so these cases must not overlap.
 */
#include "thread/fiber/fiber.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "base/thread_context.h"
#include "gmock/gmock.h"
#include "thread/fiber/channel.h"

namespace thread {
namespace {

// Runs `body` on a thread of its own, whose root fiber, and so every tree it makes, is made on
// the thread pool or, with `domains`, in the scheduling domain.
void InFreshTree(bool domains, absl::AnyInvocable<void()> body) {
  // The flag has to be set before the thread exists, since the first fiber call in `body` makes
  // the root. Joining before the reset keeps the flag unchanged for as long as the body runs.
  internal::fiber_domains_enabled.store(domains);
  std::thread(std::move(body)).join();
  internal::fiber_domains_enabled.store(false);
}

// Each suite runs on the thread pool and on the scheduling domain.
class FiberTest : public ::testing::TestWithParam<bool> {
 protected:
  void InFreshTree(absl::AnyInvocable<void()> body) {
    // The qualification is needed: inside the class the plain name finds this one-argument member
    // and hides the namespace's function.
    thread::InFreshTree(GetParam(), std::move(body));
  }
};

INSTANTIATE_TEST_SUITE_P(BackEnds, FiberTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Domain" : "ThreadPool"; });

void Start(Fiber* parent, absl::AnyInvocable<void()> body) {
  // The pointer can be dropped because a started fiber deletes itself; joining `parent` is how a
  // test learns that it is gone.
  new Fiber(parent, std::move(body), parent->attributes());
}

TEST_P(FiberTest, JoinWaitsForChildrenAndGrandchildren) {
  InFreshTree([&] {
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
    // Ten children add one each and so does the one grandchild under each: 10 + 10 = 20.
    EXPECT_EQ(ran.load(), 20);
    // A scope that never had a child must join without blocking.
    auto empty = MakeFiberScope();
    JoinFiberScope(empty.get());
  });
}

TEST_P(FiberTest, DeadlineCancelsTheWholeSubtree) {
  InFreshTree([&] {
    // The scope takes its deadline from the thread context when it is made. Restoring the infinite
    // one straight afterwards leaves the 30 ms on the scope and its descendants, not on the
    // calling thread.
    ThreadContext::Current()->set_deadline(absl::Now() + absl::Milliseconds(30));
    auto scope = MakeFiberScope();
    ThreadContext::Current()->set_deadline(absl::InfiniteFuture());
    std::atomic<int> cancelled{0};
    for (int i = 0; i < 3; ++i) {
      Start(scope.get(), [&cancelled] {
        auto inner = MakeFiberScope();
        Start(inner.get(), [&cancelled] {
          // With no time limit, this returns only through cancellation, so a deadline that failed
          // to reach a grandchild would show as a hang, not as a wrong count.
          Select(absl::InfiniteFuture(), {CurrentFiberCancellationCase()});
          if (CurrentFiberCancelled()) cancelled.fetch_add(1);
        });
        Select(absl::InfiniteFuture(), {CurrentFiberCancellationCase()});
        if (CurrentFiberCancelled()) cancelled.fetch_add(1);
        JoinFiberScope(inner.get());
      });
    }
    JoinFiberScope(scope.get());
    // Three children and three grandchildren, each counted once.
    EXPECT_EQ(cancelled.load(), 6);
  });
}

TEST_P(FiberTest, ExpiredDeadlinesCancelAtOnce) {
  InFreshTree([&] {
    // A deadline at or before the epoch cannot be given to the timer; it cancels the fiber itself.
    for (absl::Time deadline :
         {absl::InfinitePast(), absl::UnixEpoch(), absl::UnixEpoch() - absl::Seconds(1)}) {
      ThreadContext::Current()->set_deadline(deadline);
      auto scope = MakeFiberScope();
      ThreadContext::Current()->set_deadline(absl::InfiniteFuture());
      std::atomic<bool> seen{false};
      // The child looks once and does not wait, so the cancellation must already be in place when
      // its body starts.
      Start(scope.get(), [&seen] { seen = CurrentFiberCancelled(); });
      JoinFiberScope(scope.get());
      EXPECT_TRUE(seen.load()) << deadline;
    }
  });
}

TEST_P(FiberTest, TwoFibersMeetOnAChannel) {
  InFreshTree([&] {
    // With no buffer, each write has to meet a read. In the one-slot domain this also shows that a
    // blocked fiber lets the other one run.
    Channel<int> channel(0);
    // Needs no lock: one fiber appends to it, and the caller reads it only after the join.
    std::vector<int> received;
    auto scope = MakeFiberScope();
    Start(scope.get(), [&] {
      for (int i = 0; i < 100; ++i) channel.Write(i);
      // Ends the reader's loop; without it the last read, and then the join, would wait forever.
      channel.Close();
    });
    Start(scope.get(), [&] {
      int value;
      while (channel.Read(&value)) received.push_back(value);
    });
    JoinFiberScope(scope.get());
    ASSERT_EQ(received.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(received[i], i);
  });
}

// The way bulk operations fan out: many workers drain a channel that the caller fills under its
// deadline, then the caller closes it and joins.
TEST_P(FiberTest, WorkersDrainAChannelThatTheCallerFills) {
  InFreshTree([&] {
    constexpr int kWorkers = 100;
    constexpr int kItems = 150;
    // Room for 200 exceeds the 150 items, so the caller's writes find space even if no worker has
    // run yet.
    Channel<int> indexes(200);
    std::vector<std::atomic<int>> done(kItems);
    auto scope = MakeFiberScope();
    for (int w = 0; w < kWorkers; ++w) {
      Start(scope.get(), [&] {
        int index;
        bool ok = true;
        while (true) {
          // `ok` turns false only when the channel is closed and drained, so indexes still
          // buffered at the close are handed out first.
          Select(absl::InfiniteFuture(), {indexes.ReadCase(&index, &ok)});
          if (!ok) return;
          done[index].fetch_add(1);
        }
      });
    }
    for (int i = 0; i < kItems; ++i) {
      // The result is the position of the chosen case: 0 would be cancellation, 1 is the write.
      // The write case holds a pointer to `i`, which changes only after Select has returned.
      const int picked = Select(absl::Now() + absl::Seconds(30),
                                {CurrentFiberCancellationCase(), indexes.WriteCase(&i)});
      ASSERT_EQ(picked, 1);
    }
    indexes.Close();
    JoinFiberScope(scope.get());
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(done[i].load(), 1) << i;
  });
}

// The scheduling domain gives each tree one slot.
TEST(FiberDomainTest, OneFiberOfATreeRunsAtATime) {
  InFreshTree(/*domains=*/true, [] {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    auto scope = MakeFiberScope();
    for (int i = 0; i < 8; ++i) {
      Start(scope.get(), [&] {
        const int now = running.fetch_add(1) + 1;
        // Raises `peak` to at least `now`. A failed exchange reloads `seen`, so the loop also ends
        // once another fiber has stored an equal or higher value.
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Spins rather than sleeps: a blocked fiber could give up the slot, and the test is about
        // fibers that keep running.
        const absl::Time until = absl::Now() + absl::Milliseconds(3);
        while (absl::Now() < until) {
        }
        running.fetch_sub(1);
      });
    }
    JoinFiberScope(scope.get());
    EXPECT_EQ(peak.load(), 1);
  });
}

// On the pool every fiber has a thread: all eight of a tree meet while each waits for the others.
TEST(FiberPoolTest, FibersOfATreeRunSideBySide) {
  InFreshTree(/*domains=*/false, [] {
    struct Meeting {
      absl::Mutex mu;
      int arrived ABSL_GUARDED_BY(mu) = 0;
      bool gave_up ABSL_GUARDED_BY(mu) = false;  // Run one after another, they never meet.
      int met ABSL_GUARDED_BY(mu) = 0;
    } meeting;
    auto scope = MakeFiberScope();
    for (int i = 0; i < 8; ++i) {
      Start(scope.get(), [&meeting] {
        absl::MutexLock lock(&meeting.mu);
        ++meeting.arrived;
        const absl::Condition all_here(
            +[](Meeting* m)
                 ABSL_NO_THREAD_SAFETY_ANALYSIS { return m->arrived == 8 || m->gave_up; },
            &meeting);
        // Waiting releases the mutex so that the others can arrive. The first to time out sets
        // `gave_up`, which frees the rest at once, so a failing run costs about ten seconds and
        // not ten per fiber.
        if (!meeting.mu.AwaitWithTimeout(all_here, absl::Seconds(10))) meeting.gave_up = true;
        if (!meeting.gave_up) ++meeting.met;
      });
    }
    JoinFiberScope(scope.get());
    absl::MutexLock lock(&meeting.mu);
    EXPECT_EQ(meeting.met, 8);
  });
}

// A thread whose root fiber was made before the switch keeps its trees on the pool, and says so
// once per tree.
TEST(FiberDomainTest, ATreeMadeBeforeTheSwitchSaysItStaysOnThePool) {
  InFreshTree(/*domains=*/false, [] {
    // Makes the thread's root fiber while the flag is still off, which ties the tree to the pool.
    auto scope = MakeFiberScope();
    internal::fiber_domains_enabled.store(true);
    // Capturing has to begin before the first start, which can already print the message.
    testing::internal::CaptureStderr();
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) Start(scope.get(), [&ran] { ran.fetch_add(1); });
    JoinFiberScope(scope.get());
    const std::string printed = testing::internal::GetCapturedStderr();
    internal::fiber_domains_enabled.store(false);
    EXPECT_EQ(ran.load(), 3);
    const std::string line =
        "Fiber domains are on, but this fiber's tree was made before they were";
    EXPECT_THAT(printed, testing::HasSubstr(line));
    // Equal first and last positions mean a single occurrence despite three starts. Both would
    // also be equal if the text were absent, which the check above rules out.
    EXPECT_EQ(printed.find(line), printed.rfind(line));
  });
}

TEST_P(FiberTest, CancellationStateOfThreadsWithoutFibers) {
  InFreshTree([&] {
    // Must come before the scope, while this thread still has no root fiber.
    EXPECT_FALSE(CurrentFiberCancelled());
    auto scope = MakeFiberScope();
    // The child is started only after this, so it has to pick up the cancellation from its parent.
    CancelSubtree(scope.get());
    std::atomic<bool> seen{false};
    Start(scope.get(), [&seen] { seen = CurrentFiberCancelled(); });
    JoinFiberScope(scope.get());
    EXPECT_TRUE(seen.load());
  });
}

TEST(FiberDeathTest, MisuseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // Pool threads may hold locks at a fork.
  EXPECT_DEATH({ auto scope = MakeFiberScope(); }, "attempting to destroy an unjoined Fiber");
  EXPECT_DEATH(
      {
        auto outer = MakeFiberScope();
        std::unique_ptr<Fiber> inner;
        absl::Notification made;
        Start(outer.get(), [&] {
          // Made inside the child, so the child is its parent and the outer thread may not join
          // it.
          inner = MakeFiberScope();
          made.Notify();
          // Keeps the child, the parent of `inner`, alive while the outer thread tries the join.
          absl::SleepFor(absl::Seconds(5));
        });
        made.WaitForNotification();
        JoinFiberScope(inner.get());
      },
      "Join\\(\\) called from non-parent fiber");
}

TEST(FiberNameTest, RoundTripsShortAndLongNames) {
  // 127 is the last length with a one-byte prefix and 128 the first that uses the 32-bit word.
  for (size_t length : {0, 5, 127, 128, 1000}) {
    const std::string name(length, 'f');
    // Owns the characters that `attributes.name` points into, so it has to outlive the comparison.
    FiberName compact(name);
    Fiber::Attributes attributes;
    attributes.name = compact.get();
    EXPECT_EQ(attributes.Name(), name);
  }
}

}  // namespace
}  // namespace thread
