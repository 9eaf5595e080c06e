/*
 * Serves a frame by checking the request, describing the frame and the map as buffers, getting
 * both from the pool, binding them to the DSP process and running it. The first successful binding
 * goes through Import, which also hands over the search parameters and the address of the result
 * record; later frames go through UpdateBuffers, which replaces only the sizes, the buffers and
 * the region. Run holds one mutex from end to end because the pool, the import flag and the result
 * record are shared by all frames. Detections are appended only after the DSP has succeeded, so a
 * failed call leaves the output as it was.
 */
#include "vora/af/saliency/saliency_runner_dsp.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "absl/log/log.h"
#include "base/embedded_file.h"
#include "util/status.h"
#include "util/status_macros.h"
#include "vora/af/saliency/bbox_parameters.h"
#include "vora/af/saliency/detection.h"
#include "vora/af/saliency/saliency_predictor.h"
#include "vora/lensform/utils/progress_reporter.h"

namespace vora::af {
namespace {

using hardware::tarnex::qtx::DspContext;
using hardware::tarnex::qtx::HyxBufferDescriptor;
using hardware::tarnex::qtx::SaliencyProcess;

constexpr int kMapWidth = SaliencyPredictor::OutputWidth();
constexpr int kMapHeight = SaliencyPredictor::OutputHeight();
constexpr int64_t kMapBytes = int64_t{kMapWidth} * kMapHeight * sizeof(float);
constexpr float kChromaUMax = 1.0f;
constexpr float kChromaVMax = 1.0f;

// Truncates toward zero, saturating at the ends of int32; NaN becomes 0.
int32_t SaturatingInt32(float value) {
  // Converting NaN or an out-of-range float to an integer is undefined in C++, so these cases are
  // settled before the cast.
  if (std::isnan(value)) return 0;
  // The bound is 2^31, because the largest int32, 2147483647, has no exact float. The next float
  // below 2^31 is 2147483520, which fits.
  if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// False, after logging why, for a request whose frame or map cannot be read in full.
bool CheckRequest(const saliency_api::SaliencyInput& input) {
  // Comes first because the sizes computed below only make sense for positive dimensions.
  if (input.image_width() <= 0 || input.image_height() <= 0) {
    LOG(ERROR) << "Invalid frame size " << input.image_width() << "x" << input.image_height()
               << ".";
    return false;
  }
  // Widened to 64 bits before multiplying: 65536x65536 needs 6442450944 bytes, which would wrap in
  // 32 bits and could pass as a small frame.
  const int64_t frame_bytes = int64_t{input.image_width()} * input.image_height() * 3 / 2;
  if (frame_bytes > std::numeric_limits<int32_t>::max()) {
    LOG(ERROR) << "The frame is too large: " << frame_bytes << " bytes.";
    return false;
  }
  // A descriptor counts by its presence and not by its value, so descriptor 0 is accepted, whereas
  // an address of 0 means that none was given.
  if (!input.has_yuv_fd() && input.yuv_address() == 0) {
    LOG(ERROR) << "The frame has neither a descriptor nor an address.";
    return false;
  }
  // A size of 0 means that the caller did not state one, and the check is skipped. A larger buffer
  // is accepted.
  if (input.yuv_size() != 0 && input.yuv_size() < frame_bytes) {
    LOG(ERROR) << "The frame buffer holds " << input.yuv_size() << " bytes, not " << frame_bytes
               << ".";
    return false;
  }
  const saliency_api::SaliencyInput::OutputParameters& map = input.output_parameters();
  if (!map.has_fd() && map.address() == 0) {
    LOG(ERROR) << "The map has neither a descriptor nor an address.";
    return false;
  }
  const int64_t map_pixels = int64_t{map.width()} * map.height();
  // Only 0x0 counts as unstated: 256x0 is compared and refused. A larger map is accepted, though
  // MapRequest still binds kMapBytes.
  if ((map.width() != 0 || map.height() != 0) &&
      (map.width() < kMapWidth || map.height() < kMapHeight ||
       map_pixels < int64_t{kMapWidth} * kMapHeight)) {
    LOG(ERROR) << "The map is " << map.width() << "x" << map.height() << ", smaller than "
               << kMapWidth << "x" << kMapHeight << ".";
    return false;
  }
  return true;
}

// Expects a request that passed CheckRequest, which bounds the size cast here. The descriptor wins
// when both it and an address are given.
HyxBufferDescriptor FrameRequest(const saliency_api::SaliencyInput& input) {
  const auto size =
      static_cast<uint32_t>(int64_t{input.image_width()} * input.image_height() * 3 / 2);
  if (input.has_yuv_fd()) return {input.yuv_fd(), size, 3, true};
  return {reinterpret_cast<void*>(static_cast<uintptr_t>(input.yuv_address())), size, 0, false};
}

// The size is that of the network's map whatever width and height the caller states, so the map is
// written as a packed block at the start of the buffer.
HyxBufferDescriptor MapRequest(const saliency_api::SaliencyInput& input) {
  const saliency_api::SaliencyInput::OutputParameters& map = input.output_parameters();
  if (map.has_fd()) return {map.fd(), static_cast<uint32_t>(kMapBytes), 3, true};
  return {reinterpret_cast<void*>(static_cast<uintptr_t>(map.address())),
          static_cast<uint32_t>(kMapBytes), 1, false};
}

// A box that the DSP found: x, y, width and height in the message's units, then its score.
saliency_api::BoundingBox FoundBox(const float box[5]) {
  // The fifth value, the score, is left to the caller, which passes it to AddDetection beside the
  // box. The source is not set here and keeps its default.
  saliency_api::BoundingBox bounding_box;
  bounding_box.set_x(box[0]);
  bounding_box.set_y(box[1]);
  bounding_box.set_width(box[2]);
  bounding_box.set_height(box[3]);
  return bounding_box;
}

}  // namespace

// Each step returns its error at once, and the owning pointers release what was built before it,
// so no half-built runner gets out. The context comes first because the process is created on it
// and holds it by plain pointer.
absl::StatusOr<std::unique_ptr<SaliencyRunnerDsp>> SaliencyRunnerDsp::Create(int32_t power_state) {
  const EmbeddedFile* graph = EmbeddedGraphFileToc();
  if (graph == nullptr || graph->data == nullptr) {
    return util::InternalError("Failed to load yuv model.");
  }
  VORA_ASSIGN_OR_RETURN(std::unique_ptr<DspContext> context,
                        DspContext::CreateWithDefaults(16, 0, 1, true, true));
  VORA_ASSIGN_OR_RETURN(std::unique_ptr<SaliencyProcess> process,
                        SaliencyProcess::Create(context.get(), graph->data, graph->size, 3));
  LOG(INFO) << "Creating SaliencyRunnerDsp with power state " << power_state;
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<SaliencyRunnerDsp>(
      new SaliencyRunnerDsp(std::move(context), std::move(process), power_state));
}

SaliencyRunnerDsp::SaliencyRunnerDsp(std::unique_ptr<DspContext> context,
                                     std::unique_ptr<SaliencyProcess> process, int32_t power_state)
    : dsp_context_(std::move(context)),
      dsp_saliency_processor_(std::move(process)),
      power_state_(power_state) {}

SaliencyRunnerDsp::~SaliencyRunnerDsp() {
  // Waits for a Run that still holds the mutex. It does not help a call that starts later, so
  // callers must have stopped using the runner.
  absl::MutexLock lock(&mutex_);
  buffer_pool_.Clear();
  dsp_saliency_processor_.reset();
  dsp_context_.reset();
}

int SaliencyRunnerDsp::Run(const saliency_api::SaliencyInput& input,
                           saliency_api::SaliencyOutput* output) {
  lensform::ProgressReporter reporter(
      lensform::ProgressReporter::DefaultOptions("SaliencyRunnerDsp::Run()"));
  // Held until the results have been read: the DSP writes them into a member, and another frame
  // running in between would replace the boxes before they were reported.
  absl::MutexLock lock(&mutex_);
  if (dsp_saliency_processor_ == nullptr) {
    LOG(ERROR) << "Failed to run DSP processing: initialization failed";
    return 1;
  }
  if (!CheckRequest(input)) return 1;

  BboxParameters parameters;
  // Without the message the defaults of BboxParameters stand. A message that is present but empty
  // still goes through the conversion.
  if (input.has_roi_computation_parameters()) {
    parameters = BboxParametersFromProto(input.roi_computation_parameters());
  }
  FitBboxParameters(parameters, kMapWidth, kMapHeight, input.image_width(), input.image_height());

  // The result record has room for one region score, so only the first region is evaluated and
  // reported.
  const bool evaluate_roi = input.rois_size() > 0;
  std::vector<int> roi;
  if (evaluate_roi) {
    const saliency_api::BoundingBox& first = input.rois(0);
    // Fractions of the frame become cells of the map, truncated toward zero: a left half, with
    // width 0.5 and height 1, gives {0, 0, 128, 192}, and an x of 0.3 gives 76.
    roi = {SaturatingInt32(first.x() * kMapWidth), SaturatingInt32(first.y() * kMapHeight),
           SaturatingInt32(first.width() * kMapWidth),
           SaturatingInt32(first.height() * kMapHeight)};
  }

  HyxCapi_Buffer* frame = nullptr;
  HyxCapi_Buffer* map = nullptr;
  {
    lensform::ProgressReporter* import = reporter.CreateChild("SaliencyRunnerDsp::Run() - Import");
    // The pool keeps ownership of the buffers it returns; frame and map are borrowed and must not
    // be freed here.
    absl::StatusOr<HyxCapi_Buffer*> got =
        buffer_pool_.GetBuffer(dsp_context_->device(), FrameRequest(input));
    if (!got.ok()) {
      LOG(ERROR) << "Failed to get input hyx buffer.";
      return 1;
    }
    // Copied out now because the same variable receives the map's buffer next.
    frame = *got;
    got = buffer_pool_.GetBuffer(dsp_context_->device(), MapRequest(input));
    if (!got.ok()) {
      LOG(ERROR) << "Failed to get output hyx buffer.";
      return 1;
    }
    map = *got;
    // NV12 has one luma byte per pixel, so this is also the offset at which the chroma begins:
    // 196608 for a 512x384 frame.
    const int luma_size = input.image_width() * input.image_height();
    absl::Status status;
    if (!imported_) {
      // The process is given the address of af_box_params_ only here and goes on using it for
      // later frames, so the record has to stay at that address for the runner's life.
      status = dsp_saliency_processor_->Import(
          input.image_width(), input.image_height(), luma_size, frame, frame, kMapWidth, kMapHeight,
          map, kChromaUMax, kChromaVMax, parameters.stride, parameters.aspect_ratios,
          parameters.scales, &af_box_params_, evaluate_roi, roi, false, true,
          parameters.banned_zone_expansion);
      // Set only on success, so after a failed import the next frame imports again, with its own
      // search parameters.
      imported_ = status.ok();
    } else {
      status = dsp_saliency_processor_->UpdateBuffers(input.image_width(), input.image_height(),
                                                      kMapWidth, kMapHeight, luma_size,
                                                      evaluate_roi, roi, frame, frame, map);
    }
    if (!status.ok()) {
      LOG(ERROR) << "Failed to bind the frame for the DSP: " << util::StatusToString(status);
      return 1;
    }
    import->Finish();
  }
  {
    lensform::ProgressReporter* processing =
        reporter.CreateChild("SaliencyRunnerDsp::Run() - DSP processing");
    if (const absl::Status status = dsp_saliency_processor_->Run(power_state_); !status.ok()) {
      LOG(ERROR) << "Failed to run DSP processing: " << util::StatusToString(status);
      return 1;
    }
    processing->Finish();
  }

  AddDetection(FoundBox(af_box_params_.first), af_box_params_.first[4], output);
  AddDetection(FoundBox(af_box_params_.second), af_box_params_.second[4], output);
  if (evaluate_roi) {
    // The caller's region is returned as it came, not as the truncated cells the DSP scored; only
    // its source is overwritten.
    saliency_api::BoundingBox region = input.rois(0);
    region.set_source(saliency_api::BoundingBox::ROI);
    AddDetection(region, af_box_params_.roi_score, output);
  }
  return 0;
}

}  // namespace vora::af
