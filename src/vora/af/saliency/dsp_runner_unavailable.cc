// The DSP runner of a device without the DSP, for tests.
#include "util/status.h"
#include "vora/af/saliency/dsp_runner.h"

namespace vora::af {

absl::StatusOr<std::unique_ptr<SaliencyRunnerBase>> CreateSaliencyRunnerDsp(int32_t) {
  return util::UnimplementedError("This build has no DSP runner.");
}

}  // namespace vora::af
