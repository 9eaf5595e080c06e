/*
 * Resamples float planes with a triangle filter and scores saliency maps against object masks.
 * Stretch brings a map or mask to the photograph's size, one axis at a time, with weights from
 * TriangleTaps. FMeasureCurve then pairs the two planes pixel by pixel, so they must be the same
 * size, and gives one F value per threshold. Scores adds those curves up over the photographs and
 * reads its averages from the sums.
 */
#include "bench/quality_scoring.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vora::quality {
namespace {

// Below 1, this favours precision over recall: precision 1 with recall 0.5 scores 0.81, while the
// reverse scores 0.57.
constexpr double kBetaSquared = 0.3;

// For each output position along one axis: the first source position and the normalised weights
// of the triangle filter, widened by the shrink factor so that every source pixel contributes.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

// Shrinking 4 pixels to 2 gives scale 2. Output 0 has its centre at 1 and takes sources 0 to 2
// with raw weights 0.75, 0.75 and 0.25, which are then divided by 1.75.
std::vector<Taps> TriangleTaps(int from, int to) {
  const double scale = static_cast<double>(from) / to;
  // When enlarging, the width stays at 1, which makes the filter plain linear interpolation
  // between neighbouring pixels.
  const double widening = std::max(scale, 1.0);
  const double support = widening;
  std::vector<Taps> taps(to);
  for (int i = 0; i < to; ++i) {
    const double centre = (i + 0.5) * scale;
    // The source pixels whose centres lie within the support, cut to the source.
    const int first = std::max(static_cast<int>(std::floor(centre - support + 0.5)), 0);
    const int end = std::min(static_cast<int>(std::floor(centre + support + 0.5)), from);
    Taps& t = taps[i];
    t.first = first;
    double total = 0.0;
    for (int j = first; j < end; ++j) {
      const double distance = std::abs((j - centre + 0.5) / widening);
      t.weights.push_back(distance < 1.0 ? 1.0 - distance : 0.0);
      total += t.weights.back();
    }
    // The filter is cut off at the borders, so its raw weights vary in total. Dividing by the
    // total keeps a constant plane constant.
    if (total != 0.0) {
      for (double& w : t.weights) w /= total;
    }
  }
  return taps;
}

// The taps depend only on the column, so they are computed once and shared by all rows.
Plane StretchRows(const Plane& from, int width) {
  if (width == from.width) return from;
  const std::vector<Taps> taps = TriangleTaps(from.width, width);
  Plane to(width, from.height);
  for (int y = 0; y < from.height; ++y) {
    for (int x = 0; x < width; ++x) {
      double sum = 0.0;
      for (size_t k = 0; k < taps[x].weights.size(); ++k) {
        sum += from.at(taps[x].first + static_cast<int>(k), y) * taps[x].weights[k];
      }
      to.at(x, y) = static_cast<float>(sum);
    }
  }
  return to;
}

Plane StretchColumns(const Plane& from, int height) {
  if (height == from.height) return from;
  const std::vector<Taps> taps = TriangleTaps(from.height, height);
  Plane to(from.width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < from.width; ++x) {
      double sum = 0.0;
      for (size_t k = 0; k < taps[y].weights.size(); ++k) {
        sum += from.at(x, taps[y].first + static_cast<int>(k)) * taps[y].weights[k];
      }
      to.at(x, y) = static_cast<float>(sum);
    }
  }
  return to;
}

// The highest k in [0, 255] with k / 255 <= value (in double, as the thresholds are), or -1.
int HighestThresholdPassed(float value) {
  const double v = value;
  // Written as a negation so that NaN is turned away too, before the cast to int.
  if (!(v >= 0.0)) return -1;
  // Values above 1 are capped at 255. The product can round across a whole number, so the loops
  // below settle k against k / 255 itself.
  int k = static_cast<int>(std::min(std::floor(v * 255.0), 255.0));
  while (k < 255 && (k + 1) / 255.0 <= v) ++k;
  while (k >= 0 && k / 255.0 > v) --k;
  return k;
}

}  // namespace

bool IsHeldOut(std::string_view name) {
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
  // The choice depends on the name alone, so adding or removing photographs doesn't move the
  // others between the sets.
  return crc % 9 == 0;
}

// A pass whose size already matches returns its input unchanged, so a caller can run the two axes
// separately and round in between.
Plane Stretch(const Plane& from, int width, int height) {
  return StretchColumns(StretchRows(from, width), height);
}

// Each pixel is counted once, under the highest threshold it passes, instead of being compared
// with all 256. A value of 0.5 lands in bin 127 and so counts as selected at thresholds 127 down
// to 0.
FCurve FMeasureCurve(const Plane& saliency, const Plane& mask) {
  // Pixels whose highest passed threshold is k, all of them and those on the object.
  std::array<int64_t, 256> all{}, on_object{};
  int64_t object_pixels = 0;
  for (size_t i = 0; i < saliency.values.size(); ++i) {
    const bool object = mask.values[i] > 0.5f;
    object_pixels += object;
    const int k = HighestThresholdPassed(saliency.values[i]);
    // Such a pixel is never selected, but it was already counted in object_pixels, so missing it
    // still lowers recall.
    if (k < 0) continue;
    ++all[k];
    on_object[k] += object;
  }
  FCurve curve{};
  int64_t selected = 0, hits = 0;
  // Going downwards, the running sums hold every pixel that passes threshold k.
  for (int k = 255; k >= 0; --k) {
    selected += all[k];
    hits += on_object[k];
    const double precision = selected > 0 ? static_cast<double>(hits) / selected : 0.0;
    // The floor of 1 makes recall 0 for a mask with no object, instead of dividing by zero.
    const double recall = static_cast<double>(hits) / std::max<int64_t>(object_pixels, 1);
    const double denominator = kBetaSquared * precision + recall;
    curve[k] = denominator > 0.0 ? (1.0 + kBetaSquared) * precision * recall / denominator : 0.0;
  }
  return curve;
}

bool OnObject(const Plane& mask, double x, double y) {
  // The clamp keeps x = 1.0 inside: with width 4 it gives column 4, cut to 3.
  const int column = std::clamp(static_cast<int>(x * mask.width), 0, mask.width - 1);
  const int row = std::clamp(static_cast<int>(y * mask.height), 0, mask.height - 1);
  return mask.at(column, row) > 0.5f;
}

// The spread is 0.2 of each side, so the blob stretches with the frame. Values fall from about 1
// at the centre to about 0.002 in the corners.
Plane CentrePrior(int width, int height) {
  constexpr double kTwiceVariance = 2 * 0.2 * 0.2;
  Plane prior(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = (x + 0.5) / width - 0.5, dy = (y + 0.5) / height - 0.5;
      prior.at(x, y) = static_cast<float>(std::exp(-(dx * dx + dy * dy) / kTwiceVariance));
    }
  }
  return prior;
}

void Scores::Add(const FCurve& curve, bool box_on_object) {
  for (size_t k = 0; k < curve.size(); ++k) sum_[k] += curve[k];
  hits_.push_back(box_on_object);
}

// The maximum is taken after summing, so one threshold serves all photographs. Curves peaking at
// 0.8 on different thresholds average to less than 0.8.
double Scores::MaxF() const {
  if (hits_.empty()) return 0.0;
  return *std::max_element(sum_.begin(), sum_.end()) / static_cast<double>(hits_.size());
}

double Scores::HitRate() const {
  if (hits_.empty()) return 0.0;
  return static_cast<double>(std::count(hits_.begin(), hits_.end(), true)) /
         static_cast<double>(hits_.size());
}

}  // namespace vora::quality
