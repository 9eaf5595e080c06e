// Elias-gamma codes of the values 1 to 255, packed least significant bit first. The unit checks
// its table once, at load.
#pragma once

#include <cstddef>
#include <cstdint>

#include "absl/types/span.h"

class BitEncoder {
 public:
  // `buffer` is zeroed and has room for all that will be put.
  explicit BitEncoder(absl::Span<uint8_t> buffer) : buffer_(buffer) {}

  void PutGamma(uint8_t value);

 private:
  absl::Span<uint8_t> buffer_;
  size_t position_ = 0;
};

class BitDecoder {
 public:
  explicit BitDecoder(absl::Span<const uint8_t> buffer) : buffer_(buffer) {}

  // Returns false when the buffer ends inside the code or the value exceeds 32 bits.
  bool GetGamma(uint32_t* value);

 private:
  size_t BitsLeft() const { return buffer_.size() * 8 - position_; }
  uint32_t GetBit();

  absl::Span<const uint8_t> buffer_;
  size_t position_ = 0;
};
