#pragma once

#include <cstdint>
#include <string_view>

#include "absl/container/fixed_array.h"

// Writes values one after another into a buffer of its own, on the stack when it is small. Writes
// are not checked one by one: the caller works out the capacity, and an overrun is fatal at
// destruction.
class Encoder {
 public:
  explicit Encoder(size_t capacity) : storage_(capacity) {}
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void PutByte(uint8_t byte) { *buf_++ = static_cast<char>(byte); }
  void PutBytes(std::string_view bytes) { buf_ += bytes.copy(buf_, bytes.size()); }
  void PutVarint32(uint32_t value);

  std::string_view written() const {
    return std::string_view(storage_.data(), buf_ - storage_.data());
  }

 private:
  absl::FixedArray<char, 128> storage_;
  char* buf_ = storage_.begin();
  char* const limit_ = storage_.end();
};
