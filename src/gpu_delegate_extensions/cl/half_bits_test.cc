#include "gpu_delegate_extensions/cl/half_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tflite::gpu {
namespace {

TEST(HalfBitsTest, RoundsToNearestEven) {
  struct Case {
    float value;
    uint16_t bits;
  };
  for (const Case& c : {
           Case{0.0f, 0x0000},
           Case{-0.0f, 0x8000},
           Case{1.0f, 0x3C00},
           Case{-2.5f, 0xC100},
           Case{65504.0f, 0x7BFF},
           Case{65519.0f, 0x7BFF},
           Case{65520.0f, 0x7C00},                  // halfway to the next, which is infinity
           Case{1.0f + 1.0f / 2048, 0x3C00},        // tie, to even
           Case{1.0f + 3.0f / 2048, 0x3C02},        // tie, to even
           Case{std::ldexp(1.0f, -14), 0x0400},     // smallest normal
           Case{std::ldexp(1.0f, -24), 0x0001},     // smallest subnormal
           Case{std::ldexp(1.0f, -25), 0x0000},     // tie, to even zero
           Case{std::ldexp(3.0f, -25), 0x0002},     // tie, to even
           Case{std::ldexp(1023.5f, -24), 0x0400},  // rounds up into the normals
           Case{std::numeric_limits<float>::infinity(), 0x7C00},
       }) {
    EXPECT_EQ(ToHalfBits(c.value), c.bits) << c.value;
  }
}

TEST(HalfBitsTest, NanIsQuietWithItsSign) {
  EXPECT_EQ(ToHalfBits(std::numeric_limits<float>::quiet_NaN()), 0x7E00);
  EXPECT_EQ(ToHalfBits(-std::numeric_limits<float>::quiet_NaN()), 0xFE00);
}

}  // namespace
}  // namespace tflite::gpu
