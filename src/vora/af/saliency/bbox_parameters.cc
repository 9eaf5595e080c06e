/*
 * Copies the box search's parameters from a request and adapts them to a map whose pixels are not
 * square in the frame.
 */
#include "vora/af/saliency/bbox_parameters.h"

namespace vora::af {

BboxParameters BboxParametersFromProto(
    const saliency_api::SaliencyInput::SaliencyMapRoiComputationParameters& proto) {
  BboxParameters parameters;
  parameters.stride = proto.stride();
  parameters.aspect_ratios.assign(proto.aspect_ratios().begin(), proto.aspect_ratios().end());
  parameters.scales.assign(proto.scales().begin(), proto.scales().end());
  parameters.banned_zone_expansion = proto.banned_zone_expansion();
  return parameters;
}

void FitBboxParameters(BboxParameters& parameters, int32_t map_width, int32_t map_height,
                       int32_t image_width, int32_t image_height) {
  // Map pixels per frame pixel in x, over the same in y.
  const float x_rate = static_cast<float>(map_width) / static_cast<float>(image_width);
  const float y_rate = static_cast<float>(map_height) / static_cast<float>(image_height);
  // A 1920 x 1080 frame on a 256 x 192 map gives 0.75: ratio 1 becomes 0.75 and area 1600 becomes
  // 2133.3, so the width stays sqrt(2133.3 * 0.75) = 40.
  const float f = x_rate / y_rate;
  for (float& aspect_ratio : parameters.aspect_ratios) aspect_ratio *= f;
  const float r = 1.0f / f;
  for (float& scale : parameters.scales) scale *= r;
}

}  // namespace vora::af
