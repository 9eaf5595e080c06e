/*
 * Checks the buffer's contents and length across block growth, the one-time line-break skip, and
 * recovery after a failed allocation.
 */
#include "util/byte_buffer.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "gmock/gmock.h"

namespace {

TEST(ByteBufferTest, GrowsByDoublingUpToTheLargestBlock) {
  util::ByteBufferWriter writer(8, 32, 4);
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const std::string piece(i % 7 + 1, static_cast<char>('a' + i % 26));
    writer.Append(piece);
    expected += piece;
  }
  // The pieces total 155 bytes, while the first three blocks request room for 8 + 16 + 32 = 56.
  // Allocator rounding adds some, so the block count has only a lower bound.
  EXPECT_EQ(writer.ToString(), expected);
  EXPECT_EQ(writer.length(), static_cast<int64_t>(expected.size()));
  EXPECT_GT(writer.block_count(), 3);
}

TEST(ByteBufferTest, TheCursorPassesOneRequestedLineBreak) {
  util::ByteBufferWriter writer;
  writer.SkipNextLineBreak();
  writer.ApplyLineBreakRule();  // Nothing to read yet: the request stays.
  writer.Append("\nx");
  writer.ApplyLineBreakRule();
  // The request is already spent, so this call leaves the cursor before the x.
  writer.ApplyLineBreakRule();
  EXPECT_EQ(writer.lines(), 1);
  EXPECT_EQ(writer.characters(), 1);
}

// Fails the first allocation after it is armed, as an exhausted heap would.
std::atomic<bool> fail_next{false};
void* FailOnce(size_t size) { return fail_next.exchange(false) ? nullptr : std::malloc(size); }

TEST(ByteBufferTest, KeepsWhatFittedWhenMemoryRunsOut) {
  util::internal::SetByteBufferAllocator(&FailOnce);
  util::ByteBufferWriter writer(8, 8);
  EXPECT_TRUE(writer.Append("abcdef"));
  fail_next = true;
  EXPECT_FALSE(writer.Append(std::string(20, 'x')));
  // How many of the 20 bytes fit depends on the rounding of the first block, hence a range.
  const int64_t kept = writer.length();
  EXPECT_GE(kept, 6);
  EXPECT_LT(kept, 26);
  EXPECT_EQ(writer.ToString(), "abcdef" + std::string(kept - 6, 'x'));
  EXPECT_TRUE(writer.Append("yz"));
  EXPECT_EQ(writer.length(), kept + 2);
  // The allocator is global and would otherwise stay replaced for later tests.
  util::internal::SetByteBufferAllocator(nullptr);
}

}  // namespace
