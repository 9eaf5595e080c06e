/*
 * Compares Resample byte for byte with separately written models of its arithmetic, and with
 * OpenCV within a tolerance. A typical test fills an Image with noise, passes its views to
 * Resample and counts differences from what Reference or BilinearReference computes from the same
 * source. Reference builds quantised taps per axis with ReferenceTaps, then averages whole blocks
 * if the taps are plain boxes, or else runs Filter down the columns and along the rows. The
 * remaining tests pin log lines, refused inputs, rate limits and equal output on several threads.
 */
#include "vora/image_proc/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nda/array.h"
#include "opencv2/imgproc.hpp"
#include "stand_ins/android/log_capture.h"
#include "vora/image_proc/quantized_kernel.h"

namespace vora {
namespace {

// An image in plain memory, with any row padding.
struct Image {
  int width, height, channels, row_stride;
  std::vector<uint8_t> samples;

  // Samples start at zero, and one extra sample follows the last row. Tests that compare whole
  // vectors therefore also cover the row padding and that sample.
  Image(int w, int h, int c, int padding = 0)
      : width(w),
        height(h),
        channels(c),
        row_stride(w * c + padding),
        samples(size_t(row_stride) * h + 1) {}
  uint8_t& at(int x, int y, int c) { return samples[size_t(y) * row_stride + x * channels + c]; }
  uint8_t at(int x, int y, int c) const {
    return samples[size_t(y) * row_stride + x * channels + c];
  }
  nda::array_ref<uint8_t> view() {
    return nda::array_ref<uint8_t>(
        samples.data(), nda::shape{{0, width, channels}, {0, height, row_stride}, channels});
  }
  nda::array_ref<const uint8_t> cview() { return view(); }
};

Image Noise(int w, int h, int c, int padding, uint32_t seed) {
  Image image(w, h, c, padding);
  std::mt19937 random(seed);
  for (uint8_t& s : image.samples) s = static_cast<uint8_t>(random());
  return image;
}

// The resampler written out once more, directly from its definition, sharing no code with it.
struct Taps {
  // Source index of taps[0]; the other taps apply to the samples right after it. Taps are in 64ths
  // and sum to 64 unless the signed-byte wrap changes one.
  long first;
  std::vector<int> taps;
};

// Weighs the source samples around each output centre, scales the weights to 64ths and gives the
// rounding error to the largest tap. For 300 to 256 at output 0, the centre is 0.086 and the
// weights are 1 and 0.172; multiplied by 64 / 1.172 they become 54.6 and 9.4, so the taps are {55,
// 9}. An empty f selects the area weights.
std::vector<Taps> ReferenceTaps(int from, int to, float rate,
                                const std::function<float(float)>& f) {
  // Shrinking stretches the filter by 1 / s so that it spans the source samples falling into one
  // output; enlarging leaves its width alone.
  const float s = rate < 1.0f ? rate : 1.0f;
  const long radius = static_cast<long>(std::ceil(4.0f / s));
  std::vector<Taps> table;
  for (int o = 0; o < to; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) / rate - 0.5f;
    const long nearest = std::lround(centre);
    // Both ends stay inside the source, so nothing beyond an edge gets a weight, and dividing by
    // the sum makes up for the missing part.
    const long lo = std::min(std::max(nearest - radius, 0L), long{from - 1});
    const long hi = std::min(nearest + radius, long{from - 1});
    std::vector<float> w;
    float sum = 0.0f;
    for (long i = lo; i <= hi; ++i) {
      const float t = static_cast<float>(i) - centre;
      // Overlap of a box 1 / s wide with the unit-wide sample i. At s = 1 it is 1 - |t|, the tent;
      // from 300 to 100 reach is 2, so three samples weigh 1 and their neighbours 0.
      const float reach = 0.5f * (1.0f / s) + 0.5f;
      w.push_back(f ? f(t * s) : std::min(std::max(reach - std::fabs(t), 0.0f), 1.0f));
      sum += w.back();
    }
    // Weights that sum to zero would divide by zero below, so the last sample takes the full
    // weight.
    if (sum == 0.0f) w.back() = 1.0f, sum = 1.0f;
    std::vector<int> q;
    q.reserve(w.size());
    for (float v : w)
      q.push_back(
          static_cast<int>(std::min(std::max(std::round(64.0f / sum * v), -128.0f), 127.0f)));
    // Zero taps are dropped at the two ends but kept between nonzero ones, since the taps must
    // stay consecutive.
    long first = 0, last = static_cast<long>(q.size()) - 1;
    while (first <= last && q[first] == 0) ++first;
    while (last >= first && q[last] == 0) --last;
    // No tap survived rounding, so the output copies the sample at its truncated centre. From 1000
    // to 5 each weight is 64 / 200 = 0.32, which rounds to 0, and the first centre, 99.5, gives
    // sample 99.
    if (first > last) {
      table.push_back({std::min(std::max(static_cast<long>(std::trunc(centre)), lo), hi), {64}});
      continue;
    }
    Taps k{lo + first, std::vector<int>(q.begin() + first, q.begin() + last + 1)};
    // Rounding can leave a sum other than 64, which would shift the level of flat areas. Three
    // taps of 21 sum to 63, so one becomes 22; the strict comparison picks the first of equal
    // taps, giving {22, 21, 21}.
    int total = 0;
    size_t big = 0;
    for (size_t i = 0; i < k.taps.size(); ++i) {
      total += k.taps[i];
      if (std::abs(k.taps[i]) > std::abs(k.taps[big])) big = i;
    }
    // Wrapped to a signed byte, as the kernel tables store taps.
    // NOLINTNEXTLINE(bugprone-signed-char-misuse)
    k.taps[big] = static_cast<int8_t>(k.taps[big] + 64 - total);
    table.push_back(k);
  }
  return table;
}

// Adds in 16 bits, wrapping at each step, then rounds and clamps to a byte. Non-negative taps
// summing to 64 reach at most 64 * 255 = 16320 and cannot wrap. Taps {48, 16} on samples 100 and
// 200 sum to 8000, and (8000 + 32) >> 6 is 125.
uint8_t Filter(const Taps& k, const std::function<int(long)>& sample) {
  int16_t acc = 0;
  for (size_t i = 0; i < k.taps.size(); ++i)
    acc = static_cast<int16_t>(acc + k.taps[i] * sample(k.first + long(i)));
  return static_cast<uint8_t>(std::min(std::max((acc + 32) >> 6, 0), 255));
}

// True when output o takes exactly the f samples from o * f on, all with the same tap, which makes
// the filter a plain block average.
bool Boxes(const std::vector<Taps>& table, long f, int tap) {
  for (size_t o = 0; o < table.size(); ++o) {
    if (table[o].first != long(o) * f || long(table[o].taps.size()) != f) return false;
    for (int t : table[o].taps)
      if (t != tap) return false;
  }
  return true;
}

Image Reference(const Image& src, int to_w, int to_h, const std::function<float(float)>& f) {
  const float rx = float(to_w) / float(src.width), ry = float(to_h) / float(src.height);
  const std::vector<Taps> xt = ReferenceTaps(src.width, to_w, rx, f);
  const std::vector<Taps> yt = ReferenceTaps(src.height, to_h, ry, f);
  const int n = std::max(0, -static_cast<int>(std::round(std::log2(rx))));
  Image out(to_w, to_h, src.channels);
  // The cap keeps the shift defined for extreme ratios; the test of n then comes before 64 >> n is
  // evaluated. Shrinking 256 to 64 gives n = 2, factor 4 and taps of 16.
  const long factor = 1L << std::min(n, 20);
  if (n >= 1 && n <= 6 && Boxes(xt, factor, 64 >> n) && Boxes(yt, factor, 64 / int(factor)) &&
      src.width == to_w * factor && src.height == to_h * factor) {
    for (int y = 0; y < to_h; ++y)
      for (int x = 0; x < to_w; ++x)
        for (int c = 0; c < src.channels; ++c) {
          // The block is averaged over both axes and rounded once, with halves going up, which can
          // differ from two filter passes that each round.
          int sum = 0;
          for (long j = 0; j < factor; ++j)
            for (long i = 0; i < factor; ++i)
              sum += src.at(int(x * factor + i), int(y * factor + j), c);
          out.at(x, y, c) = static_cast<uint8_t>((sum + factor * factor / 2) / (factor * factor));
        }
    return out;
  }
  // The intermediate image is already rounded and clamped to bytes, so swapping the two passes
  // could change the result.
  Image vertical(src.width, to_h, src.channels);
  for (int y = 0; y < to_h; ++y)
    for (int x = 0; x < src.width; ++x)
      for (int c = 0; c < src.channels; ++c)
        vertical.at(x, y, c) = Filter(yt[y], [&](long r) { return src.at(x, int(r), c); });
  for (int y = 0; y < to_h; ++y)
    for (int x = 0; x < to_w; ++x)
      for (int c = 0; c < src.channels; ++c)
        out.at(x, y, c) = Filter(xt[x], [&](long col) { return vertical.at(int(col), y, c); });
  return out;
}

// The bilinear pipeline's definition: source positions in 16.16 fixed point with 8-bit weights,
// edge samples repeated, rows blended and rounded first, then columns.
struct BilinearTap {
  // Can fall outside the source, such as -1 for the first output at rate 2; BilinearReference
  // clamps it and its neighbour.
  long lower;
  int weight;  // Towards lower + 1, in 255ths.
};

// Maps output v to its source position. At rate 2 the step is 32768: v = 0 gives position -32768,
// hence lower -1 and weight 192, and v = 1 gives 32768, hence lower 0 and weight 64.
BilinearTap BilinearTapOf(long v, float rate) {
  const long step = std::lrint(65536.0f / rate);  // Ties to even.
  // Twice the 16.16 position, which keeps the half-sample offsets whole. Shifting by 17 then takes
  // the floor, for negative positions too, and shifting by 9 leaves the top 8 bits of the
  // fraction.
  const long position = (2 * v + 1) * step - 65536;
  return {position >> 17, static_cast<int>((position >> 9) & 255)};
}

// Divides by 255 with rounding, using shifts. For 100 and 200 at weight 64, t is 32028 and the
// result 125; weights 0 and 255 return a and b unchanged.
int Blend(int a, int b, int weight) {
  const int t = a * (255 - weight) + b * weight + 128;
  return (t + (t >> 8)) >> 8;
}

Image BilinearReference(const Image& src, int to_w, int to_h, float rate_x, float rate_y) {
  Image out(to_w, to_h, src.channels);
  const auto column = [&](long x) { return int(std::clamp(x, 0L, long{src.width - 1})); };
  const auto row = [&](long y) { return int(std::clamp(y, 0L, long{src.height - 1})); };
  for (int y = 0; y < to_h; ++y) {
    const BilinearTap ty = BilinearTapOf(y, rate_y);
    for (int x = 0; x < to_w; ++x) {
      const BilinearTap tx = BilinearTapOf(x, rate_x);
      for (int c = 0; c < src.channels; ++c) {
        const auto vertical = [&](long u) {
          return Blend(src.at(column(u), row(ty.lower), c), src.at(column(u), row(ty.lower + 1), c),
                       ty.weight);
        };
        out.at(x, y, c) =
            static_cast<uint8_t>(Blend(vertical(tx.lower), vertical(tx.lower + 1), tx.weight));
      }
    }
  }
  return out;
}

// Counts differing samples within want's dimensions, ignoring padding. *first describes the first
// difference and stays as it was when there is none; got must be at least as large as want.
int Mismatches(const Image& got, const Image& want, std::string* first) {
  int count = 0;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      for (int c = 0; c < want.channels; ++c)
        if (got.at(x, y, c) != want.at(x, y, c) && count++ == 0) {
          *first = "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(c) +
                   "): " + std::to_string(got.at(x, y, c)) + " vs " +
                   std::to_string(want.at(x, y, c));
        }
  return count;
}

// With negative lobes, so that sums wrap and results clamp.
float Cubic(float t) {
  t = std::fabs(t);
  if (t < 1.0f) return 1.5f * t * t * t - 2.5f * t * t + 1.0f;
  if (t < 2.0f) return -0.5f * t * t * t + 2.5f * t * t - 4.0f * t + 2.0f;
  return 0.0f;
}

Context Unthreaded() { return Context(GetUnthreadedTaskSystem()); }

TEST(ResampleTest, MatchesTheScalarReference) {
  std::mt19937 random(2024);
  auto pick = [&](std::vector<int> choices) { return choices[random() % choices.size()]; };
  for (int i = 0; i < 120; ++i) {
    const int channels = 1 + int(random() % 5);
    const int from_w = pick({1, 3, 7, 8, 9, 63, 64, 65, 100, 129, 300}) + int(random() % 3);
    const int from_h = pick({1, 5, 8, 9, 31, 64, 65, 100, 140}) + int(random() % 3);
    // Truncation gives 0 for 3 at 25 percent, hence the lower limit of 1. The added 0 or 1 keeps
    // some ratios exact, such as 64 to 16, and breaks others, such as 64 to 17.
    const int to_w = std::max(1, int(float(from_w) * pick({25, 50, 80, 100, 150, 300}) / 100.0f)) +
                     int(random() % 2);
    const int to_h = std::max(1, int(float(from_h) * pick({25, 50, 80, 100, 150, 300}) / 100.0f)) +
                     int(random() % 2);
    const int kind = int(random() % 3);
    std::function<float(float)> kernel;
    if (kind == 1) kernel = Cubic;
    if (kind == 2)
      kernel = [](float t) { return TentKernel(t); };  // Not the plain tent: never bilinear.
    if (kind == 0 && to_w > from_w && to_h > from_h)
      continue;  // The bilinear road; tested on its own.
    SCOPED_TRACE(std::to_string(from_w) + "x" + std::to_string(from_h) + " to " +
                 std::to_string(to_w) + "x" + std::to_string(to_h) + ", " +
                 std::to_string(channels) + " channels, kernel " + std::to_string(kind));
    Image src = Noise(from_w, from_h, channels, int(random() % 5), random());
    Image dst(to_w, to_h, channels, int(random() % 3));
    ASSERT_TRUE(Resample(src.cview(), kernel, dst.view(), Unthreaded(), {}));
    std::string first;
    EXPECT_EQ(Mismatches(dst, Reference(src, to_w, to_h, kernel), &first), 0) << first;
  }
}

TEST(ResampleTest, TakesTheBilinearRoadAtEachAxissOwnRate) {
  struct Case {
    int from_w, from_h, to_w, to_h, channels;
    ResampleRate rate;
  };
  // Unequal rates first: a road that mixed up the axes would fail them.
  const Case cases[] = {
      {100, 96, 256, 192, 1, {}},           // 2.56 across, 2 down
      {128, 60, 256, 192, 2, {}},           // 2 across, 3.2 down, interleaved chroma
      {37, 23, 101, 90, 3, {}},             // odd sizes, 2.73 and 3.91
      {40, 30, 100, 90, 1, {2.5f, 3.0f}},   // the rates given
      {50, 50, 120, 110, 4, {3.0f, 2.2f}},  // a given x rate that differs from the sizes'
      {60, 40, 150, 120, 2, {2.5f, 2.0f}},  // a given y rate that differs from the sizes'
      {48, 40, 120, 100, 3, {2.0f, 3.0f}},  // both differ
      {64, 48, 256, 192, 2, {}},            // 4 both ways
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from_w) + "x" + std::to_string(c.from_h) + " to " +
                 std::to_string(c.to_w) + "x" + std::to_string(c.to_h) + ", " +
                 std::to_string(c.channels) + " channels");
    // A rate that is not positive stands for the ratio of the sizes.
    const float rate_x = c.rate.x > 0.0f ? c.rate.x : float(c.to_w) / float(c.from_w);
    const float rate_y = c.rate.y > 0.0f ? c.rate.y : float(c.to_h) / float(c.from_h);
    Image src = Noise(c.from_w, c.from_h, c.channels, 3, 11);
    const Image want = BilinearReference(src, c.to_w, c.to_h, rate_x, rate_y);
    for (const std::function<float(float)>& kernel :
         {std::function<float(float)>(), std::function<float(float)>(TentKernel)}) {
      Image dst(c.to_w, c.to_h, c.channels, 1);
      ASSERT_TRUE(Resample(src.cview(), kernel, dst.view(), Unthreaded(), c.rate));
      std::string first;
      EXPECT_EQ(Mismatches(dst, want, &first), 0) << first;
    }
  }
}

