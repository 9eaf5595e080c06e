/*
 * Each test starts real threads, holds or joins them at a known point, and checks what a registry
 * walk reports about them, mostly by name prefix. Parked keeps a thread listed for the length of a
 * scope, and joining a thread is what makes its absence from the next walk certain.
 */
#include "thread/live_thread.h"

#include <string>
#include <vector>

#include "absl/synchronization/notification.h"
#include "base/current_thread_tid.h"
#include "gmock/gmock.h"
#include "thread/closure_thread.h"
#include "thread/helper_threads.h"

namespace {

using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Not;

// Copies each prefix while the walk holds its record, so the result outlives the threads.
std::vector<std::string> Prefixes() {
  std::vector<std::string> prefixes;
  ForEachLiveThread(LiveThreadWalk::kBlocking,
                    [&](LiveThread* record) { prefixes.push_back(record->name_prefix_); });
  return prefixes;
}

// A thread that stays alive until released.
class Parked {
 public:
  explicit Parked(const char* prefix)
      : thread_(Options(), prefix, [this] {
          started_.Notify();
          release_.WaitForNotification();
        }) {
    thread_.Start();
    // A thread registers before its body runs, so once this returns the next walk will list it.
    started_.WaitForNotification();
  }
  ~Parked() {
    release_.Notify();
    thread_.Join();
  }

 private:
  static ThreadOptions Options() {
    ThreadOptions options;
    options.joinable = true;
    return options;
  }
  // Declared before thread_, whose body uses them, so they are destroyed after it.
  absl::Notification started_;
  absl::Notification release_;
  ClosureThread thread_;
};

TEST(LiveThreadTest, WalksInRegistrationOrderAndForgetsThreadsThatLeft) {
  {
    Parked first("first");
    Parked second("second");
    const std::vector<std::string> prefixes = Prefixes();
    ASSERT_THAT(prefixes, IsSupersetOf({"main", "first", "second"}));
    EXPECT_EQ(prefixes.front(), "main");
    // The first thread is known to be running before the second starts, which fixes their order in
    // the list.
    auto first_at = std::find(prefixes.begin(), prefixes.end(), "first");
    EXPECT_EQ(*(first_at + 1), "second");
  }
  EXPECT_THAT(Prefixes(), Not(Contains("first")));
}

TEST(LiveThreadTest, SnapshotsExistOnlyForTheCallingThread) {
  Parked other("other");
  // Changes nothing when this thread already has its "main" record.
  EnsureLiveThread("walker");
  struct Seen {
    int with_snapshot = 0;
    int without = 0;
  } seen;
  ThreadStackRequest request;
  request.filter = [](void* prefix, LiveThread* record) {
    return std::string(record->name_prefix_) == static_cast<const char*>(prefix);
  };
  request.per_thread = [](void* argument, LiveThread*, const ThreadStackSnapshot* snapshot) {
    auto* s = static_cast<Seen*>(argument);
    if (snapshot != nullptr && snapshot->depth > 0) ++s->with_snapshot;
    if (snapshot == nullptr) ++s->without;
  };
  request.per_thread_argument = &seen;

  request.filter_argument = const_cast<char*>("other");
  // One visited record got no snapshot, so the result is 1; the calling thread's own record then
  // gives 0.
  EXPECT_EQ(ForEachThreadStack(request), 1);
  request.filter_argument = const_cast<char*>("main");  // This test's own thread.
  EXPECT_EQ(ForEachThreadStack(request), 0);
  EXPECT_EQ(seen.with_snapshot, 1);
  EXPECT_EQ(seen.without, 1);
}

TEST(LiveThreadTest, NonBlockingWalkGivesUpOnAHeldRegistry) {
  bool visited = false;
  absl::Notification held;
  absl::Notification done;
  ClosureThread holder(ThreadOptions(), "holder", [&] {
    // Taken and released on this thread, because absl::Mutex must be unlocked by the thread that
    // locked it.
    thread::internal::ScopedLiveThreadRegistryLock lock;
    held.Notify();
    done.WaitForNotification();
  });
  holder.SetJoinable(true);
  holder.Start();
  held.WaitForNotification();
  ThreadStackRequest request;
  request.non_blocking = true;
  request.per_thread = [](void* visited, LiveThread*, const ThreadStackSnapshot*) {
    *static_cast<bool*>(visited) = true;
  };
  request.per_thread_argument = &visited;
  EXPECT_EQ(ForEachThreadStack(request), -1);
  EXPECT_FALSE(visited);
  done.Notify();
  holder.Join();
}

TEST(LiveThreadTest, ManyShortLivedThreadsKeepTheRegistrySound) {
  std::vector<std::unique_ptr<ClosureThread>> threads;
  ThreadOptions options;
  options.joinable = true;
  for (int i = 0; i < 32; ++i) {
    threads.push_back(std::make_unique<ClosureThread>(options, "brief", [] {}));
    threads.back()->Start();
    // Walks while earlier threads may be pending, running or leaving, so drains and removals mix.
    Prefixes();
  }
  for (auto& thread : threads) thread->Join();
  EXPECT_THAT(Prefixes(), Not(Contains("brief")));
}

}  // namespace
