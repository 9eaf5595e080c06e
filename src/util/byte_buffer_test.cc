#include "util/byte_buffer.h"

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
  writer.ApplyLineBreakRule();
  EXPECT_EQ(writer.lines(), 1);
  EXPECT_EQ(writer.characters(), 1);
}

}  // namespace
