// Finds the most salient boxes of a saliency map and scores regions on it. Everything reads one
// summed-area table of the map, so that the mean over any box costs four reads. Sums and means are
// in single precision. No function keeps state or fails; any thread may call them.
#pragma once

#include <optional>

#include "HalideBuffer.h"
#include "vora/af/saliency/bbox_parameters.h"
#include "vora/af/saliency/rect.h"
#include "vora/af/saliency/saliency_api.pb.h"

namespace vora::af {

struct ScoredBox {
  NormalizedRect box;
  float score = 0.0f;
};

struct SalientBoxes {
  ScoredBox first;
  ScoredBox second;
};

// For a map of W x H (x, y and optionally one channel), a new W + 1 by H + 1 by 1 table whose
// element (x, y) is the sum of the map over [0, x) x [0, y). A map of several channels leaves the
// table of its last one. The search takes the map's size from the table.
Halide::Runtime::Buffer<float> ComputeSummedAreaTable(const Halide::Runtime::Buffer<float>& map);

// The candidate of the highest mean that overlaps `banned_zone` in no pixel (touching is allowed).
// Candidates lie inside the map, short of its last row and column. Ties go to the first in scan
// order: centre row, centre column, scale, aspect ratio. If no candidate's mean exceeds 0, the
// whole map with score 0.
ScoredBox FindBestBox(const Halide::Runtime::Buffer<float>& table, const BboxParameters& parameters,
                      std::optional<PixelRect> banned_zone = std::nullopt);

// The best box, then the best box outside the first one grown by the banned-zone expansion.
SalientBoxes FindSalientBoxes(const Halide::Runtime::Buffer<float>& table,
                              const BboxParameters& parameters);

// The mean of the map over `region` (in fractions of the map), clamped to the map first. A region
// with a NaN, or of less than one pixel, scores -1. Reversing both sides of a region gives the mean
// of the box between its corners.
float ComputeBoxMean(const Halide::Runtime::Buffer<float>& table, const NormalizedRect& region);

// Between the search's rectangles and the boxes of the messages. The box's source stays SEARCH.
saliency_api::BoundingBox RectToBoundingBox(const NormalizedRect& rect);
NormalizedRect BoundingBoxToRect(const saliency_api::BoundingBox& box);

}  // namespace vora::af