TEST(ResampleTest, ReferenceTapsMatchTheWorkedExamples) {
  struct Case {
    int from, to;
    int position;
    long first;
    std::vector<int> taps;
  };
  // From 4032 to 256 an output spans 15.75 samples. At position 0 fifteen weights are 1 and one is
  // 0.75, giving fifteen taps of 4 and a 3; they sum to 63, so the first becomes 5. Position 1
  // covers part of a sample at each end and needs 17 taps.
  std::vector<int> sixteen = {5}, seventeen = {1, 5};
  for (int i = 0; i < 14; ++i) sixteen.push_back(4), seventeen.push_back(4);
  sixteen.push_back(3), seventeen.push_back(2);
  const Case cases[] = {
      {300, 100, 7, 21, {22, 21, 21}}, {4032, 256, 0, 0, sixteen},    {4032, 256, 1, 15, seventeen},
      {300, 256, 0, 0, {55, 9}},       {300, 256, 1, 1, {45, 19}},    {300, 256, 2, 2, {36, 28}},
      {300, 256, 3, 3, {26, 38}},      {300, 256, 255, 298, {9, 55}}, {128, 256, 0, 0, {64}},
      {128, 256, 1, 0, {48, 16}},      {128, 256, 2, 0, {16, 48}},    {128, 256, 3, 1, {48, 16}},
      {128, 256, 255, 127, {64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + " at " +
                 std::to_string(c.position));
    const Taps reference =
        ReferenceTaps(c.from, c.to, float(c.to) / float(c.from), nullptr)[c.position];
    EXPECT_EQ(reference.first, c.first);
    EXPECT_EQ(reference.taps, c.taps);
  }
}

TEST(ResampleTest, PointSamplesWhenTheKernelQuantisesToZero) {
  Image src = Noise(1000, 1, 1, 0, 3);
  Image dst(5, 1, 1);
  const stand_in::control::LogCapture log;
  ASSERT_TRUE(Resample(src.cview(), nullptr, dst.view(), Unthreaded(), {}));
  // One message is expected for each of the 5 output columns; the single row maps onto itself with
  // a tap of 64 and adds none.
  EXPECT_EQ(
      log.Count("Kernel is identically zero. Resample rate probably too high to quantize kernel."),
      5);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, 0, 0), src.at(99 + 200 * x, 0, 0));
}

