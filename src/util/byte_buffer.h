// A growable chain of byte blocks, written at its end and read through a cursor that counts
// lines. Blocks grow from the first size by doubling, up to the largest. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "absl/strings/string_view.h"

namespace util {

class ByteBufferWriter {
 public:
  explicit ByteBufferWriter(int32_t first_block_size = 256, int32_t max_block_size = 65536,
                            int32_t reserve = 0);
  ~ByteBufferWriter();
  ByteBufferWriter(const ByteBufferWriter&) = delete;
  ByteBufferWriter& operator=(const ByteBufferWriter&) = delete;

  // False when memory ran out: the bytes that fitted stay, and length() counts only those.
  bool Append(const char* data, size_t size);
  bool Append(absl::string_view text) { return Append(text.data(), text.size()); }

  int64_t length() const { return length_; }
  int block_count() const;
  std::string ToString() const;

  // Asks the cursor to pass one line break, should one come next.
  void SkipNextLineBreak() { skip_line_break_ = true; }
  // Applies that request once a byte can be read at the cursor.
  void ApplyLineBreakRule();
  int64_t lines() const { return cursor_lines_; }
  int64_t characters() const { return cursor_characters_; }

 private:
  struct Block;
  using Release = void (*)(Block*);

  struct Block {
    char* data;
    char* write;
    char* allocation_start;
    char* allocation_end;
    Release release;  // Null or FreeBlock for memory the buffer owns; otherwise not its own.
    void* owner;
    bool read_only;
    Block* next;
  };

  static void FreeBlock(Block* block);
  bool IsOwnWritable(const Block* block) const;
  Block* NewBlock(size_t size, size_t reserve);
  size_t FillLast(const char* data, size_t size);

  Block* first_ = nullptr;
  Block* last_ = nullptr;
  int64_t length_ = 0;
  const int32_t max_block_size_;
  int32_t next_block_size_;
  const int32_t reserve_;
  Block* free_descriptors_ = nullptr;
  int free_descriptor_count_ = 0;
  // The built-in read cursor.
  Block* cursor_block_ = nullptr;
  const char* cursor_ = nullptr;
  int64_t cursor_lines_ = 0;
  int64_t cursor_characters_ = 0;
  bool skip_line_break_ = false;
};

namespace internal {

// Replaces the allocator of new blocks; null restores malloc. For tests.
void SetByteBufferAllocator(void* (*allocate)(size_t));

}  // namespace internal
}  // namespace util
