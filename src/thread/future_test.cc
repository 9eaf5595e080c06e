/*
 * Checks that a value can be set from a queued task, with or without a future left, and that
 * cancelling reaches the producer but does not stop it from setting the value once.
 */
#include "thread/future.h"

#include <atomic>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "thread/thread_manager.h"

namespace thread {
namespace {

TEST(FutureTest, QueuedTaskSetsTheValueEvenWhenTheFutureIsDropped) {
  std::atomic<int> seen{0};
  Promise<absl::Status> promise;
  Future<absl::Status> future = promise.GetFuture();
  future.OnReady([&](const absl::Status& status) { seen = status.ok() ? 1 : 2; });
  DefaultThreadManagerQueue()->Schedule([promise]() mutable { promise.Set(absl::OkStatus()); });
  EXPECT_TRUE(future.Get().ok());
  EXPECT_EQ(seen.load(), 1);

  Promise<absl::Status> orphan;
  std::atomic<bool> set{false};
  { Future<absl::Status> dropped = orphan.GetFuture(); }
  // set is captured by reference, so the test must not end before the task has stored it.
  DefaultThreadManagerQueue()->Schedule([orphan, &set]() mutable {
    orphan.Set(absl::InternalError("late"));
    set = true;
  });
  while (!set.load()) absl::SleepFor(absl::Milliseconds(1));
}

TEST(FutureTest, CancelReachesThePromise) {
  Promise<int> promise;
  bool cancelled = false;
  promise.OnCancel([&] { cancelled = true; });
  promise.GetFuture().Cancel();
  EXPECT_TRUE(cancelled);
  promise.Set(3);
  EXPECT_EQ(promise.GetFuture().Get(), 3);
  // The second Set dies in a child process, and the pattern is matched against the message of its
  // CHECK.
  EXPECT_DEATH(promise.Set(4), "set once");
}

}  // namespace
}  // namespace thread
