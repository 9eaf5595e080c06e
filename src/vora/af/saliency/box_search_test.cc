/*
 * Tests the box search against a slow, plain version of itself and against results worked out by
 * hand. RandomMap and RandomParameters give the same input to FindSalientBoxes and to BruteForce,
 * whose results must match bit for bit. The remaining cases pin the table's layout, the fitting of
 * parameters, ties, banned zones, degenerate and extreme input, and the rounding of rectangles.
 * The generators have fixed seeds, so a failure repeats; adding or reordering draws changes every
 * case after them.
 */
#include "vora/af/saliency/box_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "gmock/gmock.h"

namespace vora::af {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;

// A 4:3 map: frames of that shape, such as 640 x 480, leave the default parameters as they are,
// while 1920 x 1080 changes them.
constexpr int kMapWidth = 256;
constexpr int kMapHeight = 192;

// The buffer's own fill and for_each_value step pointers past the end, which the sanitizers refuse.
Halide::Runtime::Buffer<float> Map(int width, int height, float value = 0.0f) {
  Halide::Runtime::Buffer<float> map(width, height, 1);
  std::fill_n(map.data(), map.number_of_elements(), value);
  return map;
}

NormalizedRect Normalized(PixelRect rect, int width = kMapWidth, int height = kMapHeight) {
  return ToNormalizedRect(rect, width, height);
}

BboxParameters FittedDefaults(int image_width, int image_height) {
  BboxParameters parameters;
  FitBboxParameters(parameters, kMapWidth, kMapHeight, image_width, image_height);
  return parameters;
}

std::string Describe(const BboxParameters& p) {
  return absl::StrCat("stride ", p.stride, " aspect ratios {", absl::StrJoin(p.aspect_ratios, ", "),
                      "} scales {", absl::StrJoin(p.scales, ", "), "} expansion ",
                      p.banned_zone_expansion);
}

// The search written out plainly: every table coordinate, the remainder test, and the sum of each
// candidate counted pixel by pixel. On maps of sixteenths the sums are exact in single precision,
// so this must agree with the table to the last bit.
class BruteForce {
 public:
  BruteForce(const Halide::Runtime::Buffer<float>& map, const BboxParameters& parameters)
      : map_(map),
        parameters_(parameters),
        width_(map.dim(0).extent()),
        height_(map.dim(1).extent()) {}

  SalientBoxes Search() const {
    SalientBoxes boxes;
    const PixelRect first = Best(std::nullopt, &boxes.first.score);
    boxes.first.box = Normalized(first, width_, height_);
    const NormalizedRect& f = boxes.first.box;
    // The zone repeats the search's float operations step by step. An edge that rounded to a
    // different pixel could admit another second box and break the exact comparison.
    const float e = parameters_.banned_zone_expansion;
    const float dx = ((f.x1 - f.x0) * e) * 0.5f;
    const float dy = (e * (f.y1 - f.y0)) * 0.5f;
    const PixelRect zone = {Round((f.x0 - dx) * width_), Round((f.x1 + dx) * width_),
                            Round((f.y0 - dy) * height_), Round((f.y1 + dy) * height_)};
    boxes.second.box = Normalized(Best(zone, &boxes.second.score), width_, height_);
    return boxes;
  }

