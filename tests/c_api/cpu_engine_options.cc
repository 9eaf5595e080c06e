// The handles of the test library run the network on the CPU, with the saliency defaults otherwise.
#include "vora/af/saliency/handle_engine_options.h"
#include "vora/af/saliency/saliency_engine_options.h"

namespace vora::af {

lensform::TfLiteInferenceEngineOptions HandleEngineOptions() {
  lensform::TfLiteInferenceEngineOptions options = MakeSaliencyEngineOptions();
  options.use_tarpon_delegate = false;
  return options;
}

}  // namespace vora::af
