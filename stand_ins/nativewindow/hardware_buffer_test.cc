/*
 * Checks hardware buffers from the outside, by their descriptor: its file size, the bytes seen
 * through a second mapping, and whether it is closed once the last reference goes. It also checks
 * which shapes allocation accepts.
 */
#include "android/hardware_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "gmock/gmock.h"
#include "tests/support/process.h"

namespace {

TEST(HardwareBufferTest, ABlobSharesItsBytesThroughItsOneDescriptor) {
  // The baseline for the counts at the end, so it must be taken before the allocation.
  const int descriptors = test::OpenDescriptorCount();
  AHardwareBuffer_Desc desc = {};
  desc.width = 65536;
  desc.height = 1;
  desc.layers = 1;
  desc.format = AHARDWAREBUFFER_FORMAT_BLOB;
  desc.usage = AHARDWAREBUFFER_USAGE_CPU_WRITE_OFTEN;
  AHardwareBuffer* buffer = nullptr;
  ASSERT_EQ(AHardwareBuffer_allocate(&desc, &buffer), 0);

  AHardwareBuffer_Desc described = {};
  AHardwareBuffer_describe(buffer, &described);
  EXPECT_EQ(described.width, 65536u);
  EXPECT_EQ(described.format, static_cast<uint32_t>(AHARDWAREBUFFER_FORMAT_BLOB));
  const native_handle_t* handle = AHardwareBuffer_getNativeHandle(buffer);
  ASSERT_EQ(handle->numFds, 1);
  // Seeking to the end returns the size of the file behind the descriptor.
  EXPECT_EQ(lseek(handle->data[0], 0, SEEK_END), 65536);

  void* address = nullptr;
  ASSERT_EQ(AHardwareBuffer_lock(buffer, desc.usage, -1, nullptr, &address), 0);
  // Writes the last byte, which shows that the mapping reaches the full 65536 bytes.
  std::memset(static_cast<char*>(address) + 65535, 0x5a, 1);
  ASSERT_EQ(AHardwareBuffer_unlock(buffer, nullptr), 0);
  // A separate shared mapping sees the write only if both refer to the same memory.
  void* elsewhere = mmap(nullptr, 65536, PROT_READ, MAP_SHARED, handle->data[0], 0);
  ASSERT_NE(elsewhere, MAP_FAILED);
  EXPECT_EQ(static_cast<const char*>(elsewhere)[65535], 0x5a);
  munmap(elsewhere, 65536);

  AHardwareBuffer_acquire(buffer);
  AHardwareBuffer_release(buffer);
  // The count went from 1 to 2 and back to 1, so the descriptor must still be open.
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors + 1);
  AHardwareBuffer_release(buffer);
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
}

TEST(HardwareBufferTest, RefusesBlobsOfMoreThanOneRow) {
  AHardwareBuffer_Desc desc = {};
  desc.width = 16;
  desc.height = 2;
  desc.layers = 1;
  desc.format = AHARDWAREBUFFER_FORMAT_BLOB;
  AHardwareBuffer* buffer = nullptr;
  EXPECT_LT(AHardwareBuffer_allocate(&desc, &buffer), 0);
  desc.format = AHARDWAREBUFFER_FORMAT_R8G8B8A8_UNORM;
  ASSERT_EQ(AHardwareBuffer_allocate(&desc, &buffer), 0);
  // 16 x 2 pixels x 1 layer x 4 bytes is 128.
  EXPECT_EQ(lseek(AHardwareBuffer_getNativeHandle(buffer)->data[0], 0, SEEK_END), 128);
  AHardwareBuffer_release(buffer);
}

}  // namespace