  float Mean(const PixelRect& r) const {
    // Exact in any order of addition: even a full 256 x 192 map of ones sums to 786432 sixteenths,
    // far below the 2^24 up to which a float holds every integer. The rectangle must be ordered
    // and not empty, or the division below has no meaning.
    float sum = 0.0f;
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) sum += map_(x, y, 0);
    }
    return sum / static_cast<float>((r.x1 - r.x0) * (r.y1 - r.y0));
  }

 private:
  // For moderate values only, since lround gives no specified result for NaN or for values out of
  // range.
  static int Round(float v) { return static_cast<int>(std::lround(v)); }

  PixelRect Best(std::optional<PixelRect> zone, float* score) const {
    PixelRect best = {0, width_, 0, height_};
    *score = 0.0f;
    for (int y = 0; y <= height_; ++y) {
      for (int x = 0; x <= width_; ++x) {
        // Centres run from -1 to one short of the size. At stride 1 the centre -1 passes the
        // remainder test, but its boxes start left of or above the map and are dropped, so the
        // effective centres are those of the search. A stride of 0 would divide by zero here.
        const int cx = x - 1;
        const int cy = y - 1;
        if (cx % parameters_.stride != 0 || cy % parameters_.stride != 0) continue;
        for (float s : parameters_.scales) {
          for (float a : parameters_.aspect_ratios) {
            const int w = Round(std::sqrt(s * a));
            const int h = Round(static_cast<float>(w) / a);
            const PixelRect c = {cx - w / 2, cx - w / 2 + w, cy - h / 2, cy - h / 2 + h};
            if (c.x0 < 0 || c.y0 < 0 || c.x1 >= width_ || c.y1 >= height_ || w <= 0 || h < 1)
              continue;
            // Two strict comparisons find a shared pixel in x and in y, so boxes that merely touch
            // pass, and so does any box when the zone is empty.
            if (zone && std::max(c.x0, zone->x0) < std::min(c.x1, zone->x1) &&
                std::max(c.y0, zone->y0) < std::min(c.y1, zone->y1)) {
              continue;
            }
            const float mean = Mean(c);
            // The comma puts both assignments under the condition. Strictly greater keeps the
            // first of equal candidates, which makes the loop order part of the result.
            if (mean > *score) *score = mean, best = c;
          }
        }
      }
    }
    return best;
  }

  const Halide::Runtime::Buffer<float>& map_;
  const BboxParameters& parameters_;
  int width_;
  int height_;
};

// Sixteenths in [0, 1]: noise, optionally over a few bright blobs.
Halide::Runtime::Buffer<float> RandomMap(std::mt19937& random, int width, int height, int blobs) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::pair<float, float>> centres;
  centres.reserve(blobs);
  for (int i = 0; i < blobs; ++i) centres.emplace_back(unit(random) * width, unit(random) * height);
  Halide::Runtime::Buffer<float> map = Map(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Noise stays below 0.3, so the blobs stand out. Each adds up to 1 at its centre and falls
      // to 1/e at a distance of 20 pixels.
      float value = 0.3f * unit(random);
      for (auto [bx, by] : centres)
        value += std::exp(-((x - bx) * (x - bx) + (y - by) * (y - by)) / 400.0f);
      // Capped at 1, then rounded to sixteenths: 0.3 becomes 4.8, then 5, then 0.3125. Without the
      // rounding, the table and the plain sums would round differently and exact comparisons would
      // fail.
      map(x, y, 0) = std::round(std::min(value, 1.0f) * 16.0f) / 16.0f;
    }
  }
  return map;
}

BboxParameters RandomParameters(std::mt19937& random, int width, int height,
                                bool allow_stride_one) {
  // Both ends are included. Stride 1 is kept for small maps, since on 256 x 192 it means 49152
  // centres whose boxes are each summed pixel by pixel.
  std::uniform_int_distribution<int> stride(allow_stride_one ? 1 : 2, 6);
  std::uniform_int_distribution<int> count(1, 3);
  std::uniform_real_distribution<float> aspect(0.3f, 3.0f);
  std::uniform_real_distribution<float> area(0.005f, 0.1f);
  std::uniform_real_distribution<float> expansion(0.0f, 2.0f);
  BboxParameters p;
  p.stride = stride(random);
  p.aspect_ratios.resize(count(random));
  for (float& a : p.aspect_ratios) a = aspect(random);
  p.scales.resize(count(random));
  // Areas scale with the map, from 0.5 % to 10 % of it. On 17 x 61 that is about 5 to 104 pixels,
  // enough for a width and height of at least 1 at every ratio drawn.
  for (float& s : p.scales) s = area(random) * static_cast<float>(width * height);
  p.banned_zone_expansion = expansion(random);
  return p;
}

// Compares without tolerance, because a slightly different score could hide a different choice
// among near-equal candidates.
void ExpectSameBox(const ScoredBox& actual, const ScoredBox& expected) {
  EXPECT_EQ(actual.box, expected.box);
  EXPECT_EQ(actual.score, expected.score);
}

