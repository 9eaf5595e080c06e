/*
 * Builds the DSP runner and hands it out as its base type, so callers never see the concrete
 * class; a creation error goes back to them.
 */
#include "vora/af/saliency/dsp_runner.h"

#include <utility>

#include "util/status_macros.h"
#include "vora/af/saliency/saliency_runner_dsp.h"

namespace vora::af {

absl::StatusOr<std::unique_ptr<SaliencyRunnerBase>> CreateSaliencyRunnerDsp(int32_t power_state) {
  VORA_ASSIGN_OR_RETURN(std::unique_ptr<SaliencyRunnerDsp> runner,
                        SaliencyRunnerDsp::Create(power_state));
  return std::unique_ptr<SaliencyRunnerBase>(std::move(runner));
}

}  // namespace vora::af
