/*
 * Checks the clamping copy by running one synthetic map through destinations of differing strides,
 * origins and dimension counts. Each destination is a view into a block prefilled with a marker; a
 * second block is filled by separate index arithmetic, and the two are compared whole, so stray
 * writes into gaps fail as well as wrong values. The first three layouts match the source densely
 * and take the single-loop path, the others the per-element path.
 */
#include "vora/af/saliency/clamped_copy.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vora::af {
namespace {

constexpr int kWidth = 256, kHeight = 192;
// Read as a float this is a large negative number, which no clamped value can equal.
constexpr uint32_t kUnwritten = 0xdeadbeef;

// Comparing bits tells -0.0 from 0.0 and lets a NaN match itself, which float equality would not.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

float Clamped(float value) {
  if (value < 0.0f) return 0.0f;
  if (value > 1.0f) return 1.0f;
  return value;
}

// The network's map: values below, inside and above the unit range, signed zeros and NaNs.
std::vector<float> NetworkMap() {
  std::vector<float> map(kWidth * kHeight);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> values(-0.5f, 1.5f);
  for (float& v : map) v = values(random);
  // Neither comparison in the clamp holds for -0.0 or a NaN, so their bits must survive.
  map[1] = -0.0f;
  map[2] = std::numeric_limits<float>::quiet_NaN();
  map[3] = -std::numeric_limits<float>::quiet_NaN();
  map[4] = std::numeric_limits<float>::infinity();
  map[5] = std::numeric_limits<float>::denorm_min();
  map[kWidth * kHeight - 1] = -std::numeric_limits<float>::infinity();
  return map;
}

TEST(CopyAndClampTest, WritesTheClampedMapOverEveryLayoutBitForBit) {
  struct Case {
    const char* name;
    int dimensions;
    halide_dimension_t dims[3];  // Of the destination, in a block of kBlock floats.
  };
  // Must exceed the widest layout: columns apart ends at 255 * 2 + 191 * 512 = 98302, below
  // 120000.
  constexpr int kBlock = 300 * 200 * 2;
  const Case cases[] = {
      {"dense, as the runner's map",
       3,
       {{0, kWidth, 1}, {0, kHeight, kWidth}, {0, 1, kWidth * kHeight}}},
      {"dense, two dimensions", 2, {{0, kWidth, 1}, {0, kHeight, kWidth}}},
      {"channel stride never used", 3, {{0, kWidth, 1}, {0, kHeight, kWidth}, {0, 1, 1}}},
      {"padded rows", 3, {{0, kWidth, 1}, {0, kHeight, 300}, {0, 1, 300 * kHeight}}},
      {"a window", 2, {{10, 100, 1}, {20, 50, 100}}},
      {"columns apart", 2, {{0, kWidth, 2}, {0, kHeight, 2 * kWidth}}},
  };
  const std::vector<float> network = NetworkMap();
  const halide_dimension_t source_dims[3] = {{0, kWidth, 1}, {0, kHeight, kWidth}, {0, 1, 1}};
  const Halide::Runtime::Buffer<const float> source(network.data(), 3, source_dims);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> block(kBlock, kUnwritten);
    Halide::Runtime::Buffer<float> destination(reinterpret_cast<float*>(block.data()), c.dimensions,
                                               c.dims);
    CopyAndClamp(source, destination);
    EXPECT_TRUE(destination.host_dirty());

    // Every element of the destination holds its clamped value, and nothing else was written.
    std::vector<uint32_t> expected(kBlock, kUnwritten);
    const halide_dimension_t x = c.dims[0], y = c.dims[1];
    for (int yi = y.min; yi < y.min + y.extent; ++yi) {
      for (int xi = x.min; xi < x.min + x.extent; ++xi) {
        // The block starts at the destination's minimum, so the window's (10, 20) is element 0
        // here but network[20 * 256 + 10] = network[5130].
        const size_t at = size_t(xi - x.min) * x.stride + size_t(yi - y.min) * y.stride;
        expected[at] = Bits(Clamped(network[size_t(yi) * kWidth + xi]));
      }
    }
    int wrong = 0;
    for (size_t i = 0; i < block.size(); ++i) {
      // Counts each mismatch but prints the first only.
      if (block[i] != expected[i] && wrong++ == 0) {
        ADD_FAILURE() << "element " << i << " holds bits " << std::hex << block[i] << ", not "
                      << expected[i];
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace vora::af
