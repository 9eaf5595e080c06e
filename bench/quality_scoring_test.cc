#include "bench/quality_scoring.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"

namespace vora::quality {
namespace {

using ::testing::DoubleNear;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::FloatNear;

Plane Row(const std::vector<float>& values) {
  Plane plane(static_cast<int>(values.size()), 1);
  plane.values = values;
  return plane;
}

Plane Column(const std::vector<float>& values) {
  Plane plane(1, static_cast<int>(values.size()));
  plane.values = values;
  return plane;
}

TEST(QualityScoringTest, HoldsOutNamesByTheirCrc) {
  // CRC-32 of "a" is 0xe8b7be43, a multiple of 9; of "b" 0x71beeff9, 2 past one.
  EXPECT_TRUE(IsHeldOut("a"));
  EXPECT_FALSE(IsHeldOut("b"));
  EXPECT_TRUE(IsHeldOut("photo-0007"));
  EXPECT_TRUE(IsHeldOut("photo-0012"));
  EXPECT_FALSE(IsHeldOut("photo-0008"));
}

// Three of six pixels on the object; the map ranks one ground pixel above one object pixel.
TEST(QualityScoringTest, FMeasureFollowsEachThreshold) {
  const Plane map = Row({1.0f, 0.7f, 0.5f, 0.2f, 0.0f, 0.0f});
  const Plane mask = Row({1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f});
  const FCurve curve = FMeasureCurve(map, mask);
  struct Case {
    int threshold;  // k of k / 255.
    double f;       // 1.3 P R / (0.3 P + R) of the pixels at or above it.
  };
  const Case cases[] = {
      {0, 13.0 / 23},    // All six: P 1/2, R 1.
      {1, 39.0 / 49},    // Not the zeros: P 3/4, R 1.
      {51, 39.0 / 49},   // 0.2 is still at or above 51/255.
      {52, 2.0 / 3},     // 1, 0.7 and 0.5: P 2/3, R 2/3.
      {127, 2.0 / 3},    //
      {128, 26.0 / 29},  // 1 and 0.7: P 1, R 2/3.
      {178, 26.0 / 29},  //
      {179, 13.0 / 19},  // 1 alone: P 1, R 1/3.
      {255, 13.0 / 19},  // A value of 1 is at the top threshold.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    EXPECT_THAT(curve[c.threshold], DoubleNear(c.f, 1e-12));
  }
}

TEST(QualityScoringTest, FMeasureIsZeroWhereNothingIsFound) {
  // No object: recall is 0 everywhere. A map of zeros finds something only at threshold 0.
  EXPECT_THAT(FMeasureCurve(Row({1.0f, 0.5f}), Row({0.0f, 0.0f})), Each(0.0));
  const FCurve dark = FMeasureCurve(Row({0.0f, 0.0f, 0.0f, 0.0f}), Row({1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_THAT(dark[0], DoubleNear(1.3 * 0.25 / (0.3 * 0.25 + 1), 1e-12));
  EXPECT_EQ(dark[1], 0.0);
  EXPECT_EQ(dark[255], 0.0);
}

TEST(QualityScoringTest, AveragesTheCurvesBeforeTakingTheBestThreshold) {
  FCurve early{}, late{};
  early[0] = 1.0;
  late[0] = 0.4;
  late[255] = 0.5;
  Scores scores;
  scores.Add(early, true);
  scores.Add(late, false);
  EXPECT_EQ(scores.photographs(), 2);
  EXPECT_DOUBLE_EQ(scores.MaxF(), 0.7);  // Not the mean of each photograph's best, 0.75.
  EXPECT_DOUBLE_EQ(scores.HitRate(), 0.5);
  EXPECT_EQ(Scores().MaxF(), 0.0);
  EXPECT_EQ(Scores().HitRate(), 0.0);
}

TEST(QualityScoringTest, FindsTheMaskPixelUnderAPoint) {
  Plane mask(4, 2);
  mask.at(3, 1) = 1.0f;
  struct Case {
    double x, y;
    bool on;
  };
  const Case cases[] = {{0.75, 0.5, true},   {0.99, 0.99, true},  {1.0, 1.0, true},
                        {0.74, 0.99, false}, {0.75, 0.49, false}, {0.0, 0.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(OnObject(mask, c.x, c.y), c.on);
  }
}

TEST(QualityScoringTest, StretchesBetweenCentresAndAveragesWhenShrinking) {
  // Enlarging: between pixel centres, edges held.
  EXPECT_THAT(Stretch(Row({0.0f, 8.0f}), 4, 1).values, ElementsAre(0.0f, 2.0f, 6.0f, 8.0f));
  EXPECT_THAT(Stretch(Column({0.0f, 8.0f}), 1, 4).values, ElementsAre(0.0f, 2.0f, 6.0f, 8.0f));
  // Halving: the triangle twice as wide, weights 3/4, 3/4, 1/4 of what lies under it.
  EXPECT_THAT(Stretch(Row({0.0f, 7.0f, 14.0f, 28.0f}), 2, 1).values,
              ElementsAre(FloatNear(5.0f, 1e-5f), FloatNear(19.0f, 1e-5f)));
  EXPECT_THAT(Stretch(Column({0.0f, 7.0f, 14.0f, 28.0f}), 1, 2).values,
              ElementsAre(FloatNear(5.0f, 1e-5f), FloatNear(19.0f, 1e-5f)));
  EXPECT_THAT(Stretch(Plane(7, 5, 0.3f), 13, 3).values, Each(FloatNear(0.3f, 1e-6f)));
}

TEST(QualityScoringTest, CentrePriorPeaksInTheMiddle) {
  const Plane prior = CentrePrior(256, 192);
  EXPECT_THAT(prior.at(0, 0), FloatNear(0.00204335f, 1e-7f));
  EXPECT_EQ(prior.at(0, 0), prior.at(255, 191));
  EXPECT_EQ(prior.at(127, 95), prior.at(128, 96));
  EXPECT_GT(prior.at(128, 96), 0.9998f);
}

}  // namespace
}  // namespace vora::quality
