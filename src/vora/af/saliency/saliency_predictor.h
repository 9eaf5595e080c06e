// The saliency network on the inference engine: a 256 x 192 x 3 float input (Y, U, V in 0..1) and a
// 256 x 192 map, both owned here and bound to the model's tensors once, so that a frame needs no
// copies on its way in.
#pragma once

#include <memory>

#include "HalideBuffer.h"
#include "absl/status/status.h"
#include "nda/array.h"
#include "vora/lensform/inference/tflite_inference_engine.h"

namespace vora::af {

namespace internal {

// The predictor's images. A base of their own, so that they outlive the engine, whose destructor
// frees the accelerator's handles on them and the interpreter that reads and writes them.
struct SaliencyImages {
  using Image = nda::array<float, nda::aligned_allocator<float, 64>>;
  Image input;
  Image output;
};

}  // namespace internal

class SaliencyPredictor : private internal::SaliencyImages, public lensform::TfLiteInferenceEngine {
 public:
  static constexpr char kInputTensorName[] = "serving_default_input_1:0";
  static constexpr char kOutputTensorName[] = "StatefulPartitionedCall:0";
  static constexpr int OutputWidth() { return 256; }
  static constexpr int OutputHeight() { return 192; }

  // Loads the embedded network with `options`. Null, after logging why, when the engine cannot be
  // initialized or the images cannot be bound.
  static std::unique_ptr<SaliencyPredictor> Create(
      const lensform::TfLiteInferenceEngineOptions& options);
  ~SaliencyPredictor() override;

  // A view of the network's input, which the caller fills before Predict. Owns nothing.
  Halide::Runtime::Buffer<float> InputImage() const;
  // The network's output as the last run left it. Owns nothing.
  Halide::Runtime::Buffer<const float> OutputImage() const;

  // Runs the network on the input and copies its map into `output`, clamped to [0, 1] (a NaN
  // stays). `output` must cover at most 256 x 192 x 1. INTERNAL, with `output` untouched, when the
  // network could not be run. One caller at a time.
  absl::Status Predict(Halide::Runtime::Buffer<float>* output);

 private:
  explicit SaliencyPredictor(const lensform::TfLiteInferenceEngineOptions& options);
  bool AllocateAndRegisterImages();
};

// Stores every element of `destination` from the predictor's output at the same (x, y, c), clamped
// to [0, 1]; a NaN is copied as it is.
void CopyAndClampResults(Halide::Runtime::Buffer<float>& destination,
                         const SaliencyPredictor& predictor);

}  // namespace vora::af
