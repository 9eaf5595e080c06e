/*
 * Forwards to the saliency defaults, so each call builds a fresh options value.
 */
#include "vora/af/saliency/handle_engine_options.h"

#include "vora/af/saliency/saliency_engine_options.h"

namespace vora::af {

lensform::TfLiteInferenceEngineOptions HandleEngineOptions() { return MakeSaliencyEngineOptions(); }

}  // namespace vora::af
