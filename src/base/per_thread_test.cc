#include "base/per_thread.h"

#include <atomic>
#include <thread>
#include <vector>

#include "gmock/gmock.h"

namespace {

std::atomic<int> destroyed{0};

void CountDestruction(void* value) {
  destroyed.fetch_add(1);
  delete static_cast<int*>(value);
}

PerThreadSlot counted_slot(&CountDestruction);

TEST(PerThreadTest, ShortLivedThreadsSeeOnlyTheirOwnValues) {
  constexpr int kThreads = 64;
  constexpr int kRounds = 8;
  std::atomic<int> mismatches{0};
  destroyed = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([i, &mismatches] {
        if (counted_slot.Get() != nullptr) mismatches.fetch_add(1);
        counted_slot.Set(new int(i));
        for (int check = 0; check < 100; ++check) {
          if (*static_cast<int*>(counted_slot.Get()) != i) mismatches.fetch_add(1);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(destroyed.load(), kThreads * kRounds);
}

TEST(PerThreadTest, ReadingNeverMakesABlock) {
  std::thread([] {
    EXPECT_EQ(PerThread::Block(false), nullptr);
    EXPECT_EQ(counted_slot.Get(), nullptr);
    EXPECT_EQ(PerThread::Block(false), nullptr);
    void** block = PerThread::Block(true);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(PerThread::Block(false), block);
  }).join();
}

// Each refills the next slot when destroyed; the sweep stops after four passes.
std::vector<int> destruction_order;
void Refill(void* value);
PerThreadSlot chain[5] = {PerThreadSlot(&Refill), PerThreadSlot(&Refill), PerThreadSlot(&Refill),
                          PerThreadSlot(&Refill), PerThreadSlot(&Refill)};
void Refill(void* value) {
  const auto index = reinterpret_cast<intptr_t>(value);
  destruction_order.push_back(static_cast<int>(index));
  if (index < 5) chain[4 - index].Set(reinterpret_cast<void*>(index + 1));
}

TEST(PerThreadTest, DestructorsMayRefillSlotsForFourPasses) {
  for (PerThreadSlot& slot : chain) slot.Address();  // Keys in order.
  // Each destructor refills a slot that its pass has already swept, so each needs a pass of its
  // own. What the fourth pass stores is never destroyed.
  std::thread([] { chain[4].Set(reinterpret_cast<void*>(1)); }).join();
  EXPECT_THAT(destruction_order, testing::ElementsAre(1, 2, 3, 4));
}

TEST(PerThreadDeathTest, The512thKeyIsFatal) {
  const auto exhaust = [] {
    static std::atomic<int32_t> keys[PerThread::kSlots];
    for (std::atomic<int32_t>& key : keys) {
      PerThread::NewKey(&key, nullptr);
      if (key == 0) abort();
    }
  };
  EXPECT_DEATH(exhaust(),
               "Check next_free_key < kPerThreadSlots failed: too many PerThread keys in use");
}

TEST(PerThreadTest, KeysAreDistinctAndNeverZero) {
  std::atomic<int32_t> a{0};
  std::atomic<int32_t> b{0};
  PerThread::NewKey(&a, nullptr);
  PerThread::NewKey(&b, nullptr);
  const int32_t first = a;
  PerThread::NewKey(&a, nullptr);
  EXPECT_EQ(a, first);
  EXPECT_GT(a, 0);
  EXPECT_EQ(a % 8, 0);
  EXPECT_EQ(b, a + 8);
}

}  // namespace