TEST(BoxSearchTest, EqualsBruteForceOnRandomMaps) {
  struct Size {
    int width;
    int height;
    int cases;
  };
  std::mt19937 random(7);
  for (const Size size : {Size{kMapWidth, kMapHeight, 8}, Size{48, 36, 16}, Size{17, 61, 16}}) {
    for (int i = 0; i < size.cases; ++i) {
      const Halide::Runtime::Buffer<float> map = RandomMap(random, size.width, size.height, i % 4);
      // Drawn even when the next lines replace it, so that the later cases see the same random
      // sequence either way.
      BboxParameters parameters =
          RandomParameters(random, size.width, size.height, size.width < 100);
      // Cases 0 and 1 use the defaults for a 4:3 and a 16:9 frame. On the two smaller maps none of
      // those candidates fits, for example 40 x 40 on 48 x 36, so there both cases check the fall
      // back to the whole map.
      if (i == 0) parameters = FittedDefaults(kMapWidth * 5, kMapHeight * 5);
      if (i == 1) parameters = FittedDefaults(1920, 1080);
      SCOPED_TRACE(
          absl::StrCat(size.width, "x", size.height, " case ", i, ": ", Describe(parameters)));

      const SalientBoxes expected = BruteForce(map, parameters).Search();
      const SalientBoxes actual = FindSalientBoxes(ComputeSummedAreaTable(map), parameters);
      ExpectSameBox(actual.first, expected.first);
      ExpectSameBox(actual.second, expected.second);
    }
  }
}

TEST(BoxSearchTest, RegionMeansEqualBruteForce) {
  std::mt19937 random(11);
  const Halide::Runtime::Buffer<float> map = RandomMap(random, kMapWidth, kMapHeight, 2);
  const Halide::Runtime::Buffer<float> table = ComputeSummedAreaTable(map);
  const BruteForce brute_force(map, BboxParameters());
  // Coordinates are edges, not pixels, so the map's full width and height are valid values.
  std::uniform_int_distribution<int> x(0, kMapWidth);
  std::uniform_int_distribution<int> y(0, kMapHeight);
  for (int i = 0; i < 50; ++i) {
    PixelRect r = {x(random), x(random), y(random), y(random)};
    // Ordered for the sake of BruteForce, whose loops would not run over a reversed rectangle.
    // Empty ones are skipped below, as it would divide by 0.
    if (r.x0 > r.x1) std::swap(r.x0, r.x1);
    if (r.y0 > r.y1) std::swap(r.y0, r.y1);
    if (RectArea(r) < 1) continue;
    EXPECT_EQ(ComputeBoxMean(table, Normalized(r)), brute_force.Mean(r));
  }
}

TEST(BoxSearchTest, SummedAreaTableHasItsLayoutAndSums) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // A two-dimensional map with padded rows: the table still has three dimensions.
  Halide::Runtime::Buffer<float> storage(40, 30);
  // The crop keeps the stride of 40 between rows while the width is 37, so code that took the
  // width for the stride would read the wrong samples.
  Halide::Runtime::Buffer<float> map = storage.cropped(0, 0, 37);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 37; ++x) map(x, y) = unit(random);
  }
  const Halide::Runtime::Buffer<float> table = ComputeSummedAreaTable(map);

  ASSERT_EQ(table.dimensions(), 3);
  EXPECT_THAT(
      (std::vector<int>{table.dim(0).extent(), table.dim(1).extent(), table.dim(2).extent()}),
      ElementsAre(38, 31, 1));
  // The table is dense whatever the map's padding: 37 + 1 = 38 elements per row, and 38 * 31 =
  // 1178 per plane.
  EXPECT_THAT(
      (std::vector<int>{table.dim(0).stride(), table.dim(1).stride(), table.dim(2).stride()}),
      ElementsAre(1, 38, 38 * 31));
  for (int y = 0; y <= 30; ++y) {
    for (int x = 0; x <= 37; ++x) {
      double sum = 0.0;
      for (int v = 0; v < y; ++v) {
        for (int u = 0; u < x; ++u) sum += map(u, v);
      }
      // These samples are not sixteenths, so the float table drifts from the double sum, and the
      // tolerance grows with the sum. The border is exact all the same, as it is filled with 0 and
      // never written again.
      ASSERT_NEAR(table(x, y, 0), sum, 1e-5 * (sum + 1.0)) << x << ", " << y;
      if (x == 0 || y == 0) {
        ASSERT_EQ(table(x, y, 0), 0.0f);
      }
    }
  }
}

