/*
 * Picks a handle's runner from its options and a debug property that is read anew on each call. A
 * DSP runner that cannot be created costs only a warning, and control falls through to the
 * TensorFlow Lite runner.
 */
#include "vora/af/saliency/runner_choice.h"

#include <string>

#include "absl/log/log.h"
#include "vora/af/saliency/dsp_runner.h"
#include "vora/af/saliency/saliency_runner.h"
#include "vora/base/hardware.h"

namespace vora::af {
namespace {

constexpr char kUseDspProperty[] = "camera.debug.saliency.use_dsp";
constexpr int kPropertyValueSize = 92;  // The platform's longest value, with its terminating zero.

}  // namespace

bool WantsDspRunner(bool use_dsp, std::string_view property) {
  // An empty property acts like any character other than '0' and '1': it leaves the decision to
  // `use_dsp`.
  const char first = property.empty() ? '\0' : property.front();
  if (first == '1') return true;
  return use_dsp && first != '0';
}

std::string ReadUseDspProperty() {
  const SystemPropertyGetter get = GetSystemPropertyFunction();
  if (get == nullptr) return "";
  // Zero-filled, so a getter that writes nothing leaves an empty string.
  char value[kPropertyValueSize] = {};
  get(kUseDspProperty, value);
  // Bounds the string built by the return, even if the getter filled the last byte.
  value[kPropertyValueSize - 1] = '\0';
  return value;
}

std::unique_ptr<SaliencyRunnerBase> CreateSaliencyRunner(
    const SaliencyOptions& options, const lensform::TfLiteInferenceEngineOptions& engine_options) {
  if (WantsDspRunner(options.use_dsp, ReadUseDspProperty())) {
    absl::StatusOr<std::unique_ptr<SaliencyRunnerBase>> dsp =
        CreateSaliencyRunnerDsp(options.power_state);
    if (dsp.ok()) return *std::move(dsp);
    LOG(WARNING) << "Failed to create SaliencyRunnerDsp.";
  }
  return std::make_unique<SaliencyRunner>(engine_options);
}

}  // namespace vora::af
