// What stands behind a handle of the C interface: one of the runners that turn a frame into
// detections.
#pragma once

#include "vora/af/saliency/saliency_api.pb.h"

namespace vora::af {

class SaliencyRunnerBase {
 public:
  virtual ~SaliencyRunnerBase() = default;

  // Writes the saliency map where `input` says and appends the detections to `output`, touching
  // nothing else in it. 0 on success; 1 after logging why, with no detection appended. Safe to call
  // from several threads at once.
  virtual int Run(const saliency_api::SaliencyInput& input,
                  saliency_api::SaliencyOutput* output) = 0;
};

}  // namespace vora::af
