// How the saliency network runs by default.
#pragma once

#include "vora/lensform/inference/tflite_inference_engine_options.h"

namespace vora::af {

// On the neural accelerator with request priority 3, on one dispatcher thread named
// "af_sal_infer", with float input and output.
lensform::TfLiteInferenceEngineOptions MakeSaliencyEngineOptions();

}  // namespace vora::af