TEST(ResampleTest, KeepsFlatImagesFlat) {
  // Taps that sum to 64 keep a flat level: (137 * 64 + 32) >> 6 is 137 again. The pairs cover
  // shrinking by a fraction, shrinking by exactly 2, and enlarging.
  for (const auto& [from, to] :
       std::vector<std::pair<int, int>>{{640, 256}, {4032, 256}, {100, 256}, {512, 256}}) {
    Image src(from, from * 3 / 4, 2);
    std::fill(src.samples.begin(), src.samples.end(), 137);
    Image dst(to, to * 3 / 4, 2);
    ASSERT_TRUE(Resample(src.cview(), nullptr, dst.view(), Unthreaded(), {}));
    for (int y = 0; y < dst.height; ++y)
      for (int x = 0; x < dst.width; ++x) ASSERT_EQ(dst.at(x, y, 1), 137) << from << " to " << to;
  }
}

TEST(ResampleTest, RefusesEmptyViewsAndChannelMismatches) {
  Image src = Noise(16, 16, 1, 0, 1);
  Image two(8, 8, 2);
  const std::vector<uint8_t> before = two.samples;
  const stand_in::control::LogCapture log;
  EXPECT_FALSE(Resample(src.cview(), nullptr, two.view(), Unthreaded(), {}));
  // The channel counts match here, so the empty source is what gets refused.
  EXPECT_FALSE(Resample(nda::array_ref<const uint8_t>(nullptr, 16, 16, 2), nullptr, two.view(),
                        Unthreaded(), {}));
  EXPECT_EQ(two.samples, before);
  const std::vector<stand_in::control::LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].tag, "libvora");
  EXPECT_EQ(lines[0].priority, 6);
  EXPECT_THAT(
      lines[0].text,
      testing::MatchesRegex(
          R"(\[resample\.cc:[0-9]+\]: ResampleImpl: Resample: src and dst have differing number of channels\.)"));
  EXPECT_THAT(lines[1].text,
              testing::MatchesRegex(
                  R"(\[resample\.cc:[0-9]+\]: ResampleImpl: Resample: src or dst empty\.)"));
}

