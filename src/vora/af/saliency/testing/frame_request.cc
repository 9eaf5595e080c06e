/*
 * Builds a request that describes an NV12 frame and the float map its result goes to.
 */
#include "vora/af/saliency/testing/frame_request.h"

#include <cstdint>
#include <vector>

namespace vora::af::testing {

saliency_api::SaliencyInput FrameRequest(int width, int height, const std::vector<uint8_t>& nv12,
                                         float* map) {
  saliency_api::SaliencyInput input;
  input.set_image_width(width);
  input.set_image_height(height);
  input.set_yuv_size(static_cast<int32_t>(nv12.size()));
  // The address travels as an integer and the samples are not copied, so resizing the vector would
  // leave it dangling.
  input.set_yuv_address(reinterpret_cast<uintptr_t>(nv12.data()));
  input.mutable_output_parameters()->set_width(kMapWidth);
  input.mutable_output_parameters()->set_height(kMapHeight);
  input.mutable_output_parameters()->set_address(reinterpret_cast<uintptr_t>(map));
  return input;
}

}  // namespace vora::af::testing
