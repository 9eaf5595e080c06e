// The detections that a runner appends to its reply.
#pragma once

#include "vora/af/saliency/saliency_api.pb.h"

namespace vora::af {

// Appends one detection of `box`, with its source as it stands, scored `score`.
void AddDetection(const saliency_api::BoundingBox& box, float score,
                  saliency_api::SaliencyOutput* output);

}  // namespace vora::af
