/*
 * Serves one saliency request: checks the frame description, runs the network on the frame and
 * turns the map into scored boxes. Run sets the order: CheckFrame, then ComputeMap, then a
 * summed-area table from which both the box search and the scores of the requested regions are
 * taken. The predictor and its images are shared between runs and guarded by the mutex; the later
 * steps use only the request's own data. The addresses in a request are used directly as pointers,
 * so they must be valid in this process for the whole run.
 */
#include "vora/af/saliency/saliency_runner.h"

#include <cstdint>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "vora/af/saliency/bbox_parameters.h"
#include "vora/af/saliency/box_search.h"
#include "vora/af/saliency/detection.h"
#include "vora/af/saliency/preprocessing.h"
#include "vora/base/task_system.h"
#include "vora/image/yuv.h"
#include "vora/lensform/utils/progress_reporter.h"

namespace vora::af {
namespace {

constexpr int kMapWidth = SaliencyPredictor::OutputWidth();
constexpr int kMapHeight = SaliencyPredictor::OutputHeight();

// The request's frame description, checked before anything is read; false after logging why.
bool CheckFrame(const saliency_api::SaliencyInput& input) {
  const int32_t width = input.image_width();
  const int32_t height = input.image_height();
  if (input.yuv_address() == 0) {
    LOG(ERROR) << "YUV input is expected, but not provided.";
    return false;
  }
  if (width % 2 != 0 || height % 2 != 0) {
    LOG(ERROR) << "YUV should have even dimensions, but got "
               << absl::StrFormat("%dx%d", width, height);
    return false;
  }
  // 4:2:0 frames take 1.5 bytes per pixel: 256 x 192 needs exactly 73728, and a larger buffer is
  // refused too.
  if (int64_t{input.yuv_size()} != int64_t{width} * height * 3 / 2) {
    LOG(ERROR) << "Unexpected buffer size: "
               << absl::StrFormat("%d != %dx%dx1.5", input.yuv_size(), width, height);
    return false;
  }
  // Needed despite the size check, since two negative sides have a positive product: -256 x -192
  // also gives 73728. A 0 x 0 frame of size 0 passes and is turned down later by PreprocessYuv.
  if (width < 0 || height < 0) {
    LOG(ERROR) << "YUV dimensions must not be negative, but got "
               << absl::StrFormat("%dx%d", width, height);
    return false;
  }
  const saliency_api::SaliencyInput::OutputParameters& map = input.output_parameters();
  if (map.width() != kMapWidth || map.height() != kMapHeight) {
    LOG(ERROR) << "Unexpected output buffer size: "
               << absl::StrFormat("%dx%d != %dx%d", map.width(), map.height(), kMapWidth,
                                  kMapHeight);
    return false;
  }
  if (map.address() == 0) {
    LOG(ERROR) << "The output buffer's address is expected, but not provided.";
    return false;
  }
  return true;
}

// The caller's map: 256 x 192 floats, row after row. Owns nothing.
Halide::Runtime::Buffer<float> MapView(uint64_t address) {
  // Strides count floats, not bytes: pixel (10, 2) is element 2 * 256 + 10 = 522. The single
  // channel lets the view match the predictor's three-dimensional output.
  const halide_dimension_t dimensions[3] = {
      {0, kMapWidth, 1, 0}, {0, kMapHeight, kMapWidth, 0}, {0, 1, kMapWidth * kMapHeight, 0}};
  return Halide::Runtime::Buffer<float>(reinterpret_cast<float*>(static_cast<uintptr_t>(address)),
                                        3, dimensions);
}

nda::array_ref<float> ArrayOf(const Halide::Runtime::Buffer<float>& image) {
  // Carries over the strides of x and y but not that of the channels, which must therefore lie
  // next to each other, as they do in the predictor's input.
  return nda::array_ref<float>(
      image.data(), nda::shape{{image.dim(0).min(), image.dim(0).extent(), image.dim(0).stride()},
                               {image.dim(1).min(), image.dim(1).extent(), image.dim(1).stride()},
                               image.dim(2).extent()});
}

}  // namespace

// Create may return null, and a constructor cannot report that, so the runner exists all the same
// and each Run then fails on its own check.
SaliencyRunner::SaliencyRunner(const lensform::TfLiteInferenceEngineOptions& options)
    : predictor_(SaliencyPredictor::Create(options)) {
  LOG(INFO) << "Creating SaliencyRunner.";
}

SaliencyRunner::~SaliencyRunner() = default;

int SaliencyRunner::Run(const saliency_api::SaliencyInput& input,
                        saliency_api::SaliencyOutput* output) {
  lensform::ProgressReporter reporter(
      lensform::ProgressReporter::DefaultOptions("SaliencyRunner::Run()"));
  // Each return of 1 comes before the first AddDetection, so a failed run adds no detections to
  // `output`.
  if (!CheckFrame(input)) return 1;
  if (predictor_ == nullptr) {
    LOG(ERROR) << "The saliency network could not be loaded; no frame can be run.";
    return 1;
  }
  Halide::Runtime::Buffer<float> map = MapView(input.output_parameters().address());
  if (!ComputeMap(input, map)) return 1;

  // The map is the caller's now: the search needs no lock.
  const Halide::Runtime::Buffer<float> table = ComputeSummedAreaTable(map);
  BboxParameters parameters;
  // Without parameters in the request the search uses those of a default BboxParameters; both
  // kinds are then fitted to the map and frame sizes.
  if (input.has_roi_computation_parameters()) {
    parameters = BboxParametersFromProto(input.roi_computation_parameters());
  }
  FitBboxParameters(parameters, kMapWidth, kMapHeight, input.image_width(), input.image_height());
  const SalientBoxes boxes = FindSalientBoxes(table, parameters);

  // The two search results go in first, whatever their scores, and the requested regions follow in
  // the order of the request.
  AddDetection(RectToBoundingBox(boxes.first.box), boxes.first.score, output);
  AddDetection(RectToBoundingBox(boxes.second.box), boxes.second.score, output);
  for (const saliency_api::BoundingBox& roi : input.rois()) {
    saliency_api::BoundingBox box = roi;
    // Set on a copy, as the request is const; it replaces whatever source the caller sent, so
    // these boxes can be told from the search's own.
    box.set_source(saliency_api::BoundingBox::ROI);
    AddDetection(box, ComputeBoxMean(table, BoundingBoxToRect(roi)), output);
  }
  return 0;
}

bool SaliencyRunner::ComputeMap(const saliency_api::SaliencyInput& input,
                                Halide::Runtime::Buffer<float>& map) {
  const YuvImageView frame(input.image_width(), input.image_height(),
                           reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(input.yuv_address())),
                           YuvFormat::kNv12);
  // Held from filling the input until the map has been copied out. If it were released in between,
  // another run could overwrite the shared images, and this caller would get the map of a
  // different frame.
  absl::MutexLock lock(&mutex_);
  const Context context(GetUnthreadedTaskSystem());
  // Writes straight into the image bound to the network's input tensor, so it must come before
  // Predict and no further copy is needed.
  if (!PreprocessYuv(frame, ArrayOf(predictor_->InputImage()), context)) {
    LOG(ERROR) << "Failed to interleave input image.";
    return false;
  }
  if (const absl::Status status = predictor_->Predict(&map); !status.ok()) {
    LOG(ERROR) << "Inference failed, with message: " << status.message();
    return false;
  }
  return true;
}

}  // namespace vora::af
