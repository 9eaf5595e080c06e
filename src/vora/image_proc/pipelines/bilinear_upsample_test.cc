/*
 * Compares the bilinear upsampler, sample for sample, with a scalar model of the same fixed-point
 * arithmetic over a grid of layouts, rates and sizes. The model turns a rate into a step, then a
 * step and an output coordinate into a pair of taps, and blends rows before columns with rounding
 * after each pass, so a change to the generator's arithmetic has to be made here too. Further
 * tests pin hand-worked values, the trace section, the refusals with their codes and log lines,
 * and the answer to a bounds query.
 */
#include "vora/image_proc/pipelines/bilinear_upsample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/trace_capture.h"
#include "vora/image_proc/testing/test_image.h"

namespace vora {
namespace {

using testing::Dim;
using testing::Guard;
using testing::TestImage;

// The pipeline's definition, written out sample by sample.
int32_t Step(float rate) {
  const float step = std::nearbyint(65536.0f / rate);
  // A NaN rate becomes step 0, the same as an infinite one, for which the division already gives
  // 0.
  if (std::isnan(step)) return 0;
  // 2147483648 is exact as a float while the largest int32_t is not, so the bound is tested with
  // >= ahead of the cast, which is undefined beyond the range.
  if (step >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (step < -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(step);
}

// Divides by 255, rounding to nearest, with shifts alone. For a = 0, b = 255, w = 64 the sum t is
// 16448, t >> 8 is 64, and 16512 >> 8 gives 64.
uint32_t Blend(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t t = a * (255 - w) + b * w + 128;
  return (t + (t >> 8)) >> 8;
}

struct Tap {
  int lower;
  uint32_t weight;
};

// At rate 2 the step is 32768: v = 0 gives p = -32768, so lower is -1 and the weight 192; v = 1
// gives p = 32768, so lower is 0 and the weight 64. A lower tap of -1 is left for Reference to
// clamp. The product is unsigned because it may wrap, which is undefined for signed integers.
Tap TapOf(int v, int32_t step) {
  const int32_t p =
      static_cast<int32_t>(static_cast<uint32_t>(2 * v + 1) * static_cast<uint32_t>(step) - 65536u);
  return {p >> 17, static_cast<uint32_t>((p >> 9) & 255)};
}

uint32_t Reference(const TestImage& input, float rate_x, float rate_y, int x, int y, int c) {
  const auto& d = input.dims();
  auto clamp_x = [&](int u) { return std::clamp(u, d[0].min, d[0].min + d[0].extent - 1); };
  auto clamp_y = [&](int v) { return std::clamp(v, d[1].min, d[1].min + d[1].extent - 1); };
  const Tap ty = TapOf(y, Step(rate_y));
  auto vertical = [&](int u) {
    return Blend(input.Get(clamp_x(u), clamp_y(ty.lower), c),
                 input.Get(clamp_x(u), clamp_y(ty.lower + 1), c), ty.weight);
  };
  const Tap tx = TapOf(x, Step(rate_x));
  return Blend(vertical(tx.lower), vertical(tx.lower + 1), tx.weight);
}

struct Layout {
  const char* name;
  int channels;
  int c_min;     // Of the output; the input holds channels 0 .. c_min + channels - 1.
  int x_stride;  // Of both images; 0 for planar channels.
};

constexpr Layout kLayouts[] = {
    {"one channel", 1, 0, 1},   {"two channels", 2, 0, 2},  {"three channels", 3, 0, 3},
    {"four channels", 4, 0, 4}, {"planar", 3, 0, 0},        {"channels 1 to 3 of 4", 3, 1, 4},
    {"five channels", 5, 0, 5}, {"spare channel", 2, 0, 3},
};

struct Rates {
  float x, y;
};

// Rate 1 copies samples, since its weights are all 0. The NaN rate has step 0 and so position
// -65536 for every column: lower is -1, both taps clamp to input column 0, and the whole output
// row repeats it.
constexpr Rates kRates[] = {{2.0f, 2.0f}, {2.5f, 1.0f}, {3.0f, 3.0f},  {1.6f, 2.0f}, {2.0f, 1.5f},
                            {0.5f, 0.7f}, {1.0f, 1.0f}, {-1.0f, 2.0f}, {NAN, 2.0f}};

struct Size {
  int in_width, in_height;
  int x_min, width, y_min, height;
};

// Among these are output mins other than 0, a single input sample that both taps clamp to, and
// outputs without columns or without rows. 13 is the one odd width.
constexpr Size kSizes[] = {{7, 5, 0, 18, 0, 12},   {40, 3, 0, 64, 0, 31}, {1, 1, 0, 6, 0, 2},
                           {33, 20, -3, 70, 5, 9}, {16, 8, 1, 13, 1, 3},  {100, 60, 0, 0, 0, 4},
                           {5, 5, 0, 8, 0, 0}};

// The row stride exceeds the samples of a row, by 1 in planar images and by 2 in interleaved ones,
// so code that takes rows to be contiguous gets wrong samples.
std::array<Dim, 3> Dims(int x_min, int width, int y_min, int height, int channels, int x_stride) {
  if (x_stride == 0) {
    return {{{x_min, width, 1}, {y_min, height, width + 1}, {0, channels, (width + 1) * height}}};
  }
  return {{{x_min, width, x_stride}, {y_min, height, width * x_stride + 2}, {0, channels, 1}}};
}

TEST(BilinearUpsampleTest, EqualsTheDefinitionOnEveryLayoutAndRate) {
  for (const Layout& l : kLayouts) {
    for (const Rates& r : kRates) {
      for (const Size& s : kSizes) {
        // Columns go in pairs only when both rates are 2 and the channels are dense from 0. The
        // planar and spare-channel layouts take another path, where the odd width is accepted and
        // therefore tested.
        const bool twice = r.x == 2.0f && r.y == 2.0f && l.x_stride == l.channels && l.c_min == 0;
        if (twice && s.width % 2 != 0) continue;  // Refused; see the descriptor table.
        for (const Guard guard : {Guard::kAfter, Guard::kBefore}) {
          SCOPED_TRACE(std::string(l.name) + ", rates " + std::to_string(r.x) + " " +
                       std::to_string(r.y) + ", output " + std::to_string(s.width) + "x" +
                       std::to_string(s.height) + " from " + std::to_string(s.in_width) + "x" +
                       std::to_string(s.in_height));
          TestImage input(8, Dims(0, s.in_width, 0, s.in_height, l.c_min + l.channels, l.x_stride),
                          guard, 5);
          std::array<Dim, 3> out_dims =
              Dims(s.x_min, s.width, s.y_min, s.height, l.c_min + l.channels, l.x_stride);
          // Narrows the output to its own channels while the strides stay. For channels 1 to 3 of
          // 4, the min is 1 and the extent 3 at a column stride of 4, so one sample per column
          // belongs to no channel.
          out_dims[2].min = l.c_min;
          out_dims[2].extent = l.channels;
          TestImage output(8, out_dims, guard, 6);
          const std::vector<uint8_t> before = output.Bytes();
          ASSERT_EQ(BilinearUpsampleU8Halide(nullptr, input.buffer(), r.x, r.y, output.buffer()),
                    0);
          testing::ExpectWritten(
              output, before, testing::RegionOf(output),
              [&](int x, int y, int c) { return Reference(input, r.x, r.y, x, y, c); });
        }
      }
    }
  }
}

// In row 0, column 2 blends 0 and 255 with weight 192, which over 255 is exactly 192; dividing by
// 256 would give 191.
TEST(BilinearUpsampleTest, WeighsTheTapsInTwoHundredFiftyFifths) {
  TestImage input = TestImage::Interleaved(8, 2, 2, 1);
  input.Set(0, 0, 0, 0), input.Set(1, 0, 0, 255), input.Set(0, 1, 0, 255), input.Set(1, 1, 0, 0);
  TestImage output = TestImage::Interleaved(8, 4, 4, 1);
  ASSERT_EQ(BilinearUpsampleU8Halide(nullptr, input.buffer(), 2.0f, 2.0f, output.buffer()), 0);
  const uint32_t expected[4][4] = {
      {0, 64, 192, 255}, {64, 96, 160, 191}, {192, 160, 95, 63}, {255, 191, 63, 0}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(output.Get(x, y, 0), expected[y][x]) << x << ", " << y;
}

// The output has no rows, so the section must be recorded even when there is nothing to compute.
TEST(BilinearUpsampleTest, TracesEveryRun) {
  const stand_in::control::TraceCapture trace;
  TestImage input = TestImage::Interleaved(8, 4, 4, 1);
  TestImage output(8, {{{0, 8, 1}, {0, 0, 8}, {0, 1, 1}}});
  ASSERT_EQ(BilinearUpsampleU8Halide(nullptr, input.buffer(), 2.0f, 2.0f, output.buffer()), 0);
  EXPECT_EQ(trace.Sections(), std::vector<std::string>{"vora::BilinearUpsampleU8Halide"});
}

TEST(BilinearUpsampleTest, RefusesBadCallsBeforeWriting) {
  struct Case {
    const char* name;
    int width;  // Of the output, 16 x 8 from 8 x 4 unless changed.
    float rate;
    void (*spoil)(halide_buffer_t* input, halide_buffer_t* output);
    int code;
    const char* message;
  };
  // At rate 2 the width 15 is rounded up to 16 for the pairs, which touches column 15. For 30000
  // columns at 1.01 the step is 64887, and the last position checked, about 60001 * 64887, is well
  // above 2^31 - 1. The rate 2.5 keeps the other cases off the rate-2 variants.
  const Case cases[] = {
      {"odd width at rate 2", 15, 2.0f, nullptr, -4,
       "Output buffer output is accessed at 15, which is beyond the max (14) in dimension 0"},
      {"column strides differ", 16, 2.5f,
       [](halide_buffer_t*, halide_buffer_t* o) { o->dim[0].stride = 2; }, -8,
       "Constraint violated: input.stride.0 (1) == output.stride.0 (2)"},
      {"input without rows", 16, 2.5f,
       [](halide_buffer_t* i, halide_buffer_t*) { i->dim[1].extent = 0; }, -4,
       "Input buffer input"},
      {"channels not covered", 16, 2.5f,
       [](halide_buffer_t*, halide_buffer_t* o) { o->dim[2].min = 1; }, -4, "in dimension 2"},
      {"dirty without a host", 16, 2.5f,
       [](halide_buffer_t* i, halide_buffer_t*) { i->host = nullptr, i->device = 1, i->flags = 2; },
       -44, "Input buffer input is dirty on device"},
      {"positions beyond 32 bits", 30000, 1.01f, nullptr, -27,
       "Source positions of vora::BilinearUpsampleU8Halide leave the 32-bit range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestImage input = TestImage::Interleaved(8, 8, 4, 1);
    TestImage output = TestImage::Interleaved(8, c.width, 8, 1);
    if (c.spoil != nullptr) c.spoil(input.buffer(), output.buffer());
    const std::vector<uint8_t> before = output.Bytes();
    const stand_in::control::LogCapture log;
    EXPECT_EQ(BilinearUpsampleU8Halide(nullptr, input.buffer(), c.rate, c.rate, output.buffer()),
              c.code);
    EXPECT_TRUE(log.Contains(c.message)) << "no log line says " << c.message;
    EXPECT_EQ(output.Bytes(), before);
  }
  const stand_in::control::LogCapture log;
  EXPECT_EQ(BilinearUpsampleU8Halide(nullptr, nullptr, 2.0f, 2.0f, nullptr), -12);
  EXPECT_TRUE(log.Contains("Buffer argument output is nullptr"));
}

TEST(BilinearUpsampleTest, AnswersABoundsQueryForTheInputAlone) {
  TestImage output = TestImage::Interleaved(8, 40, 20, 2);
  halide_dimension_t dims[3] = {};
  halide_buffer_t query = {};
  // With host and device both zero, Halide takes the buffer as a bounds query and fills in the
  // region it would read, computing nothing, although the output has a host.
  query.dim = dims;
  query.dimensions = 3;
  const std::vector<uint8_t> before = output.Bytes();
  ASSERT_EQ(BilinearUpsampleU8Halide(nullptr, &query, 2.5f, 2.5f, output.buffer()), 0);
  EXPECT_EQ(query.type, halide_type_t(halide_type_uint, 8, 1));
  EXPECT_EQ(dims[2].extent, 2);
  EXPECT_EQ(dims[1].stride, dims[0].extent);
  EXPECT_EQ(output.Bytes(), before);
}

}  // namespace
}  // namespace vora
