/*
 * Lets eight threads increment a plain counter under the lock and checks that no increment is
 * lost.
 */
#include "thread/fiber/combining_lock.h"

#include <thread>
#include <vector>

#include "gmock/gmock.h"

namespace thread::internal {
namespace {

TEST(CombiningLockTest, SerialisesEverySection) {
  CombiningLock lock;
  int64_t counter = 0;  // Guarded by the lock alone.
  constexpr int kThreads = 8;
  constexpr int kRounds = 5000;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const int64_t seen = lock.Run([&] { return ++counter; });
        ASSERT_GT(seen, 0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 8 threads times 5000 rounds make 40000; overlapping sections could lose updates and leave
  // less.
  EXPECT_EQ(counter, kThreads * kRounds);
}

}  // namespace
}  // namespace thread::internal
