// The runner on the DSP, which works together with the neural accelerator.
#pragma once

#include <cstdint>
#include <memory>

#include "absl/status/statusor.h"
#include "vora/af/saliency/saliency_runner_base.h"

namespace vora::af {

// Runs each frame with the device power state `power_state`. An error when the DSP or its runtime
// is missing; callers then fall back to the default runner.
absl::StatusOr<std::unique_ptr<SaliencyRunnerBase>> CreateSaliencyRunnerDsp(int32_t power_state);

}  // namespace vora::af
