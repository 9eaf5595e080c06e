/*
 * Checks the four box downsamplers against a scalar block mean, over layouts that reach both the
 * dense variants and the general schedule. Each layout describes the output, and the input is
 * derived from it by scaling the mins and extents with the factor, so the input ends exactly where
 * the last block does. The remaining tests pin the rounding, the largest possible sum, the
 * tolerance for a larger input, bounds queries, and the code and log line of each refused
 * descriptor.
 */
#include <array>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "stand_ins/android/log_capture.h"
#include "vora/image_proc/pipelines/box_downsample_16x.h"
#include "vora/image_proc/pipelines/box_downsample_2x.h"
#include "vora/image_proc/pipelines/box_downsample_4x.h"
#include "vora/image_proc/pipelines/box_downsample_8x.h"
#include "vora/image_proc/testing/test_image.h"

namespace vora {
namespace {

using testing::Dim;
using testing::Guard;
using testing::TestImage;

using Pipeline = int (*)(const void*, halide_buffer_t*, halide_buffer_t*);

struct Factor {
  int f;
  Pipeline run;
};
// RoundsHalfUpAndNeverSaturates picks its pipeline by position, entry 0 for 2x and entry 1 for 4x,
// so the order matters.
constexpr Factor kFactors[] = {{2, BoxDownsample2xU8Halide},
                               {4, BoxDownsample4xU8Halide},
                               {8, BoxDownsample8xU8Halide},
                               {16, BoxDownsample16xU8Halide}};

// `f` must be a power of two and at least 2, or the shift would not match the block size or the
// bias would have no bit to set. For f = 2 and samples 10, 11, 12, 13 the shift is 2, the bias 2,
// and (46 + 2) >> 2 = 12.
uint32_t Mean(const TestImage& image, int f, int x, int y, int c) {
  int shift = 0;
  while ((1 << shift) < f * f) ++shift;
  uint32_t sum = 0;
  for (int j = 0; j < f; ++j)
    for (int i = 0; i < f; ++i) sum += image.Get(f * x + i, f * y + j, c);
  return (sum + (1u << (shift - 1))) >> shift;
}

// An output region and the layout of both images; the input covers exactly what the output needs.
struct Layout {
  const char* name;
  int x_min, width, y_min, height;
  int channels, c_min;
  int x_stride;  // Samples between columns, in both images.
  int row_padding;
  // Gives the rows a negative stride, so row 0 comes last in memory.
  bool mirrored_rows;
};

// 37 columns leave a partial vector at every factor, as vectors are 16, 8, 4 and 2 output columns
// wide. Five channels, a channel min of 1 and two channels four apart match none of the dense
// variants and run the general schedule.
constexpr Layout kLayouts[] = {
    {"one channel", 0, 37, 0, 9, 1, 0, 1, 0, false},
    {"two channels", 0, 21, 0, 11, 2, 0, 2, 3, false},
    {"three channels", 0, 13, 0, 5, 3, 0, 3, 0, false},
    {"four channels", 0, 16, 0, 17, 4, 0, 4, 5, false},
    {"five channels", 0, 7, 0, 3, 5, 0, 5, 0, false},
    {"channel min 1", 0, 9, 0, 4, 2, 1, 3, 0, false},
    {"two channels four apart", 0, 19, 0, 6, 2, 0, 4, 1, false},
    {"narrower than a vector", 0, 3, 0, 2, 1, 0, 1, 0, false},
    {"output mins", 3, 18, 5, 7, 1, 0, 1, 0, false},
    {"mirrored rows", 0, 33, 0, 5, 2, 0, 2, 0, true},
    {"no rows", 0, 8, 0, 0, 1, 0, 1, 0, false},
};

// `scale` is the factor for the input and 1 for the output. The "output mins" layout at 4x gives
// input columns from 12, 72 of them, and rows from 20, 28 of them. The row stride follows the
// scaled width, but the padding is not scaled.
std::array<Dim, 3> Dims(const Layout& l, int scale) {
  const int width = l.width * scale, height = l.height * scale;
  const int row = width * l.x_stride + l.row_padding;
  return {{{l.x_min * scale, width, l.x_stride},
           {l.y_min * scale, height, l.mirrored_rows ? -row : row},
           {l.c_min, l.channels, 1}}};
}

TEST(BoxDownsampleTest, EqualsTheBlockMeanOnEveryLayout) {
  for (const Factor& factor : kFactors) {
    for (const Layout& layout : kLayouts) {
      for (const Guard guard : {Guard::kAfter, Guard::kBefore}) {
        SCOPED_TRACE(std::to_string(factor.f) + "x, " + layout.name);
        TestImage image(8, Dims(layout, factor.f), guard, 7);
        TestImage downsampled(8, Dims(layout, 1), guard, 8);
        const std::vector<uint8_t> before = downsampled.Bytes();
        ASSERT_EQ(factor.run(nullptr, image.buffer(), downsampled.buffer()), 0);
        testing::ExpectWritten(downsampled, before, testing::RegionOf(downsampled),
                               [&](int x, int y, int c) { return Mean(image, factor.f, x, y, c); });
      }
    }
  }
}

TEST(BoxDownsampleTest, RoundsHalfUpAndNeverSaturates) {
  struct Case {
    int f;
    std::vector<int> block;  // The first samples of the block; the rest are 0.
    uint32_t mean;
  };
  // The bias is half the block size: at 2x a sum of 2 gives (2 + 2) >> 2 = 1 and a sum of 1 gives
  // 0; at 4x a sum of 8 gives (8 + 8) >> 4 = 1 and a sum of 7 gives 0.
  const Case cases[] = {
      {2, {10, 11, 12, 13}, 12}, {2, {1}, 0}, {2, {2}, 1}, {4, {8}, 1}, {4, {7}, 0}};
  for (const Case& c : cases) {
    TestImage image = TestImage::Interleaved(8, c.f, c.f, 1);
    for (int i = 0; i < c.f * c.f; ++i) {
      image.Set(i % c.f, i / c.f, 0, i < static_cast<int>(c.block.size()) ? c.block[i] : 0);
    }
    TestImage downsampled = TestImage::Interleaved(8, 1, 1, 1);
    ASSERT_EQ(kFactors[c.f == 2 ? 0 : 1].run(nullptr, image.buffer(), downsampled.buffer()), 0);
    EXPECT_EQ(downsampled.Get(0, 0, 0), c.mean);
  }
  // At 16x a block of 255s sums to 65280, and 65408 with the bias, just below the 16-bit limit of
  // 65536. The zeros in channel 1 show up any mixing of the channels.
  for (const Factor& factor : kFactors) {
    TestImage image = TestImage::Interleaved(8, 2 * factor.f, factor.f, 2);
    for (int y = 0; y < factor.f; ++y)
      for (int x = 0; x < 2 * factor.f; ++x) image.Set(x, y, 0, 255), image.Set(x, y, 1, 0);
    TestImage downsampled = TestImage::Interleaved(8, 2, 1, 2);
    ASSERT_EQ(factor.run(nullptr, image.buffer(), downsampled.buffer()), 0);
    EXPECT_EQ(downsampled.Get(1, 0, 0), 255u);
    EXPECT_EQ(downsampled.Get(1, 0, 1), 0u);
  }
}

// The 5 x 3 output needs 20 x 12 input samples and the input has 21 x 13. The bounds check asks
// that the input cover the blocks, not that it match them.
TEST(BoxDownsampleTest, ReadsNothingBeyondTheBlocks) {
  // One more column and row than the blocks need: neither read nor an error.
  TestImage image = TestImage::Interleaved(8, 4 * 5 + 1, 4 * 3 + 1, 1, Guard::kAfter);
  TestImage downsampled = TestImage::Interleaved(8, 5, 3, 1);
  const std::vector<uint8_t> before = downsampled.Bytes();
  ASSERT_EQ(BoxDownsample4xU8Halide(nullptr, image.buffer(), downsampled.buffer()), 0);
  testing::ExpectWritten(downsampled, before, testing::RegionOf(downsampled),
                         [&](int x, int y, int c) { return Mean(image, 4, x, y, c); });
}

// Output columns 3 to 12 lie over input columns 12 to 51, and rows 5 to 8 over rows 20 to 35,
// hence mins 12 and 20 and extents 40 and 16. The proposed row stride is 40, the column count
// alone, with no factor for the two channels.
TEST(BoxDownsampleTest, AnswersBoundsQueries) {
  TestImage downsampled(8, {{{3, 10, 1}, {5, 4, 10}, {0, 2, 1}}});
  halide_dimension_t dims[3] = {};
  halide_buffer_t query = {};
  query.dim = dims;
  query.dimensions = 3;
  const std::vector<uint8_t> before = downsampled.Bytes();
  ASSERT_EQ(BoxDownsample4xU8Halide(nullptr, &query, downsampled.buffer()), 0);
  EXPECT_EQ(query.type, halide_type_t(halide_type_uint, 8, 1));
  EXPECT_EQ(query.host, nullptr);
  EXPECT_EQ(dims[0].min, 12);
  EXPECT_EQ(dims[0].extent, 40);
  EXPECT_EQ(dims[1].min, 20);
  EXPECT_EQ(dims[1].extent, 16);
  EXPECT_EQ(dims[1].stride, 40);
  EXPECT_EQ(dims[2].extent, 2);
  EXPECT_EQ(downsampled.Bytes(), before);
}

TEST(BoxDownsampleTest, RefusesBadDescriptorsBeforeWriting) {
  struct Case {
    const char* name;
    void (*spoil)(halide_buffer_t* image, halide_buffer_t* downsampled);
    int code;
    const char* message;
  };
  // Where both buffers are wrong, the expected message names the output. A channel stride of 2 is
  // refused even though the single channel makes it change no address. The huge span is 8 rows of
  // 2^30 samples, past 32 bits. In the last case the device handle is set because a buffer with
  // neither host nor device would count as a bounds query and succeed.
  const Case cases[] = {
      {"both null", nullptr, -12, "image"},
      {"16-bit input", [](halide_buffer_t* i, halide_buffer_t*) { i->type.bits = 16; }, -3,
       "Input buffer image"},
      {"both wrong",
       [](halide_buffer_t* i, halide_buffer_t* d) { i->type.bits = 16, d->dimensions = 2; }, -43,
       "Output buffer downsampled"},
      {"input a column short", [](halide_buffer_t* i, halide_buffer_t*) { i->dim[0].extent -= 1; },
       -4, "Input buffer image"},
      {"negative extent", [](halide_buffer_t*, halide_buffer_t* d) { d->dim[1].extent = -1; }, -28,
       "Output buffer downsampled"},
      {"planar input", [](halide_buffer_t* i, halide_buffer_t*) { i->dim[2].stride = 2; }, -8,
       "image.stride.2"},
      {"both planar",
       [](halide_buffer_t* i, halide_buffer_t* d) { i->dim[2].stride = 2, d->dim[2].stride = 2; },
       -8, "downsampled.stride.2"},
      {"huge span", [](halide_buffer_t* i, halide_buffer_t*) { i->dim[1].stride = 1 << 30; }, -5,
       "image"},
      {"dirty on a device", [](halide_buffer_t* i, halide_buffer_t*) { i->flags = 2; }, -44,
       "Input buffer image"},
      {"no host", [](halide_buffer_t*, halide_buffer_t* d) { d->host = nullptr, d->device = 1; },
       -34, "Output buffer downsampled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage image = TestImage::Interleaved(8, 16, 8, 1);
    TestImage downsampled = TestImage::Interleaved(8, 8, 4, 1);
    const std::vector<uint8_t> before = downsampled.Bytes();
    const stand_in::control::LogCapture log;
    int result;
    // A null `spoil` stands for a call with null buffers, not for a call with the descriptors
    // unchanged.
    if (c.spoil == nullptr) {
      result = BoxDownsample2xU8Halide(nullptr, nullptr, nullptr);
    } else {
      c.spoil(image.buffer(), downsampled.buffer());
      result = BoxDownsample2xU8Halide(nullptr, image.buffer(), downsampled.buffer());
    }
    EXPECT_EQ(result, c.code);
    EXPECT_TRUE(log.Contains(c.message)) << "no log line names " << c.message;
    // Refusals must come before the first write, so the output still holds the bytes taken before
    // the call.
    EXPECT_EQ(downsampled.Bytes(), before);
  }
}

}  // namespace
}  // namespace vora