TEST(BoxSearchTest, FitsParametersToTheFrame) {
  // 256 / 640 and 192 / 480 are both 0.4, so the factor is 1 and the defaults come back unchanged.
  const BboxParameters four_by_three = FittedDefaults(640, 480);
  EXPECT_THAT(four_by_three.aspect_ratios, ElementsAre(1.0f, 0.5f, 2.0f));
  EXPECT_THAT(four_by_three.scales, ElementsAre(1600.0f));

  const BboxParameters wide = FittedDefaults(1920, 1080);
  // The factor is (256 / 1920) / (192 / 1080) = 0.75: ratios are multiplied by it and areas
  // divided, 1600 / 0.75 = 2133.3. Stride and expansion are left alone.
  EXPECT_THAT(wide.aspect_ratios, ElementsAre(0.75f, 0.375f, 1.5f));
  EXPECT_THAT(wide.scales, ElementsAre(FloatEq(2133.3335f)));
  EXPECT_EQ(wide.stride, 3);
  EXPECT_EQ(wide.banned_zone_expansion, 1.0f);
}

TEST(BoxSearchTest, RequestParametersReplaceTheDefaultsWhole) {
  saliency_api::SaliencyInput::SaliencyMapRoiComputationParameters proto;
  proto.add_scales(900.0f);
  proto.add_scales(400.0f);
  const BboxParameters parameters = BboxParametersFromProto(proto);
  // A request with scales alone therefore searches nothing: stride 0 and an empty list of ratios
  // each rule out every candidate.
  EXPECT_EQ(parameters.stride, 0);
  EXPECT_TRUE(parameters.aspect_ratios.empty());
  EXPECT_THAT(parameters.scales, ElementsAre(900.0f, 400.0f));
  EXPECT_EQ(parameters.banned_zone_expansion, 0.0f);

  proto.set_stride(-4);
  proto.add_aspect_ratios(2.0f);
  proto.set_banned_zone_expansion(0.5f);
  const BboxParameters full = BboxParametersFromProto(proto);
  EXPECT_EQ(full.stride, -4);
  EXPECT_THAT(full.aspect_ratios, ElementsAre(2.0f));
  EXPECT_EQ(full.banned_zone_expansion, 0.5f);
}

TEST(BoxSearchTest, OnePixelGivesTheSmallestBoxThatHoldsIt) {
  Halide::Runtime::Buffer<float> map = Map(kMapWidth, kMapHeight);
  map(128, 96, 0) = 1.0f;
  const Halide::Runtime::Buffer<float> table = ComputeSummedAreaTable(map);

  const SalientBoxes boxes = FindSalientBoxes(table, FittedDefaults(640, 480));
  // The candidates are 40 x 40, 28 x 56 and 57 x 29, and the one of least area, 1568, has the
  // highest mean. Its first centre on the grid of 3 that still covers the pixel is (117, 69): 117
  // + 14 = 131 lies beyond 128, where 114 + 14 = 128 would just miss it.
  EXPECT_EQ(boxes.first.box,
            (NormalizedRect{103.0f / 256, 131.0f / 256, 41.0f / 192, 97.0f / 192}));
  EXPECT_EQ(boxes.first.score, 1.0f / 1568);
  // A second box clear of the zone cannot contain the only bright pixel, so its mean is 0 and the
  // whole map is returned.
  EXPECT_EQ(boxes.second.box, (NormalizedRect{0, 1, 0, 1}));
  EXPECT_EQ(boxes.second.score, 0.0f);

  // At 1920 x 1080 the candidates are 40 x 53, 28 x 75 and 57 x 38.
  const ScoredBox wide = FindBestBox(table, FittedDefaults(1920, 1080));
  // 28 x 75 = 2100 is the least area here, against 2120 and 2166. Centre row 60 is the first whose
  // box, rows 23 to 97, reaches the pixel's row 96.
  EXPECT_EQ(ToPixelRect(wide.box, kMapWidth, kMapHeight), (PixelRect{103, 131, 23, 98}));
  EXPECT_EQ(wide.score, 1.0f / 2100);
}