TEST(ResampleTest, RefusesRatesTooSmallForAWindow) {
  Image src = Noise(16, 16, 1, 0, 1);
  Image dst(8, 8, 1);
  const std::vector<uint8_t> before = dst.samples;
  const stand_in::control::LogCapture log;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // One bad axis is enough, even beside an infinite rate. 0x1p-29 itself is refused, while the
  // next float above it is accepted further down.
  for (const ResampleRate rate :
       {ResampleRate{0x1p-29f, 0.5f}, ResampleRate{0.5f, 1e-30f},
        ResampleRate{std::numeric_limits<float>::denorm_min(), kInfinity}}) {
    EXPECT_FALSE(Resample(src.cview(), nullptr, dst.view(), Unthreaded(), rate));
  }
  EXPECT_EQ(dst.samples, before);
  EXPECT_EQ(log.Count("Resample: rate too small."), 3);
  // The smallest rate allowed and an infinite one work.
  EXPECT_TRUE(
      Resample(src.cview(), nullptr, dst.view(), Unthreaded(), {0x1.000002p-29f, kInfinity}));
  EXPECT_TRUE(Resample(src.cview(), TentKernel, dst.view(), Unthreaded(), {kInfinity, 0.5f}));
}

TEST(ResampleTest, StaysNearTheAreaFilterOfOpenCv) {
  Image src = Noise(1920, 1080, 1, 0, 9);
  Image dst(256, 192, 1);
  ASSERT_TRUE(Resample(src.cview(), nullptr, dst.view(), Unthreaded(), {}));
  const cv::Mat from(1080, 1920, CV_8UC1, src.samples.data(), src.row_stride);
  cv::Mat area;
  cv::resize(from, area, cv::Size(256, 192), 0, 0, cv::INTER_AREA);
  int worst = 0;
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 256; ++x)
      worst = std::max(worst, std::abs(int(dst.at(x, y, 0)) - area.at<uint8_t>(y, x)));
  // 6-bit taps round twice; a correct build stays within a few levels of the exact area filter.
  EXPECT_LE(worst, 6);
}

