// What the box search tries: candidate boxes of a few areas and aspect ratios, centred on a grid.
#pragma once

#include <cstdint>
#include <vector>

#include "vora/af/saliency/saliency_api.pb.h"

namespace vora::af {

struct BboxParameters {
  // Spacing of the candidate centres in map pixels, in x and y. Its sign does not matter; 0 tries
  // no candidate.
  int32_t stride = 3;
  // Width / height of the candidates, measured in frame pixels until fitted to the map.
  std::vector<float> aspect_ratios = {1.0f, 0.5f, 2.0f};
  // Areas of the candidates in map pixels, for a frame of the map's shape.
  std::vector<float> scales = {1600.0f};
  // How far the zone banned for the second box reaches beyond the first, as a fraction of the
  // first box's width and height on each side.
  float banned_zone_expansion = 1.0f;
};

// The request's parameters replace every member, fields left out included (as 0 or empty).
BboxParameters BboxParametersFromProto(
    const saliency_api::SaliencyInput::SaliencyMapRoiComputationParameters& proto);

// Turns aspect ratios measured in frame pixels into map pixels, and adapts the areas so that each
// candidate keeps its width. Sizes that are 0 or negative give parameters under which no candidate
// fits; nothing here fails.
void FitBboxParameters(BboxParameters& parameters, int32_t map_width, int32_t map_height,
                       int32_t image_width, int32_t image_height);

}  // namespace vora::af
