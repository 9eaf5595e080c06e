// The runner on the DSP: the DSP kernel reads the caller's NV12 frame, has the neural accelerator
// compute the saliency map straight into the caller's buffer, and searches it for two boxes.
#pragma once

#include <cstdint>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "hardware/tarnex/qtx/apps/camera/af_saliency/saliency_process.h"
#include "hardware/tarnex/qtx/dsp/dsp_context.h"
#include "hardware/tarnex/qtx/dsp/hyx_buffer_pool.h"
#include "vora/af/saliency/saliency_runner_base.h"

namespace vora::af {

class SaliencyRunnerDsp : public SaliencyRunnerBase {
 public:
  // Fails when the DSP or the accelerator cannot be set up; callers then use another runner.
  // Every frame runs with the device power state `power_state`.
  static absl::StatusOr<std::unique_ptr<SaliencyRunnerDsp>> Create(int32_t power_state);
  ~SaliencyRunnerDsp() override;

  // Takes the frame from `yuv_fd` when present, else from `yuv_address`, and the map likewise
  // from the output parameters' `fd` or `address`. Descriptors are imported once and kept; host
  // memory is imported anew on every frame and must stay valid during the call. The box-search
  // parameters of the first frame that imports hold for the runner's life. Frames run one at a
  // time.
  int Run(const saliency_api::SaliencyInput& input, saliency_api::SaliencyOutput* output) override;

 private:
  SaliencyRunnerDsp(std::unique_ptr<hardware::tarnex::qtx::DspContext> context,
                    std::unique_ptr<hardware::tarnex::qtx::SaliencyProcess> process,
                    int32_t power_state);

  // Where the kernel leaves its results: two boxes of x, y, width, height and score, and the
  // score of the region of interest.
  struct BoxResults {
    float first[5];
    float second[5];
    float roi_score;
  };
  static_assert(sizeof(BoxResults) == 44);

  absl::Mutex mutex_;
  // The pool's buffers go before the process, and the process before the context.
  std::unique_ptr<hardware::tarnex::qtx::DspContext> dsp_context_;
  std::unique_ptr<hardware::tarnex::qtx::SaliencyProcess> dsp_saliency_processor_;
  bool imported_ ABSL_GUARDED_BY(mutex_) = false;
  hardware::tarnex::qtx::HyxBufferPool buffer_pool_ ABSL_GUARDED_BY(mutex_){20};
  BoxResults af_box_params_ ABSL_GUARDED_BY(mutex_) = {};
  const int32_t power_state_;
};

}  // namespace vora::af
