/*
 * Fills the new entry in place: the reply owns it, and it holds its own copy of the box.
 */
#include "vora/af/saliency/detection.h"

namespace vora::af {

void AddDetection(const saliency_api::BoundingBox& box, float score,
                  saliency_api::SaliencyOutput* output) {
  saliency_api::SaliencyOutput::Detection* detection = output->add_detections();
  *detection->mutable_bounding_box() = box;
  detection->set_score(score);
}

}  // namespace vora::af
