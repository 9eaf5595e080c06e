// How the quality comparison of scripts/quality scores a saliency map against a photograph's mask,
// the same way as the network's own evaluation in model/: the F-measure (beta squared 0.3) of the
// map cut at 256 thresholds, averaged over the photographs before the best threshold is taken, and
// how often the centre of the first box lies on the object. Nothing here keeps state or fails.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace vora::quality {

// One channel of floats, rows of `width` without padding.
struct Plane {
  int width = 0, height = 0;
  std::vector<float> values;

  Plane() = default;
  Plane(int w, int h, float fill = 0.0f)
      : width(w), height(h), values(static_cast<size_t>(w) * h, fill) {}
  float& at(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
  float at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

// Whether a photograph is one of those held out from training: about one in nine, chosen by the
// CRC-32 of its name, so that the choice is stable and independent of the folder's other files.
bool IsHeldOut(std::string_view name);

// `from` stretched to `width` x `height` by the separable triangle filter of common imaging
// libraries: bilinear between pixel centres when enlarging, widened to average every source pixel
// when shrinking, edges clamped. Both sizes must be positive.
Plane Stretch(const Plane& from, int width, int height);

// The F-measure at each threshold k / 255 of the map (pixels at or above it selected) against a
// mask that is on the object where it exceeds 0.5. A threshold that selects nothing scores 0, and
// so does every threshold of a mask without object. The map and mask have the same size.
using FCurve = std::array<double, 256>;
FCurve FMeasureCurve(const Plane& saliency, const Plane& mask);

// Whether the point (`x`, `y`), in fractions of the mask's width and height, lies on the object.
// Points on the far edges count as the last column or row.
bool OnObject(const Plane& mask, double x, double y);

// The frame-centre prior: a Gaussian of deviation 0.2 of each side, peaking at the frame's centre.
Plane CentrePrior(int width, int height);

// The scores of one method over many photographs.
class Scores {
 public:
  void Add(const FCurve& curve, bool box_on_object);

  int photographs() const { return static_cast<int>(hits_.size()); }
  // The best threshold's F of the curves' mean; 0 without photographs.
  double MaxF() const;
  // The fraction of photographs whose first box's centre lay on the object; 0 without any.
  double HitRate() const;

 private:
  FCurve sum_{};
  std::vector<bool> hits_;
};

}  // namespace vora::quality
