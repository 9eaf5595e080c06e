/*
 * Checks that the default allocator is one object across threads, that its blocks can be written,
 * and that an image array takes and returns storage through the allocator it was given.
 */
#include "vora/image/sample_allocator.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace vora {
namespace {

TEST(DefaultImageSampleAllocatorTest, IsOneObjectForEveryThread) {
  std::vector<ImageSampleAllocator*> seen(8);
  std::vector<std::thread> threads;
  threads.reserve(seen.size());
  // Each thread writes only its own slot, and the joins come before the reads, so the vector needs
  // no lock.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = DefaultImageSampleAllocator(); });
  for (auto& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (ImageSampleAllocator* allocator : seen) EXPECT_EQ(allocator, seen[0]);
  EXPECT_EQ(DefaultImageSampleAllocator(), seen[0]);
}

TEST(DefaultImageSampleAllocatorTest, GivesWritableBlocksAndIgnoresNull) {
  ImageSampleAllocator* allocator = DefaultImageSampleAllocator();
  uint8_t* block = allocator->Allocate(1000);
  block[0] = 1;
  block[999] = 2;
  allocator->Deallocate(block, 1000);
  // Null is accepted whatever the count, since array delete ignores null.
  allocator->Deallocate(nullptr, 12);
}

TEST(ImageArrayTest, UsesTheAllocatorItWasGiven) {
  struct Recorder : ImageSampleAllocator {
    uint8_t* Allocate(size_t count) override {
      allocated += count;
      return new uint8_t[count];
    }
    void Deallocate(uint8_t* samples, size_t count) override {
      freed += count;
      delete[] samples;
    }
    size_t allocated = 0, freed = 0;
  } recorder;
  { const ImageArray image(10, 4, 2, SampleAllocatorRef(&recorder)); }
  // The image needs 10 x 4 x 2 = 80 bytes. Its inner scope has ended by now, so the release has
  // been counted too.
  EXPECT_EQ(recorder.allocated, 80u);
  EXPECT_EQ(recorder.freed, 80u);
}

}  // namespace
}  // namespace vora