TEST(BoxSearchTest, KeepsTheFirstOfEqualCandidates) {
  // Every candidate of a uniform map scores 1. The first that fits in scan order is the 57 x 29 box
  // centred at (30, 15): no centre row above 15 fits any candidate.
  const Halide::Runtime::Buffer<float> table =
      ComputeSummedAreaTable(Map(kMapWidth, kMapHeight, 1.0f));
  const SalientBoxes boxes = FindSalientBoxes(table, FittedDefaults(640, 480));
  // 29 / 2 = 14 rows are needed above the centre and 57 / 2 = 28 columns left of it, and the next
  // multiples of 3 are 15 and 30. The box thus starts at (30 - 28, 15 - 14) = (2, 1).
  EXPECT_EQ(ToPixelRect(boxes.first.box, kMapWidth, kMapHeight), (PixelRect{2, 59, 1, 30}));
  EXPECT_EQ(boxes.first.score, 1.0f);
  // The zone banned for the second box is about [-27, 88) x [-14, 45), so on the same row of
  // centres the first box clear of it starts at x = 89.
  EXPECT_EQ(ToPixelRect(boxes.second.box, kMapWidth, kMapHeight), (PixelRect{89, 146, 1, 30}));
  EXPECT_EQ(boxes.second.score, 1.0f);
}

TEST(BoxSearchTest, SecondBoxMayTouchAZoneThatIsNotExpanded) {
  Halide::Runtime::Buffer<float> map = Map(kMapWidth, kMapHeight);
  // A bright block of 80 x 40 pixels, just large enough for two 40 x 40 boxes side by side.
  for (int y = 60; y < 100; ++y) {
    for (int x = 60; x < 140; ++x) map(x, y, 0) = 1.0f;
  }
  BboxParameters parameters;
  parameters.aspect_ratios = {1.0f};
  parameters.scales = {1600.0f};
  // Full coverage needs centres at x = 80 and 120 and y = 80, and the default stride of 3 would
  // step over 80.
  parameters.stride = 1;
  parameters.banned_zone_expansion = 0.0f;
  const SalientBoxes boxes = FindSalientBoxes(ComputeSummedAreaTable(map), parameters);
  const PixelRect first = ToPixelRect(boxes.first.box, kMapWidth, kMapHeight);
  const PixelRect second = ToPixelRect(boxes.second.box, kMapWidth, kMapHeight);
  EXPECT_EQ(first, (PixelRect{60, 100, 60, 100}));
  // The banned zone is exactly the first box and ends at 100, so a box that starts at 100 shares
  // no pixel with it.
  EXPECT_EQ(second, (PixelRect{100, 140, 60, 100}));
  EXPECT_EQ(boxes.second.score, 1.0f);
}

TEST(BoxSearchTest, DegenerateSearchesGiveTheWholeMap) {
  // The true mean is 0.5, so a score of 0 shows that the whole map came from the fallback and was
  // not scored.
  Halide::Runtime::Buffer<float> bright = Map(kMapWidth, kMapHeight, 0.5f);
  const Halide::Runtime::Buffer<float> bright_table = ComputeSummedAreaTable(bright);
  const Halide::Runtime::Buffer<float> zero_table =
      ComputeSummedAreaTable(Map(kMapWidth, kMapHeight));
  struct Case {
    const char* what;
    const Halide::Runtime::Buffer<float>* table;
    BboxParameters parameters;
  };
  BboxParameters no_aspect_ratios, no_scales, zero_stride, min_stride, huge_stride, nan_scale;
  no_aspect_ratios.aspect_ratios.clear();
  no_scales.scales.clear();
  zero_stride.stride = 0;
  // The magnitude of the lowest int32 is 2^31, which does not fit the type. With either extreme
  // stride, centre 0 is the only one, and its boxes begin at negative coordinates.
  min_stride.stride = std::numeric_limits<int32_t>::min();
  huge_stride.stride = std::numeric_limits<int32_t>::max();
  // The square root of NaN or of a negative area is NaN, which rounds to a width of 0, just as an
  // area of 0 does.
  nan_scale.scales = {std::numeric_limits<float>::quiet_NaN(), -1600.0f, 0.0f};
  const Case kCases[] = {
      {"zero map", &zero_table, BboxParameters()},
      {"no aspect ratios", &bright_table, no_aspect_ratios},
      {"no scales", &bright_table, no_scales},
      {"stride 0", &bright_table, zero_stride},
      {"stride of the lowest int32: only centre 0", &bright_table, min_stride},
      {"stride of the highest int32: only centre 0", &bright_table, huge_stride},
      {"areas that give no width", &bright_table, nan_scale},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const SalientBoxes boxes = FindSalientBoxes(*c.table, c.parameters);
    for (const ScoredBox& box : {boxes.first, boxes.second}) {
      EXPECT_EQ(box.box, (NormalizedRect{0, 1, 0, 1}));
      EXPECT_EQ(box.score, 0.0f);
    }
  }
}

