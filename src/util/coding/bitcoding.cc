#include "util/coding/bitcoding.h"

#include <array>

#include "absl/log/check.h"
#include "absl/numeric/bits.h"

namespace {

// An entry holds a code in its low 24 bits and the code's length in its high 8.
std::array<uint32_t, 256> MakeGammaTable() {
  std::array<uint32_t, 256> table = {};
  for (uint32_t v = 1; v < table.size(); ++v) {
    // n ones, a zero, and the n bits of v below its highest.
    const uint32_t n = absl::bit_width(v) - 1;
    const uint32_t ones = (1u << n) - 1;
    const uint32_t value = ones | (v & ones) << (n + 1);
    CHECK((value & 0xffffff) == value);
    table[v] = value | (2 * n + 1) << 24;
  }
  return table;
}

[[gnu::constructor]] void CheckGammaCodes() {
  uint8_t buffer[2048] = {};
  BitEncoder encoder(absl::MakeSpan(buffer));
  for (uint32_t i = 1; i < 256; ++i) encoder.PutGamma(i);
  BitDecoder bd(buffer);
  for (uint32_t i = 1, v = 0; i < 256; ++i) {
    CHECK(bd.GetGamma(&v));
    CHECK_EQ(v, i);
  }
}

}  // namespace

void BitEncoder::PutGamma(uint8_t value) {
  static const std::array<uint32_t, 256> table = MakeGammaTable();
  const uint32_t entry = table[value];
  for (uint32_t i = 0; i < entry >> 24; ++i, ++position_) {
    buffer_[position_ / 8] |= (entry >> i & 1) << position_ % 8;
  }
}

uint32_t BitDecoder::GetBit() {
  const size_t position = position_++;
  return buffer_[position / 8] >> position % 8 & 1;
}

bool BitDecoder::GetGamma(uint32_t* value) {
  size_t n = 0;
  for (;; ++n) {
    if (BitsLeft() <= n || n == 32) return false;
    if (GetBit() == 0) break;
  }
  *value = 1u << n;
  for (size_t i = 0; i < n; ++i) *value |= GetBit() << i;
  return true;
}
