// The engine options of the runners that InitializeSaliency builds. The library's build gives the
// saliency defaults; a test build of the library may give others from a unit of its own.
#pragma once

#include "vora/lensform/inference/tflite_inference_engine_options.h"

namespace vora::af {

lensform::TfLiteInferenceEngineOptions HandleEngineOptions();

}  // namespace vora::af
