/*
 * Checks Transpose on real buffers and FuseChannelsIntoElement on descriptors alone. The first
 * test fills a source with random samples, transposes it and compares both views sample by sample,
 * then looks at the destination's row padding. The second compares the element width and, for
 * fused cases, the strides with the expected ones.
 */
#include "vora/image_proc/transpose.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "vora/image_proc/halide_descriptor.h"

namespace vora {
namespace {

struct Case {
  const char* name;
  int width, height, channels;  // Of the destination.
  int x_min, y_min;
  int row_padding;  // Samples after each row of both images.
};

// Blocks under 8 x 8 take the plain loop; two and four channels move as wider elements unless a row
// is not a whole number of pixels, when both images stay 8-bit.
constexpr Case kCases[] = {
    {"one channel", 64, 64, 1, 0, 0, 0},   {"two channels", 24, 16, 2, 0, 0, 0},
    {"three channels", 13, 9, 3, 0, 0, 2}, {"four channels", 8, 8, 4, 16, 40, 0},
    {"odd row stride", 16, 9, 2, 0, 0, 1}, {"odd row stride, four", 9, 12, 4, 0, 0, 3},
    {"narrow", 7, 20, 2, 3, 4, 0},         {"short", 30, 3, 1, 0, 0, 0},
};

TEST(TransposeTest, SwapsTheAxesOfEveryBlock) {
  std::mt19937 random(4);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The source is as wide as the destination is high: for 7 x 20 with two channels, its rows
    // hold 40 samples and the destination's 14.
    const int src_row = c.height * c.channels + c.row_padding;
    const int dst_row = c.width * c.channels + c.row_padding;
    // The 0xEE filling marks the destination's padding, which the last loop expects to find
    // unchanged.
    std::vector<uint8_t> src(size_t(src_row) * c.width), dst(size_t(dst_row) * c.height, 0xEE);
    for (uint8_t& s : src) s = static_cast<uint8_t>(random());
    // The mins swap places along with the extents, since Transpose reads src(y, x, c) with the
    // destination's own coordinates.
    const nda::array_ref<const uint8_t> from(
        src.data(),
        nda::shape{{c.y_min, c.height, c.channels}, {c.x_min, c.width, src_row}, c.channels});
    const nda::array_ref<uint8_t> to(
        dst.data(),
        nda::shape{{c.x_min, c.width, c.channels}, {c.y_min, c.height, dst_row}, c.channels});
    Transpose(from, to);
    for (int y = c.y_min; y < c.y_min + c.height; ++y)
      for (int x = c.x_min; x < c.x_min + c.width; ++x)
        for (int ch = 0; ch < c.channels; ++ch)
          ASSERT_EQ(to(x, y, ch), from(y, x, ch)) << x << ", " << y;
    for (int y = 0; y < c.height; ++y)
      for (int i = c.width * c.channels; i < dst_row; ++i)
        ASSERT_EQ(dst[size_t(y) * dst_row + i], 0xEE);
  }
}

TEST(FuseChannelsIntoElementTest, FusesWholePixelsOnly) {
  // Left unset because the test looks at descriptors and not at sample values.
  uint8_t samples[64];
  struct Fusion {
    int channels, row_stride;
    bool fused;
    int bits;
  };
  const Fusion cases[] = {
      {4, 16, true, 32}, {2, 8, true, 16}, {3, 12, false, 8}, {1, 4, false, 8}, {2, 9, false, 8}};
  for (const Fusion& f : cases) {
    HalideDescriptor buffer(samples,
                            nda::shape{{0, 4, f.channels}, {0, 2, f.row_stride}, f.channels}, 8);
    EXPECT_EQ(FuseChannelsIntoElement(*buffer), f.fused) << f.channels << " channels";
    EXPECT_EQ(buffer->type.bits, f.bits);
    if (f.fused) {
      EXPECT_EQ(buffer->dim[0].stride, 1);
      // The row stride now counts pixels: 16 samples of four channels make 4.
      EXPECT_EQ(buffer->dim[1].stride, f.row_stride / f.channels);
      EXPECT_EQ(buffer->dim[2].extent, 1);
    }
  }
}

}  // namespace
}  // namespace vora