TEST(BoxSearchTest, NegativeStrideActsAsItsMagnitude) {
  std::mt19937 random(5);
  const Halide::Runtime::Buffer<float> table =
      ComputeSummedAreaTable(RandomMap(random, kMapWidth, kMapHeight, 2));
  BboxParameters positive = FittedDefaults(640, 480), negative = positive;
  // Only the magnitude counts, and the scan still runs upwards from 0, so ties also fall the same
  // way.
  negative.stride = -3;
  const SalientBoxes a = FindSalientBoxes(table, positive);
  const SalientBoxes b = FindSalientBoxes(table, negative);
  ExpectSameBox(a.first, b.first);
  ExpectSameBox(a.second, b.second);
}

TEST(BoxSearchTest, ScoresRegionsOfInterest) {
  Halide::Runtime::Buffer<float> map = Map(kMapWidth, kMapHeight);
  for (int y = 0; y < kMapHeight; ++y) {
    for (int x = 0; x < 128; ++x) map(x, y, 0) = 1.0f;
  }
  const Halide::Runtime::Buffer<float> table = ComputeSummedAreaTable(map);
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    NormalizedRect region;
    float mean;
  };
  // A score of -1 means no usable region, while 0 is the real mean of a dark one. Under a pixel,
  // 0.1 * 256 = 25.6 and 0.101 * 256 = 25.9 both round to 26, which leaves no width. Right of the
  // map, clamping leaves columns 128 to 255, all dark.
  const Case kCases[] = {
      {"left half", {0.0f, 0.5f, 0.0f, 1.0f}, 1.0f},
      {"whole map", {0.0f, 1.0f, 0.0f, 1.0f}, 0.5f},
      {"straddling", {0.25f, 0.75f, 0.25f, 0.75f}, 0.5f},
      {"both sides reversed", {0.75f, 0.25f, 0.75f, 0.25f}, 0.5f},
      {"one side reversed", {0.75f, 0.25f, 0.25f, 0.75f}, -1.0f},
      {"zero width", {0.3f, 0.3f, 0.0f, 1.0f}, -1.0f},
      {"under a pixel", {0.1f, 0.101f, 0.1f, 0.101f}, -1.0f},
      {"clamped to the map", {-1.0f, 0.5f, -3.0f, 9.0f}, 1.0f},
      {"clamped, right of the map", {0.5f, 5.0f, 0.0f, 1.0f}, 0.0f},
      {"wholly outside", {2.0f, 3.0f, 0.0f, 1.0f}, -1.0f},
      {"infinite", {-kInf, kInf, -kInf, kInf}, 0.5f},
      {"beyond int32", {-1e30f, 1e30f, 0.0f, 1.0f}, 0.5f},
      {"NaN", {0.0f, kNaN, 0.0f, 1.0f}, -1.0f},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ComputeBoxMean(table, c.region), c.mean);
  }
}

