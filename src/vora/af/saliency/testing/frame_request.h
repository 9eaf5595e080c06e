// Requests that tests of the runners send: a whole NV12 frame at a host address, with its
// saliency map to be written at another.
#pragma once

#include <cstdint>
#include <vector>

#include "vora/af/saliency/saliency_api.pb.h"

namespace vora::af::testing {

inline constexpr int kMapWidth = 256;
inline constexpr int kMapHeight = 192;

// `nv12` holds a `width` x `height` frame; `map` has room for kMapWidth * kMapHeight floats. Both
// must outlive every run of the request.
saliency_api::SaliencyInput FrameRequest(int width, int height, const std::vector<uint8_t>& nv12,
                                         float* map);

}  // namespace vora::af::testing
