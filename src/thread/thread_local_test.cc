/*
 * Checks the order in which slot indices are reused, the thread settings, and the memory
 * releaser's background work. Tests that need untouched process-wide state run their body in a
 * death-test child process, which reports through its exit code. In the last test the allocator
 * hook defined here records the name prefix of the thread that calls it and then wakes the waiting
 * test.
 */
#include "thread/thread_local.h"

#include <cstdlib>
#include <string>

#include "absl/synchronization/notification.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "thread/live_thread.h"
#include "thread/thread_settings.h"

namespace {

using thread::local::internal::Creator;
using thread::local::internal::Instance;

class CountingCreator : public Creator {
 public:
  explicit CountingCreator(int* destroyed) : destroyed_(destroyed) {}
  ~CountingCreator() override { ++*destroyed_; }
  void* Create() override { return nullptr; }

 private:
  int* destroyed_;
};

TEST(ThreadLocalTest, ReusesTheMostRecentlyReleasedIndexFirst) {
  int destroyed = 0;
  Instance a, b, c, d, e;
  thread::local::internal::Register(&a, new CountingCreator(&destroyed));
  thread::local::internal::Register(&b, new CountingCreator(&destroyed));
  thread::local::internal::Register(&c, new CountingCreator(&destroyed));
  EXPECT_EQ(a.index, 0);
  EXPECT_EQ(b.index, 1);
  EXPECT_EQ(c.index, 2);
  // Leaves the free list as 1, 2. Register takes from its end, so d gets 2 and e gets 1.
  thread::local::internal::Release(&b);
  thread::local::internal::Release(&c);
  EXPECT_EQ(destroyed, 2);
  thread::local::internal::Register(&d, new CountingCreator(&destroyed));
  thread::local::internal::Register(&e, new CountingCreator(&destroyed));
  EXPECT_EQ(d.index, 2);
  EXPECT_EQ(e.index, 1);
  for (Instance* instance : {&a, &d, &e}) thread::local::internal::Release(instance);
  EXPECT_EQ(destroyed, 5);
}

TEST(ThreadSettingsTest, ExitTimeOutFollowsTheTaskHandle) {
  EXPECT_EQ(thread::internal::ExitTimeoutSecondsFor(nullptr), 30);
  EXPECT_EQ(thread::internal::ExitTimeoutSecondsFor(""), 180);
  EXPECT_EQ(thread::internal::ExitTimeoutSecondsFor("task"), 180);
}

TEST(ThreadSettingsTest, ReadingTheReleaserSwitchIsRecorded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // A process in which nobody asked yet.
  // The setting must be sampled before MemoryReleaserEnabled is called, since that call is what
  // sets the record.
  EXPECT_EXIT(
      {
        const bool before = thread::internal::MemoryReleaserSettingRead();
        const bool enabled = thread::MemoryReleaserEnabled();
        std::exit(!before && enabled && thread::internal::MemoryReleaserSettingRead() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// This program's allocator offers background work, as a host's may.
absl::Notification background_work_ran;
std::string background_worker;

}  // namespace

extern "C" void MallocExtension_Internal_ProcessBackgroundActions() {
  background_worker = CurrentLiveThread()->name_prefix_;
  // Has to follow the write: the waiting thread reads background_worker once it has seen the
  // notification.
  background_work_ran.Notify();
}

namespace {

TEST(ThreadSettingsTest, TheReleaserRunsTheHostAllocatorsBackgroundWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // Starts the releaser once, in a new process.
  // Exit code 2 means that the hook did not run within a minute, 1 that a thread with another
  // prefix ran it.
  EXPECT_EXIT(
      {
        thread::internal::StartMemoryReleaser();
        if (!background_work_ran.WaitForNotificationWithTimeout(absl::Minutes(1))) std::exit(2);
        std::exit(background_worker == "MemoryReleaser" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
