/*
 * Turns a saliency map into a summed-area table and searches that table for the box of the highest
 * mean. FindSalientBoxes runs FindBestBox twice, the second time with a zone around the first
 * winner excluded, and ComputeBoxMean scores a given region on the same table. Table checks no
 * bounds, so its callers bring each rectangle inside the map before they ask for a mean. Boxes are
 * compared in whole pixels and returned as fractions of the map.
 */
#include "vora/af/saliency/box_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vora::af {
namespace {

// A dimension that a buffer lacks counts as one element, at stride 0.
int32_t Extent(const Halide::Runtime::Buffer<float>& buffer, int d) {
  return d < buffer.dimensions() ? buffer.dim(d).extent() : 1;
}

int64_t Stride(const Halide::Runtime::Buffer<float>& buffer, int d) {
  return d < buffer.dimensions() ? buffer.dim(d).stride() : 0;
}

// Reads a summed-area table. Its size is that of the map it sums.
class Table {
 public:
  // Keeps only the data pointer, so the buffer must outlive this object.
  explicit Table(const Halide::Runtime::Buffer<float>& table)
      : data_(table.data()),
        x_stride_(Stride(table, 0)),
        y_stride_(Stride(table, 1)),
        width_(Extent(table, 0) - 1),
        height_(Extent(table, 1) - 1) {}

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  // For a rectangle whose corners lie inside the table.
  float Mean(const PixelRect& rect) const {
    // The area is signed. One reversed side makes it negative and gives -1, as does an empty
    // rectangle. Two reversed sides make it positive and merely swap corner reads of equal sign,
    // so the mean stands.
    const int64_t area = RectArea(rect);
    if (area < 1) return -1.0f;
    const float sum =
        At(rect.x1, rect.y1) + At(rect.x0, rect.y0) - At(rect.x1, rect.y0) - At(rect.x0, rect.y1);
    return sum / static_cast<float>(area);
  }

 private:
  float At(int64_t x, int64_t y) const { return data_[x * x_stride_ + y * y_stride_]; }

  const float* data_;
  int64_t x_stride_;
  int64_t y_stride_;
  int32_t width_;
  int32_t height_;
};

struct CandidateSize {
  int64_t width;
  int64_t height;
};

// In the order in which candidates of one centre are tried: scales, then aspect ratios. Sizes that
// cannot give a box are left out.
std::vector<CandidateSize> CandidateSizes(const BboxParameters& parameters) {
  std::vector<CandidateSize> sizes;
  for (const float scale : parameters.scales) {
    for (const float aspect_ratio : parameters.aspect_ratios) {
      // The height follows from the rounded width, not from the area: 1600 at ratio 0.5 gives
      // sqrt(800) = 28.3, so 28, and then 28 / 0.5 = 56, where sqrt(3200) would round to 57. A NaN
      // rounds to 0 and is dropped below.
      const int32_t width = RoundToInt32(std::sqrt(scale * aspect_ratio));
      const int32_t height = RoundToInt32(static_cast<float>(width) / aspect_ratio);
      if (width > 0 && height >= 1) sizes.push_back({width, height});
    }
  }
  return sizes;
}

// Empty when the two only touch or do not meet.
PixelRect Intersection(const PixelRect& a, const PixelRect& b) {
  const PixelRect overlap = {std::max(a.x0, b.x0), std::min(a.x1, b.x1), std::max(a.y0, b.y0),
                             std::min(a.y1, b.y1)};
  // Without this, boxes apart in both x and y would have two negative sides, whose product passes
  // for a positive overlap.
  if (overlap.x1 < overlap.x0 || overlap.y1 < overlap.y0) return {};
  return overlap;
}

}  // namespace

Halide::Runtime::Buffer<float> ComputeSummedAreaTable(const Halide::Runtime::Buffer<float>& map) {
  const int32_t width = Extent(map, 0);
  const int32_t height = Extent(map, 1);
  const int32_t channels = Extent(map, 2);
  const int64_t map_strides[] = {Stride(map, 0), Stride(map, 1), Stride(map, 2)};

  Halide::Runtime::Buffer<float> table(width + 1, height + 1, 1);
  table.set_host_dirty();
  float* const sums = table.data();
  const int64_t row = int64_t{width} + 1;
  // Not the buffer's own fill, whose pointer stepping overflows by the sanitizers' measure.
  std::fill_n(sums, row * (int64_t{height} + 1), 0.0f);
  const float* const samples = map.data();
  for (int64_t c = 0; c < channels; ++c) {
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        const float sample = samples[x * map_strides[0] + y * map_strides[1] + c * map_strides[2]];
        // Each entry adds the ones above and to the left and subtracts the one both contain, so
        // rows and columns must be filled in ascending order. The first row and column stay 0 and
        // serve as the border.
        float* const below_right = &sums[(y + 1) * row + x + 1];
        *below_right = sample + sums[y * row + x + 1] + sums[(y + 1) * row + x] - sums[y * row + x];
      }
    }
  }
  return table;
}

