// The default runner: pre-processes the frame on the calling thread, runs the saliency network
// through the inference engine and searches the map for the most salient boxes.
#pragma once

#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "vora/af/saliency/saliency_predictor.h"
#include "vora/af/saliency/saliency_runner_base.h"
#include "vora/lensform/inference/tflite_inference_engine_options.h"

namespace vora::af {

class SaliencyRunner : public SaliencyRunnerBase {
 public:
  // Never fails: when the network cannot be loaded, the runner exists and every Run fails.
  explicit SaliencyRunner(const lensform::TfLiteInferenceEngineOptions& options);
  ~SaliencyRunner() override;

  // Reads the frame at `yuv_address` (NV12, width x height x 3 / 2 bytes) and writes the 256 x 192
  // map at the output parameters' `address`; both must stay valid and unchanged during the call.
  // Frames and maps given only by file descriptor are not served. Appends the two search boxes,
  // then one scored box per region of interest. Frames are pre-processed and inferred one at a
  // time; their boxes are searched in parallel.
  int Run(const saliency_api::SaliencyInput& input, saliency_api::SaliencyOutput* output) override;

 private:
  // Pre-processes and infers under the mutex; false after logging why.
  bool ComputeMap(const saliency_api::SaliencyInput& input, Halide::Runtime::Buffer<float>& map);

  absl::Mutex mutex_;
  const std::unique_ptr<SaliencyPredictor> predictor_ ABSL_PT_GUARDED_BY(mutex_);
};

}  // namespace vora::af
