// Which runner serves a handle: chosen once, when it is created.
#pragma once

#include <memory>
#include <string_view>

#include "vora/af/saliency/c_api.h"
#include "vora/af/saliency/saliency_runner_base.h"
#include "vora/lensform/inference/tflite_inference_engine_options.h"

namespace vora::af {

// The debug property's first character decides first: '1' forces the DSP runner, whatever the
// options say. Otherwise `use_dsp` asks for it, and a '0' forbids it.
bool WantsDspRunner(bool use_dsp, std::string_view property);

// The value of "camera.debug.saliency.use_dsp", empty when it is not set or cannot be read.
std::string ReadUseDspProperty();

// The DSP runner when it is wanted and can be created, else the TensorFlow Lite runner with
// `engine_options`. Never null.
std::unique_ptr<SaliencyRunnerBase> CreateSaliencyRunner(
    const SaliencyOptions& options, const lensform::TfLiteInferenceEngineOptions& engine_options);

}  // namespace vora::af
