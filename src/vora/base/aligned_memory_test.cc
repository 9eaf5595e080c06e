#include "vora/base/aligned_memory.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "gtest/gtest.h"

// A request larger than the heap should reach the allocator's refusal, not stop in the
// sanitizer's own report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace vora {
namespace {

TEST(AllocateAlignedTest, GivesDistinctAlignedBlocks) {
  struct Case {
    size_t count, element_size, alignment;
  };
  const Case cases[] = {{100, 1, 128}, {7, 4, 64}, {3, 8, 1}, {0, 4, 64}, {5, 0, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.element_size << " at " << c.alignment);
    void* first = AllocateAligned(c.count, c.element_size, c.alignment);
    void* second = AllocateAligned(c.count, c.element_size, c.alignment);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % c.alignment, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % sizeof(void*), 0u);
    free(first);
    free(second);
  }
}

TEST(AllocateAlignedDeathTest, EndsTheProcessWhenTheHeapRefuses) {
  EXPECT_DEATH(AllocateAligned(size_t{1} << 62, 1, 64),
               "Out of memory: could not allocate 4611686018427387904 bytes");
}

TEST(AllocateAlignedDeathTest, EndsTheProcessWhenTheSizeOverflows) {
  // The product wraps to a small size, which a careless multiplication would hand out.
  EXPECT_DEATH(AllocateAligned(std::numeric_limits<size_t>::max() / 4 + 2, 8, 64),
               "Out of memory: 4611686018427387905 elements of 8 bytes exceed the address space");
}

}  // namespace
}  // namespace vora
