/*
 * Checks size classes, reuse and reaping through the pool's list counts, polling them because a
 * thread changes lists only after its work has returned. The pools are never deleted, since their
 * threads go on using them after a test ends.
 */
#include "thread/fiber/fiber_thread_pool.h"

#include <atomic>

#include "absl/synchronization/blocking_counter.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "thread/fiber/stack_class.h"

namespace thread {
namespace {

TEST(FiberThreadPoolTest, SortsStackSizesIntoClasses) {
  struct Case {
    int64_t requested;
    int stack_class;
  } cases[] = {{1 << 20, 4}, {100, 0}, {0, 4}, {4096, 0}, {4097, 1}, {8192, 1}, {32768, 3}};
  // 4096 still fits class 0 and 4097 moves to class 1, while a size of 0 lands in class 4, as 1
  // MiB does.
  for (const Case& c : cases) {
    EXPECT_EQ(internal::StackClassFor(c.requested), c.stack_class) << c.requested;
  }
  EXPECT_DEATH(internal::StackClassFor(int64_t{1} << 32), "1ULL << 32");
}

TEST(FiberThreadPoolTest, ReusesIdleThreadsOfTheSameClassOnly) {
  FiberThreadPool* pool = new FiberThreadPool("reuse");
  absl::Notification done;
  pool->RunOnThread(1, [&] { done.Notify(); });
  // Fires inside the work, before the thread is marked idle, hence the polling that follows.
  done.WaitForNotification();
  while (pool->idle_count(1) != 1) absl::SleepFor(absl::Milliseconds(1));
  absl::Notification big;
  pool->RunOnThread(4, [&] { big.Notify(); });
  big.WaitForNotification();
  EXPECT_EQ(pool->idle_count(1), 1);  // The 8 KiB thread was not used for 64 KiB.
  absl::Notification small;
  pool->RunOnThread(1, [&] { small.Notify(); });
  small.WaitForNotification();
  // The sum holds whether or not the thread is idle again; a second thread would make it 2.
  EXPECT_EQ(pool->active_count(1) + pool->idle_count(1), 1);
}

TEST(FiberThreadPoolTest, ReaperEndsThreadsIdleTooLongButKeepsFive) {
  FiberThreadPool::Settings settings;
  settings.idle_timeout = absl::Milliseconds(50);
  settings.reaper_period = absl::Milliseconds(5);
  settings.reaper_idle_pause = absl::Milliseconds(20);
  settings.reaper_pass_pause = absl::Milliseconds(5);
  FiberThreadPool* pool = new FiberThreadPool("reaped", settings);
  // Two more than the default minimum of five, so the reaper has something to end.
  constexpr int kThreads = 7;
  absl::BlockingCounter started(kThreads);
  absl::Notification release;
  for (int i = 0; i < kThreads; ++i) {
    pool->RunOnThread(2, [&] {
      started.DecrementCount();
      release.WaitForNotification();
    });
  }
  started.Wait();
  // All seven are still blocked in their work, so none has been idle yet.
  EXPECT_FALSE(pool->reaper_running());
  release.Notify();
  while (pool->idle_count(2) + pool->active_count(2) > 5) absl::SleepFor(absl::Milliseconds(5));
  // Leaves time for further passes, which must not go below five.
  absl::SleepFor(absl::Milliseconds(200));
  EXPECT_EQ(pool->idle_count(2), 5);
}

}  // namespace
}  // namespace thread