TEST(BoxSearchTest, HostileParametersStayInsideTheTable) {
  // Under the sanitizers, with float-cast-overflow on, none of these may read outside the table or
  // convert a float out of range; each still yields a box inside the map.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kTiny = std::numeric_limits<float>::denorm_min();
  constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
  std::mt19937 random(13);
  const Halide::Runtime::Buffer<float> table =
      ComputeSummedAreaTable(RandomMap(random, kMapWidth, kMapHeight, 2));

  const std::vector<float> kFloats = {kNaN,   kInf, -kInf, kMax,  -kMax, kTiny,
                                      -kTiny, 0.0f, -0.0f, 1e20f, 1.0f};
  // Sizes of 0 or below make the fitted factor infinite, NaN, 0 or negative. The results are not
  // compared here; the search only has to run through them.
  const std::vector<int32_t> kSizes = {kIntMin, -1, 0, 1, 256, kIntMax};
  for (const int32_t image_width : kSizes) {
    for (const int32_t image_height : kSizes) {
      BboxParameters parameters;
      FitBboxParameters(parameters, kMapWidth, kMapHeight, image_width, image_height);
      FindSalientBoxes(table, parameters);
    }
  }
  for (const int32_t stride : {kIntMin, -1, 0, 1, kIntMax}) {
    for (const float value : kFloats) {
      BboxParameters parameters;
      parameters.stride = stride;
      // Each value is paired with an ordinary one on both lists, so it is tried against a usable
      // ratio, a usable area and itself.
      parameters.aspect_ratios = {value, 1.0f};
      parameters.scales = {1600.0f, value};
      parameters.banned_zone_expansion = value;
      SCOPED_TRACE(Describe(parameters));
      const SalientBoxes boxes = FindSalientBoxes(table, parameters);
      for (const ScoredBox& box : {boxes.first, boxes.second}) {
        const PixelRect r = ToPixelRect(box.box, kMapWidth, kMapHeight);
        EXPECT_TRUE(r.x0 >= 0 && r.x1 <= kMapWidth && r.y0 >= 0 && r.y1 <= kMapHeight &&
                    RectArea(r) > 0);
        // The map's values lie in [0, 1], so no mean can leave that range. A NaN would fail both
        // comparisons.
        EXPECT_TRUE(box.score >= 0.0f && box.score <= 1.0f) << box.score;
      }
    }
  }
}

TEST(BoxSearchTest, ConvertsBetweenRectanglesAndBoundingBoxes) {
  // All these fractions are exact in binary, so the width 0.375 - 0.25 = 0.125 and the way back
  // can be compared for equality.
  const saliency_api::BoundingBox box = RectToBoundingBox({0.25f, 0.375f, 0.5f, 1.0f});
  EXPECT_EQ(box.x(), 0.25f);
  EXPECT_EQ(box.y(), 0.5f);
  EXPECT_EQ(box.width(), 0.125f);
  EXPECT_EQ(box.height(), 0.5f);
  EXPECT_EQ(box.source(), saliency_api::BoundingBox::SEARCH);
  EXPECT_EQ(BoundingBoxToRect(box), (NormalizedRect{0.25f, 0.375f, 0.5f, 1.0f}));
}

TEST(RectTest, RoundsAndSaturates) {
  constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
  // Halves round away from zero. 2147483520 is the largest float below 2^31 and converts exactly;
  // 2^31 itself is one too many and saturates. NaN becomes 0.
  const std::pair<float, int32_t> kCases[] = {
      {0.5f, 1},
      {-0.5f, -1},
      {1.49f, 1},
      {2.5f, 3},
      {-2.5f, -3},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {2147483520.0f, 2147483520},
      {2147483648.0f, kIntMax},
      {-2147483648.0f, kIntMin},
      {-1e30f, kIntMin},
      {std::numeric_limits<float>::infinity(), kIntMax},
  };
  for (const auto& [value, expected] : kCases) EXPECT_EQ(RoundToInt32(value), expected) << value;

  EXPECT_EQ(ToPixelRect({0.5f, 1.0f, 0.25f, 0.5f}, kMapWidth, kMapHeight),
            (PixelRect{128, 256, 48, 96}));
  // The sign tells how many sides are reversed: one gives -10 * 5 = -50, two give 50. In the last
  // case each side is 2^31 long, so both the differences and the product need 64 bits.
  EXPECT_EQ(RectArea({10, 0, 0, 5}), -50);
  EXPECT_EQ(RectArea({10, 0, 5, 0}), 50);
  EXPECT_EQ(RectArea({kIntMin, 0, kIntMin, 0}), int64_t{1} << 62);
  // The amounts are added on each side and nothing is clamped: y runs from 0.25 - 0.5 = -0.25 to
  // 0.5 + 0.5 = 1.
  EXPECT_EQ(ExpandRect({0.25f, 0.5f, 0.25f, 0.5f}, 0.25f, 0.5f),
            (NormalizedRect{0.0f, 0.75f, -0.25f, 1.0f}));
}

}  // namespace
}  // namespace vora::af
