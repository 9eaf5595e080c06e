/*
 * Checks exact encoded bytes, the values read back, and the refusal of truncated or oversized
 * input.
 */
#include <string>

#include "gmock/gmock.h"
#include "util/coding/bitcoding.h"
#include "util/coding/encoder.h"
#include "util/coding/varint.h"

namespace {

TEST(VarintTest, CodesValuesAndRefusesEveryTruncation) {
  const std::pair<uint32_t, std::string> kCases[] = {
      {127, "\x7F"}, {128, "\x80\x01"}, {0xFFFFFFFF, "\xFF\xFF\xFF\xFF\x0F"}};
  for (const auto& [value, bytes] : kCases) {
    Encoder encoder(kMaxVarint32Bytes);
    encoder.PutVarint32(value);
    EXPECT_EQ(encoder.written(), bytes);

    uint32_t read = 0;
    const char* end = bytes.data() + bytes.size();
    EXPECT_EQ(GetVarint32(bytes.data(), end, &read), end);
    EXPECT_EQ(read, value);
    while (end > bytes.data()) EXPECT_EQ(GetVarint32(bytes.data(), --end, &read), nullptr);
  }
  // The fifth byte sets bit 32, one beyond the range.
  const char too_large[] = "\xFF\xFF\xFF\xFF\x10";
  uint32_t read;
  EXPECT_EQ(GetVarint32(too_large, too_large + 5, &read), nullptr);
}

TEST(GammaTest, PacksLeastSignificantBitFirst) {
  uint8_t buffer[1] = {};
  BitEncoder encoder(absl::MakeSpan(buffer));
  encoder.PutGamma(1);
  // 6 is binary 110: two ones, a zero, then its low bits 10, after the single zero that codes 1.
  encoder.PutGamma(6);
  EXPECT_EQ(buffer[0], 0b10'011'0);

  const uint8_t cut_short[] = {0b0111'1111};
  uint32_t value;
  EXPECT_FALSE(BitDecoder(cut_short).GetGamma(&value));
}

}  // namespace
