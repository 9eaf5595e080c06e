/*
 * Stores appended bytes in a linked chain of heap blocks and moves a read cursor over them. Append
 * fills the last block, then adds larger ones until the bytes are stored or allocation fails. The
 * cursor attaches to the first block on the first append that has one, and a requested line-break
 * skip waits until a byte is readable.
 */
#include "util/byte_buffer.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "absl/flags/flag.h"

ABSL_RETIRED_FLAG(bool, databuffer_expensive_check, false, "");

namespace util {
namespace {

std::atomic<void* (*)(size_t)> allocate_block{&std::malloc};

}  // namespace

// Blocks are released with std::free and measured with malloc_usable_size, so a replacement must
// return memory from malloc.
void internal::SetByteBufferAllocator(void* (*allocate)(size_t)) {
  allocate_block.store(allocate != nullptr ? allocate : &std::malloc);
}

ByteBufferWriter::ByteBufferWriter(int32_t first_block_size, int32_t max_block_size,
                                   int32_t reserve)
    : max_block_size_(max_block_size), next_block_size_(first_block_size), reserve_(reserve) {}

ByteBufferWriter::~ByteBufferWriter() {
  for (Block* block = first_; block != nullptr;) {
    Block* next = block->next;
    // Memory with any other release function is not the buffer's to free; only its descriptor
    // goes.
    if (block->release == nullptr || block->release == &FreeBlock) FreeBlock(block);
    delete block;
    block = next;
  }
  while (free_descriptors_ != nullptr)
    delete std::exchange(free_descriptors_, free_descriptors_->next);
}

void ByteBufferWriter::FreeBlock(Block* block) { std::free(block->allocation_start); }

bool ByteBufferWriter::IsOwnWritable(const Block* block) const {
  return block != nullptr && (block->release == nullptr || block->release == &FreeBlock) &&
         !block->read_only;
}

// Allocates before touching the chain, so a null return leaves it unchanged. The reserve stays
// unused in front of the data.
ByteBufferWriter::Block* ByteBufferWriter::NewBlock(size_t size, size_t reserve) {
  auto* memory = static_cast<char*>(allocate_block.load()(size + reserve));
  if (memory == nullptr) return nullptr;
  Block* block = free_descriptors_;
  if (block != nullptr) {
    free_descriptors_ = block->next;
    --free_descriptor_count_;
  } else {
    block = new Block;
  }
  // Whatever the allocator gave beyond the request is used too.
  const size_t usable = malloc_usable_size(memory);
  *block = {memory + reserve, memory + reserve, memory, memory + usable, &FreeBlock, this, false,
            nullptr};
  if (last_ == nullptr) {
    first_ = block;
  } else {
    last_->next = block;
  }
  last_ = block;
  return block;
}

size_t ByteBufferWriter::FillLast(const char* data, size_t size) {
  if (!IsOwnWritable(last_)) return 0;
  const size_t count = std::min<size_t>(size, last_->allocation_end - last_->write);
  // Bytes already standing at the write position need no copy, only the advance below.
  if (data != last_->write) std::memcpy(last_->write, data, count);
  last_->write += count;
  return count;
}

bool ByteBufferWriter::Append(const char* data, size_t size) {
  size_t done = FillLast(data, size);
  while (done < size) {
    Block* added;
    if (last_ == nullptr) {
      added = NewBlock(next_block_size_, reserve_);
    } else {
      // With sizes 8 and 32 and a reserve of 4, the requests are 12, 16, 32 and 32 bytes. The
      // reserve applies to the first block alone.
      if (IsOwnWritable(last_)) next_block_size_ = std::min(next_block_size_ * 2, max_block_size_);
      added = NewBlock(next_block_size_, 0);
    }
    if (added == nullptr) break;
    done += FillLast(data + done, size - done);
  }
  length_ += static_cast<int64_t>(done);
  if (cursor_block_ == nullptr && first_ != nullptr) {
    cursor_block_ = first_;
    cursor_ = first_->data;
  }
  return done == size;
}

int ByteBufferWriter::block_count() const {
  int count = 0;
  for (const Block* block = first_; block != nullptr; block = block->next) ++count;
  return count;
}

std::string ByteBufferWriter::ToString() const {
  std::string text;
  text.reserve(length_);
  for (const Block* block = first_; block != nullptr; block = block->next) {
    text.append(block->data, block->write);
  }
  return text;
}

void ByteBufferWriter::ApplyLineBreakRule() {
  if (!skip_line_break_ || cursor_block_ == nullptr) return;
  // A block read to its end may have a successor, so the next byte can lie further along.
  while (cursor_ == cursor_block_->write && cursor_block_->next != nullptr) {
    cursor_block_ = cursor_block_->next;
    cursor_ = cursor_block_->data;
  }
  if (cursor_ == cursor_block_->write) return;
  // The request is spent on the first readable byte, even if that is not a line break.
  skip_line_break_ = false;
  if (*cursor_ == '\n') {
    ++cursor_;
    ++cursor_lines_;
    ++cursor_characters_;
  }
}

}  // namespace util
