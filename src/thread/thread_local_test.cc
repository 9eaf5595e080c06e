#include "thread/thread_local.h"

#include "gmock/gmock.h"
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
  EXPECT_TRUE(thread::MemoryReleaserEnabled());
}

}  // namespace
