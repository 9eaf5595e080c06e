/*
 * Exercises shared memory through real system calls: the refusal of size 0, the choice of creation
 * function, the sharing of bytes through a second mapping, and the logging of a failed release.
 * Where log output matters, a LogCapture is set up just before the step under test.
 */
#include "platforms/tarpon/shared_memory/shared_memory.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon {
namespace {

using ::stand_in::control::LogCapture;

TEST(SharedMemoryTest, RefusesAnEmptyRegion) {
  const LogCapture log;
  EXPECT_THAT(SharedMemory::Create("empty", 0),
              StatusIs(absl::StatusCode::kInvalidArgument, "Cannot create memory with 0 size"));
  EXPECT_EQ(log.Count("Cannot create memory with 0 size"), 1);
}

TEST(SharedMemoryTest, UsesThePlatformFunctionThatTheProcessLinks) {
  ASSERT_OK_AND_ASSIGN(const SharedMemory::CreateRegionFunction create,
                       SharedMemory::LocateCreateFunction());
  EXPECT_EQ(reinterpret_cast<void*>(create), dlsym(RTLD_DEFAULT, "ASharedMemory_create"));
}

TEST(SharedMemoryTest, ADuplicatedDescriptorSharesTheBytes) {
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<SharedMemory> memory,
                       SharedMemory::Create("model", 5000));
  EXPECT_EQ(memory->size, 5000u);
  EXPECT_EQ(memory->name, "model");
  // Eight bytes are the seven letters and the terminating null, which the string comparison below
  // relies on.
  std::memcpy(memory->address, "weights", 8);
  // Index 4999 is the last byte of the 5000, so the check covers the far end of the region as well
  // as its start.
  static_cast<char*>(memory->address)[4999] = 'z';

  const int duplicate = dup(memory->fd);
  ASSERT_GE(duplicate, 0);
  void* const other = mmap(nullptr, 5000, PROT_READ, MAP_SHARED, duplicate, 0);
  ASSERT_NE(other, MAP_FAILED);
  EXPECT_STREQ(static_cast<const char*>(other), "weights");
  EXPECT_EQ(static_cast<const char*>(other)[4999], 'z');
  munmap(other, 5000);
  close(duplicate);
}

TEST(SharedMemoryTest, DestructionLogsWhatFails) {
  ASSERT_OK_AND_ASSIGN(std::unique_ptr<SharedMemory> memory, SharedMemory::Create("closed", 64));
  // Closing the descriptor early makes the destructor's own close fail with EBADF. The mapping
  // does not depend on the descriptor, so unmapping must still succeed without a log line.
  close(memory->fd);
  const LogCapture log;
  memory.reset();
  EXPECT_TRUE(log.Contains("Failed to close shared memory: Bad file descriptor"));
  EXPECT_FALSE(log.Contains("Failed to unmap"));
}

}  // namespace
}  // namespace platforms::tarpon
