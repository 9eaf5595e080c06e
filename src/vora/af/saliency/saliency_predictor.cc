/*
 * Loads the embedded network into the inference engine and binds the predictor's own two images to
 * its tensors once. From then on each frame passes through the same memory: the caller writes
 * through InputImage, Predict runs the engine and copies the clamped map out. Because the images
 * are shared by all runs, one caller must finish filling, running and copying before the next
 * begins.
 */
#include "vora/af/saliency/saliency_predictor.h"

#include <cstring>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "base/embedded_file.h"
#include "util/status.h"
#include "vora/af/saliency/clamped_copy.h"
#include "vora/lensform/utils/progress_reporter.h"

namespace vora::af {
namespace {

constexpr char kModelName[] = "v17_2_yuv_float16_256x192.tflite";
constexpr int kInputChannels = 3;

// Walks the table up to the entry with a null name. A library without the model ends the process
// here, so callers need not handle a missing file and nothing follows the loop.
const EmbeddedFile& EmbeddedModel() {
  for (const EmbeddedFile* file = EmbeddedModelFileToc(); file->name != nullptr; ++file) {
    if (std::strcmp(file->name, kModelName) == 0) return *file;
  }
  LOG(FATAL) << "The library carries no " << kModelName;
}

// A view with the array's own layout: x, y and interleaved channels.
template <typename T, typename Array>
Halide::Runtime::Buffer<T> ViewOf(const Array& image) {
  // Each dimension is given as min, extent, stride and flags. For the dense 256 x 192 x 3 input
  // the strides are 3 for x, 768 for y and 1 for the channels.
  const nda::shape& shape = image.shape();
  const halide_dimension_t dimensions[3] = {
      {static_cast<int32_t>(shape.x.min), static_cast<int32_t>(shape.x.extent),
       static_cast<int32_t>(shape.x.stride), 0},
      {static_cast<int32_t>(shape.y.min), static_cast<int32_t>(shape.y.extent),
       static_cast<int32_t>(shape.y.stride), 0},
      {0, static_cast<int32_t>(shape.channels), 1, 0},
  };
  return Halide::Runtime::Buffer<T>(image.base(), 3, dimensions);
}

}  // namespace

SaliencyPredictor::SaliencyPredictor(const lensform::TfLiteInferenceEngineOptions& options)
    : lensform::TfLiteInferenceEngine(options) {}

SaliencyPredictor::~SaliencyPredictor() = default;

std::unique_ptr<SaliencyPredictor> SaliencyPredictor::Create(
    const lensform::TfLiteInferenceEngineOptions& options) {
  const EmbeddedFile& model = EmbeddedModel();
  // The constructor is private and so out of std::make_unique's reach, hence the plain new.
  std::unique_ptr<SaliencyPredictor> predictor(new SaliencyPredictor(options));
  if (!predictor->Init(reinterpret_cast<const uint8_t*>(model.data),
                       static_cast<int>(model.size))) {
    LOG(ERROR) << "Fail to initialize the inference engine.";
    return nullptr;
  }
  // A model with other tensor names ends the process, whereas the failures before and after only
  // log and return null. The check needs an initialized engine and guards the names used for
  // binding below.
  CHECK(predictor->GetInputTensorNames().contains(kInputTensorName));
  CHECK(predictor->GetOutputTensorNames().contains(kOutputTensorName));
  if (!predictor->AllocateAndRegisterImages()) {
    LOG(ERROR) << "Failed to bind the network's input and output images.";
    return nullptr;
  }
  return predictor;
}

bool SaliencyPredictor::AllocateAndRegisterImages() {
  // The images must have their memory before they are registered, because the engine is handed
  // views of it. Assigning new arrays later would leave the engine with views of the old ones.
  input = Image(nda::shape::dense(OutputWidth(), OutputHeight(), kInputChannels));
  output = Image(nda::shape::dense(OutputWidth(), OutputHeight(), 1));
  return RegisterImages({{kInputTensorName, ViewOf<float>(input)}},
                        {{kOutputTensorName, ViewOf<float>(output)}});
}

Halide::Runtime::Buffer<float> SaliencyPredictor::InputImage() const {
  return ViewOf<float>(input);
}

Halide::Runtime::Buffer<const float> SaliencyPredictor::OutputImage() const {
  return ViewOf<const float>(output);
}

absl::Status SaliencyPredictor::Predict(Halide::Runtime::Buffer<float>* output) {
  lensform::ProgressReporter reporter(
      lensform::ProgressReporter::DefaultOptions("SaliencyPredictor::Predict()"));
  // A failed run leaves the previous frame's map, or none, in the output image.
  if (!RunOnRegisteredImages()) return util::InternalError("The saliency network failed to run.");
  lensform::ProgressReporter* copying =
      reporter.CreateChild("SaliencyPredictor - CopyAndClampResults", 0.0f);
  // The parameter `output` hides the image member of the same name, so the network's map is
  // reached through the predictor's OutputImage.
  CopyAndClampResults(*output, *this);
  copying->Finish();
  return absl::OkStatus();
}

void CopyAndClampResults(Halide::Runtime::Buffer<float>& destination,
                         const SaliencyPredictor& predictor) {
  CopyAndClamp(predictor.OutputImage(), destination);
}

}  // namespace vora::af
