// The DSP runner of a build without the DSP road.
#include "util/status.h"
#include "vora/af/saliency/dsp_runner.h"

namespace vora::af {

absl::StatusOr<std::unique_ptr<SaliencyRunnerBase>> CreateSaliencyRunnerDsp(int32_t) {
  return util::UnimplementedError("This build has no DSP runner.");
}

}  // namespace vora::af
