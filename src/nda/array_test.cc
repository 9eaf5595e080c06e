/*
 * Checks how strides are chosen, how samples are addressed and how arrays take, keep and return
 * their blocks. The shape and view tests work on plain numbers and borrowed storage. Most of the
 * array tests pass in an allocator that records its calls in vectors owned by the test, so that
 * the counts can still be read once the array is gone.
 */
#include "nda/array.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nda {
namespace {

TEST(ShapeTest, ResolvesUnknownStridesDensely) {
  struct Case {
    shape given;
    index_t x_stride, y_stride;
  };
  // In the first case a column stride of 1 would overlap the 3 channels, so x takes 3 and y takes
  // 3 * 256 = 768. With rows fixed at 640, 320 columns of stride 2 fill a row exactly. A single
  // column may keep stride 1 even with 2 channels, since it never takes a step.
  const Case cases[] = {
      {{{0, 256}, {0, 192}, 3}, 3, 768},
      {{{0, 7}, {0, 5}, 1}, 1, 7},
      // Rows first, as the resampler's transposed temporaries are.
      {{{4, 16}, {0, 100}, 2}, 2, 32},
      // A known row stride leaves the column stride to fit inside it.
      {{{0, 320}, {0, 240, 640}, 2}, 2, 640},
      {{{0, 1}, {0, 1, 640}, 2}, 1, 640},
      // One row never overlaps another, whatever its stride.
      {{{0, 256}, {0, 1}, 1}, 1, 1},
  };
  for (const Case& c : cases) {
    const shape s = c.given.resolved();
    EXPECT_EQ(s.x.stride, c.x_stride) << c.given.x.extent << "x" << c.given.y.extent;
    EXPECT_EQ(s.y.stride, c.y_stride) << c.given.x.extent << "x" << c.given.y.extent;
  }
}

TEST(ArrayRefTest, AddressesThroughMinsAndStrides) {
  std::vector<uint8_t> samples(100);
  const array_ref<uint8_t> view(samples.data(), shape{{3, 4, 2}, {10, 5, 20}, 2});
  EXPECT_EQ(&view(3, 10, 0), samples.data());
  // Mins are subtracted before strides apply: column 5 is 2 steps from 3 and row 12 is 2 steps
  // from 10, giving offset 4 + 40 + 1 = 45.
  EXPECT_EQ(&view(5, 12, 1), samples.data() + 2 * 2 + 2 * 20 + 1);
  EXPECT_FALSE(view.empty());
  EXPECT_TRUE(array_ref<uint8_t>(nullptr, 4, 4, 1).empty());
  EXPECT_TRUE(array_ref<uint8_t>(samples.data(), 0, 4, 1).empty());
  const array_ref<const uint8_t> read_only = view;
  EXPECT_EQ(read_only.base(), view.base());
}

// Holds pointers because the array keeps an allocator of its own, moved from the one given; the
// vectors must outlive that array. One storage vector serves one live block at a time, as a second
// allocation could move the first.
struct CountingAllocator {
  using value_type = uint8_t;
  std::vector<std::size_t>* allocated;
  std::vector<std::size_t>* freed;
  std::vector<uint8_t>* storage;
  uint8_t* allocate(std::size_t count) {
    allocated->push_back(count);
    storage->resize(count);
    return storage->data();
  }
  void deallocate(uint8_t* block, std::size_t count) {
    EXPECT_EQ(block, storage->data());
    freed->push_back(count);
  }
};

TEST(ArrayTest, TakesTheFlatSizeAndGivesItBack) {
  std::vector<std::size_t> allocated, freed;
  std::vector<uint8_t> storage;
  {
    array<uint8_t, CountingAllocator> image(shape{{0, 5}, {0, 3}, 2},
                                            CountingAllocator{&allocated, &freed, &storage});
    EXPECT_EQ(image.shape().x.stride, 2);
    EXPECT_EQ(image.shape().y.stride, 10);
    // The last sample lies at 4 * 2 + 2 * 10 + 1 = 29, the end of the 30 elements.
    image(4, 2, 1) = 7;
    EXPECT_EQ(storage.back(), 7);
  }
  EXPECT_THAT(allocated, testing::ElementsAre(30));
  EXPECT_THAT(freed, testing::ElementsAre(30));
}

TEST(ArrayTest, PlacesNegativeStridesAtTheEndOfTheBlock) {
  std::vector<std::size_t> allocated, freed;
  std::vector<uint8_t> storage;
  array<uint8_t, CountingAllocator> image(shape{{0, 4, -1}, {0, 3, -4}, 1},
                                          CountingAllocator{&allocated, &freed, &storage});
  EXPECT_THAT(allocated, testing::ElementsAre(12));
  // The base moves up by 1 * 3 for the columns and 4 * 2 for the rows, to 11; the last column and
  // row then step back to 0.
  EXPECT_EQ(&image(0, 0), storage.data() + 11);
  EXPECT_EQ(&image(3, 2), storage.data());
}

TEST(ArrayTest, AllocatesNothingForAnEmptyShape) {
  std::vector<std::size_t> allocated, freed;
  std::vector<uint8_t> storage;
  // The flat size comes to 1 + 1 * (0 - 1) + 1 * 0 = 0, so the constructor returns before it asks
  // for a block.
  array<uint8_t, CountingAllocator> image(shape{{0, 0}, {0, 1}, 1},
                                          CountingAllocator{&allocated, &freed, &storage});
  EXPECT_EQ(image.base(), nullptr);
  EXPECT_TRUE(image.empty());
  EXPECT_TRUE(allocated.empty());
}

TEST(ArrayTest, AlignsFloatSamples) {
  const array<float, aligned_allocator<float, 64>> image(256, 192, 3);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.base()) % 64, 0u);
  EXPECT_EQ(image.shape().y.stride, 768);
}

TEST(ArrayTest, MovesOwnership) {
  std::vector<std::size_t> allocated, freed;
  std::vector<uint8_t> storage;
  // Has no block yet, so the assignment below frees nothing and never uses this allocator's unset
  // pointers.
  array<uint8_t, CountingAllocator> moved;
  {
    array<uint8_t, CountingAllocator> image(4, 4, 1,
                                            CountingAllocator{&allocated, &freed, &storage});
    // The allocator moves along with the block, so the later release reaches the right records.
    // The emptied source must free nothing when its scope ends.
    moved = std::move(image);
  }
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(moved.base(), storage.data());
}

TEST(AlignedAllocatorDeathTest, EndsTheProcessWhenTheBlockCannotBeHad) {
  // A count whose size in bytes wraps around must not be handed a small block.
  const aligned_allocator<float, 64> allocator;
  // The death test runs the call in a child process, so this one survives the exit.
  EXPECT_DEATH(allocator.allocate(std::numeric_limits<std::size_t>::max() / 2), "Out of memory");
}

}  // namespace
}  // namespace nda
