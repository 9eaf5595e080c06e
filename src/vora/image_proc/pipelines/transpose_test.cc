/*
 * Runs the ahead-of-time transposition pipelines for 8, 16 and 32-bit samples and compares their
 * results with output(x, y, c) = input(y, x, c). A layout table describes the output, and one
 * helper turns it into dimensions for both images, with the axes exchanged for the input. Further
 * tests check that descriptors the pipeline cannot serve give an error code and a log line without
 * changing the output, and that a bounds query reports the region needed.
 */
#include <array>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "stand_ins/android/log_capture.h"
#include "vora/image_proc/pipelines/transpose_u16.h"
#include "vora/image_proc/pipelines/transpose_u32.h"
#include "vora/image_proc/pipelines/transpose_u8.h"
#include "vora/image_proc/testing/test_image.h"

namespace vora {
namespace {

using testing::Dim;
using testing::Guard;
using testing::TestImage;

using Pipeline = int (*)(halide_buffer_t*, halide_buffer_t*);

struct Width {
  // Must match the sample type of `run`: a pipeline given another type returns -3.
  int bits;
  Pipeline run;
};
constexpr Width kWidths[] = {
    {8, TransposeU8Halide}, {16, TransposeU16Halide}, {32, TransposeU32Halide}};

// The output region and the layout of both images; the input holds exactly the transposed region.
struct Layout {
  const char* name;
  int x_min, width, y_min, height;
  // A nonzero c_min keeps a layout off the dense variants, which require a channel min of 0.
  int channels, c_min;
  int x_stride;     // Elements between pixels in both images; 0 for planar channels.
  int row_padding;  // Elements after each row.
};

// Extents that are not multiples of 8 make the last tile move back: at 13 x 9 it starts at (5, 1)
// and overlaps its neighbours. Five channels, channel min 1, channels four apart and planar match
// no dense variant and take the generic path.
constexpr Layout kLayouts[] = {
    {"one channel", 0, 64, 0, 64, 1, 0, 1, 0},
    {"two channels", 0, 13, 0, 9, 2, 0, 2, 0},
    {"three channels", 0, 8, 0, 8, 3, 0, 3, 4},
    {"four channels", 0, 24, 0, 17, 4, 0, 4, 0},
    {"five channels", 0, 11, 0, 10, 5, 0, 5, 0},
    {"channel min 1", 0, 9, 0, 12, 2, 1, 3, 0},
    {"two channels four apart", 0, 15, 0, 8, 2, 0, 4, 2},
    {"planar", 0, 10, 0, 9, 3, 0, 0, 0},
    {"output mins", 16, 12, 40, 20, 1, 0, 1, 3},
};

std::array<Dim, 3> Dims(int x_min, int width, int y_min, int height, const Layout& l) {
  if (l.x_stride == 0) {
    // Planar 10 x 9 gives rows 10 apart and planes 90 apart.
    const int row = width + l.row_padding;
    return {{{x_min, width, 1}, {y_min, height, row}, {l.c_min, l.channels, row * height}}};
  }
  // Three channels, 8 wide with 4 of padding: 8 * 3 + 4 = 28 elements per row.
  const int row = width * l.x_stride + l.row_padding;
  return {{{x_min, width, l.x_stride}, {y_min, height, row}, {l.c_min, l.channels, 1}}};
}

TEST(TransposeTest, EqualsTheDefinitionOnEveryLayout) {
  for (const Width& w : kWidths) {
    for (const Layout& l : kLayouts) {
      for (const Guard guard : {Guard::kAfter, Guard::kBefore}) {
        SCOPED_TRACE(std::to_string(w.bits) + " bits, " + l.name);
        // The y range goes first because the input's x axis is the output's y axis.
        TestImage input(w.bits, Dims(l.y_min, l.height, l.x_min, l.width, l), guard, 3);
        TestImage output(w.bits, Dims(l.x_min, l.width, l.y_min, l.height, l), guard, 4);
        const std::vector<uint8_t> before = output.Bytes();
        ASSERT_EQ(w.run(input.buffer(), output.buffer()), 0);
        testing::ExpectWritten(output, before, testing::RegionOf(output),
                               [&](int x, int y, int c) { return input.Get(y, x, c); });
      }
    }
  }
}

TEST(TransposeTest, RefusesBadDescriptorsBeforeWriting) {
  struct Case {
    const char* name;
    std::array<Dim, 3> input;  // Over the output 7 x 9 at (0, 0) or, with `wide`, 16 x 9.
    bool wide;
    int input_bits;
    int code;
    const char* message;
  };
  // At width 7 the only tile starts at 7 - 8 = -1, so the input is refused first; once it holds
  // column -1, the output is refused instead.
  const Case cases[] = {
      {"output narrower than a tile",
       {{{0, 9, 1}, {0, 7, 9}, {0, 1, 1}}},
       false,
       8,
       -4,
       "Input buffer input is accessed at -1, which is before the min (0) in dimension 1"},
      {"input holds column -1",
       {{{0, 9, 1}, {-1, 8, 9}, {0, 1, 1}}},
       false,
       8,
       -4,
       "Output buffer output is accessed at -1, which is before the min (0) in dimension 0"},
      {"input one row short",
       {{{0, 8, 1}, {0, 16, 8}, {0, 1, 1}}},
       true,
       8,
       -4,
       "Input buffer input is accessed at 8, which is beyond the max (7) in dimension 0"},
      {"16-bit input",
       {{{0, 9, 1}, {0, 16, 9}, {0, 1, 1}}},
       true,
       16,
       -3,
       "Input buffer input has type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage input(c.input_bits, c.input);
    TestImage output = TestImage::Interleaved(8, c.wide ? 16 : 7, 9, 1);
    const std::vector<uint8_t> before = output.Bytes();
    const stand_in::control::LogCapture log;
    EXPECT_EQ(TransposeU8Halide(input.buffer(), output.buffer()), c.code);
    EXPECT_TRUE(log.Contains(c.message)) << "no log line says " << c.message;
    EXPECT_EQ(output.Bytes(), before);
  }
  const stand_in::control::LogCapture log;
  EXPECT_EQ(TransposeU16Halide(nullptr, nullptr), -12);
  EXPECT_TRUE(log.Contains("Buffer argument output is nullptr"));
}

TEST(TransposeTest, AnswersBoundsQueries) {
  TestImage output(8, {{{16, 12, 1}, {40, 20, 12}, {0, 1, 1}}});
  // A zeroed buffer has no host or device memory, which Halide takes as a bounds query: it fills
  // in `dims` and computes nothing.
  halide_dimension_t dims[3] = {};
  halide_buffer_t query = {};
  query.dim = dims;
  query.dimensions = 3;
  const std::vector<uint8_t> before = output.Bytes();
  ASSERT_EQ(TransposeU8Halide(&query, output.buffer()), 0);
  EXPECT_EQ(dims[0].min, 40);
  EXPECT_EQ(dims[0].extent, 20);
  EXPECT_EQ(dims[1].min, 16);
  EXPECT_EQ(dims[1].extent, 12);
  // The proposed layout is dense, so a row's stride equals the 20 samples of dimension 0.
  EXPECT_EQ(dims[1].stride, 20);
  EXPECT_EQ(output.Bytes(), before);
}

}  // namespace
}  // namespace vora