ScoredBox FindBestBox(const Halide::Runtime::Buffer<float>& table, const BboxParameters& parameters,
                      std::optional<PixelRect> banned_zone) {
  const Table sums(table);
  const int64_t width = sums.width();
  const int64_t height = sums.height();
  PixelRect best = RectFromSize(sums.width(), sums.height());
  float best_score = 0.0f;

  // In 64 bits, so that the stride's magnitude exists for every int32.
  const int64_t step = std::abs(int64_t{parameters.stride});
  // A step of 0 leaves the list empty, which keeps the loops below from starting; they would never
  // advance.
  const std::vector<CandidateSize> sizes =
      step > 0 ? CandidateSizes(parameters) : std::vector<CandidateSize>();
  for (int64_t cy = 0; !sizes.empty() && cy < height; cy += step) {
    for (int64_t cx = 0; cx < width; cx += step) {
      for (const CandidateSize& size : sizes) {
        // Halves round down: a width of 57 at centre 30 spans [2, 59). The narrowing to 32 bits
        // comes only after the bounds check.
        const int64_t x0 = cx - size.width / 2;
        const int64_t y0 = cy - size.height / 2;
        const int64_t x1 = x0 + size.width;
        const int64_t y1 = y0 + size.height;
        // Short of the last column and row, as the search has always been.
        if (x0 < 0 || y0 < 0 || x1 >= width || y1 >= height) continue;
        const PixelRect candidate = {static_cast<int32_t>(x0), static_cast<int32_t>(x1),
                                     static_cast<int32_t>(y0), static_cast<int32_t>(y1)};
        if (banned_zone && RectArea(Intersection(candidate, *banned_zone)) > 0) continue;
        const float mean = sums.Mean(candidate);
        // Strictly greater, so the earlier candidate wins a tie, and a mean of 0 or NaN never
        // replaces the whole map.
        if (mean > best_score) {
          best_score = mean;
          best = candidate;
        }
      }
    }
  }
  return {ToNormalizedRect(best, sums.width(), sums.height()), best_score};
}

SalientBoxes FindSalientBoxes(const Halide::Runtime::Buffer<float>& table,
                              const BboxParameters& parameters) {
  const Table sums(table);
  SalientBoxes boxes;
  boxes.first = FindBestBox(table, parameters);
  const NormalizedRect& first = boxes.first.box;
  const float expansion = parameters.banned_zone_expansion;
  // Half the expansion goes on each side: at 1, a box 57 pixels wide gains 28.5 left and right.
  // The zone may reach past the map, as it is only intersected with candidates.
  const float dx = ((first.x1 - first.x0) * expansion) * 0.5f;
  const float dy = (expansion * (first.y1 - first.y0)) * 0.5f;
  const PixelRect banned_zone = ToPixelRect(ExpandRect(first, dx, dy), sums.width(), sums.height());
  boxes.second = FindBestBox(table, parameters, banned_zone);
  return boxes;
}

float ComputeBoxMean(const Halide::Runtime::Buffer<float>& table, const NormalizedRect& region) {
  // Tested before the conversion to whole pixels, which cannot carry a NaN.
  if (std::isnan(region.x0) || std::isnan(region.x1) || std::isnan(region.y0) ||
      std::isnan(region.y1)) {
    return -1.0f;
  }
  const Table sums(table);
  const int32_t width = sums.width();
  const int32_t height = sums.height();
  PixelRect rect = ToPixelRect(region, width, height);
  // Mean reads the table at these corners, so they must lie within it. A region wholly right of
  // the map has both x edges clamped to the width, which leaves area 0 and scores -1.
  rect = {std::clamp(rect.x0, 0, width), std::clamp(rect.x1, 0, width),
          std::clamp(rect.y0, 0, height), std::clamp(rect.y1, 0, height)};
  return sums.Mean(rect);
}

saliency_api::BoundingBox RectToBoundingBox(const NormalizedRect& rect) {
  saliency_api::BoundingBox box;
  box.set_x(rect.x0);
  box.set_y(rect.y0);
  box.set_width(rect.x1 - rect.x0);
  box.set_height(rect.y1 - rect.y0);
  return box;
}

NormalizedRect BoundingBoxToRect(const saliency_api::BoundingBox& box) {
  return {box.x(), box.x() + box.width(), box.y(), box.y() + box.height()};
}

}  // namespace vora::af
