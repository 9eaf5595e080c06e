#include "vora/base/thread_pool_dispatcher.h"

#include <pthread.h>
#include <sched.h>

#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "tests/support/process.h"

namespace vora {
namespace {

using ::testing::ElementsAre;

std::string CurrentThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

TEST(ThreadPoolDispatcherTest, WithoutThreadsRunsTasksOnTheCaller) {
  ThreadPoolDispatcher dispatcher({});
  std::thread::id ran_on;
  const auto done = dispatcher.DispatchAndNotify([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_TRUE(done->HasBeenNotified());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(ThreadPoolDispatcherTest, OneNamedWorkerRunsTasksInOrder) {
  const int threads_before = test::SettledThreadCount();
  std::vector<std::string> ran;
  absl::Notification release;  // Outlives the worker that waits on it.
  {
    ThreadPoolDispatcher dispatcher(
        {.min_threads = 1, .max_threads = 1, .thread_options = {.name = "af_sal_infer_twenty"}});
    EXPECT_TRUE(test::ThreadCountBecomes(threads_before + 1));
    dispatcher.DispatchAndNotify([&] { ran.push_back(CurrentThreadName()); })
        ->WaitForNotification();
    dispatcher.Dispatch([&] { release.WaitForNotification(); });
    for (const char* name : {"a", "b", "c"})
      dispatcher.Dispatch([&ran, name] { ran.push_back(name); });
    EXPECT_TRUE(test::ThreadCountBecomes(threads_before + 1));
    release.Notify();
  }
  // The destructor ran the queued tasks and returned only after its worker had ended.
  EXPECT_THAT(ran, ElementsAre("af_sal_infer_tw", "a", "b", "c"));
  EXPECT_TRUE(test::ThreadCountBecomes(threads_before));
}

TEST(ThreadPoolDispatcherTest, WorkersOnDemandLeaveWhenIdle) {
  const int threads_before = test::SettledThreadCount();
  absl::Mutex mutex;
  std::vector<std::thread::id> workers;
  absl::Notification both_started;
  absl::Notification release;
  ThreadPoolDispatcher dispatcher(
      {.min_threads = 0, .max_threads = 2, .idle_timeout = absl::Milliseconds(10)});
  for (int i = 0; i < 2; ++i) {
    dispatcher.Dispatch([&] {
      {
        const absl::MutexLock lock(&mutex);
        workers.push_back(std::this_thread::get_id());
        if (workers.size() == 2) both_started.Notify();
      }
      release.WaitForNotification();
    });
  }
  // Both run at once, so the second task had a worker of its own.
  EXPECT_TRUE(both_started.WaitForNotificationWithTimeout(absl::Seconds(10)));
  release.Notify();
  EXPECT_TRUE(test::ThreadCountBecomes(threads_before));

  bool ran = false;
  dispatcher.DispatchAndNotify([&] { ran = true; })->WaitForNotification();
  EXPECT_TRUE(ran);
}

TEST(ThreadPoolDispatcherTest, AppliesTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  cpu_set_t expected;
  CPU_ZERO(&expected);
  for (const int cpu : {0, 2}) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &expected);
  }
  if (CPU_COUNT(&expected) == 0) expected = allowed;  // The kernel refuses the mask then.

  ThreadPoolDispatcher dispatcher(
      {.min_threads = 1, .max_threads = 1, .thread_options = {.cpu_affinity_mask = 5}});
  cpu_set_t seen;
  dispatcher.DispatchAndNotify([&] { sched_getaffinity(0, sizeof(seen), &seen); })
      ->WaitForNotification();
  EXPECT_TRUE(CPU_EQUAL(&seen, &expected));
}

TEST(ThreadPoolDispatcherDeathTest, RefusesInvalidOptionsAndEmptyTasks) {
  EXPECT_DEATH(ThreadPoolDispatcher({.min_threads = -1, .max_threads = 2}),
               "options_.min_threads >= 0");
  EXPECT_DEATH(ThreadPoolDispatcher({.min_threads = 0, .max_threads = -1}),
               "options_.max_threads >= 0");
  EXPECT_DEATH(ThreadPoolDispatcher({.min_threads = 3, .max_threads = 2}),
               "options_.min_threads <= options_.max_threads");
  ThreadPoolDispatcher dispatcher({});
  EXPECT_DEATH(dispatcher.Dispatch(nullptr), "empty functions are unsupported");
}

}  // namespace
}  // namespace vora