TEST(ResampleDeathTest, RefusesSourcesWhoseRowsAreNotContiguous) {
  // A column stride of -1 or 0 breaks the layout Resample requires, and the process must stop
  // instead of returning false as it does for an empty view.
  Image src = Noise(64, 48, 1, 0, 1);
  Image dst(40, 30, 1);
  // Mirrored columns: the first sample of the view is the last of each row.
  const nda::array_ref<const uint8_t> mirrored(&src.at(63, 0, 0),
                                               nda::shape{{0, 64, -1}, {0, 48, 64}, 1});
  EXPECT_DEATH(Resample(mirrored, nullptr, dst.view(), Unthreaded(), {}), "RowSamplesContiguous");
  const nda::array_ref<const uint8_t> repeated(src.samples.data(),
                                               nda::shape{{0, 64, 0}, {0, 48, 64}, 1});
  EXPECT_DEATH(Resample(repeated, nullptr, dst.view(), Unthreaded(), {}), "RowSamplesContiguous");
}

// Runs the tasks of a group on threads of its own, all at once.
class ThreadedTaskSystem : public TaskSystem {
 public:
  // Joining before returning keeps the group valid for the threads that refer to it. Each thread
  // captures i by value because the loop goes on changing it.
  void RunTasks(TaskGroup& group) override {
    std::vector<std::thread> threads;
    threads.reserve(group.NumTasks());
    for (int i = 0; i < group.NumTasks(); ++i)
      threads.emplace_back([&group, i] { group.RunTask(i); });
    for (std::thread& t : threads) t.join();
  }
  int NumThreads() const override { return 4; }
};

TEST(ResampleTest, GivesTheSameBytesOnThreads) {
  ThreadedTaskSystem threads;
  for (const auto& [w, h, c] :
       std::vector<std::tuple<int, int, int>>{{1920, 1080, 1}, {960, 540, 2}, {333, 777, 3}}) {
    Image src = Noise(w, h, c, 1, 5);
    Image inline_dst(256, 192, c), threaded_dst(256, 192, c);
    ASSERT_TRUE(Resample(src.cview(), nullptr, inline_dst.view(), Unthreaded(), {}));
    ASSERT_TRUE(Resample(src.cview(), nullptr, threaded_dst.view(), Context(&threads), {}));
    EXPECT_EQ(inline_dst.samples, threaded_dst.samples);
  }
}

}  // namespace
}  // namespace vora
