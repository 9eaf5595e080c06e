/*
 * Feeds camera frames to the saliency kernel on the DSP through two parameter blocks stored inside
 * the object and a fixed table of buffers. Create builds the runner, Import fills and imports the
 * blocks and binds the whole table, and the inherited Run executes the kernel. For later frames
 * UpdateBuffers edits the blocks in place, flushes those that are dirty and rebinds only the luma,
 * chroma and map. Stride, aspect ratios, scales, flags and zone expansion are set by Import alone,
 * so changing them takes another Import.
 */
#include "hardware/tarnex/qtx/apps/camera/af_saliency/saliency_process.h"

#include <algorithm>
#include <new>
#include <utility>

#include "absl/strings/str_format.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi_loader.h"
#include "hardware/tarnex/qtx/dsp/dsp_runner.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace hardware::tarnex::qtx {
namespace {

constexpr int kBufferCount = 11;
// These are positions in the table that Import builds; UpdateBuffers rebinds by them, so a
// reordered table needs new values here.
constexpr int kLumaIndex = 1;
constexpr int kChromaIndex = 2;
constexpr int kMapIndex = 4;

// Sizes in the 32 bits that a descriptor holds; the products wrap as the kernel's own do.
uint32_t Product(int a, int b) { return static_cast<uint32_t>(a) * static_cast<uint32_t>(b); }

}  // namespace

absl::StatusOr<std::unique_ptr<SaliencyProcess>> SaliencyProcess::Create(DspContext* context,
                                                                         const void* graph,
                                                                         size_t graph_size,
                                                                         uint8_t priority) {
  // The constructor is private and cannot return an error, so a failed setup is read from status()
  // and the unique_ptr destroys the process.
  std::unique_ptr<SaliencyProcess> process(
      new SaliencyProcess(context, graph, graph_size, priority));
  VORA_RETURN_IF_ERROR(process->status());
  return process;
}

SaliencyProcess::SaliencyProcess(DspContext* context, const void* graph, size_t graph_size,
                                 uint8_t priority)
    : DSPKELInteropRunner(context, *EmbeddedKernelFileToc(), "yuv_saliency_process", graph,
                          graph_size, 1, priority, false, false) {
  postprocess_params_.banned_zone_expansion = 1.0f;
}

SaliencyProcess::~SaliencyProcess() {
  // Both handles refer to memory inside this object, so they are released while the blocks still
  // exist and before the base runner is torn down.
  postprocess_params_buffer_.Reset(nullptr);
  image_params_buffer_.Reset(nullptr);
}

absl::Status SaliencyProcess::Import(int image_width, int image_height, int luma_size,
                                     const HyxBufferSource& luma, const HyxBufferSource& chroma,
                                     int map_width, int map_height, const HyxBufferSource& map,
                                     float chroma_u_max, float chroma_v_max, int stride,
                                     absl::Span<const float> aspect_ratios,
                                     absl::Span<const float> scales, void* box_results,
                                     bool evaluate_roi, absl::Span<const int> roi, bool first_flag,
                                     bool second_flag, float banned_zone_expansion) {
  // Comes before any change, so a refusal here leaves the blocks as they were. NaN is refused too,
  // since it compares unequal to 1.
  if (chroma_u_max != 1.0f || chroma_v_max != 1.0f)
    return util::InternalError("Chroma umax and vmax must be 1.0f.");
  image_params_ = {};
  image_params_.image_width = image_width;
  image_params_.image_height = image_height;
  image_params_.map_width = map_width;
  image_params_.map_height = map_height;
  image_params_.luma_size = luma_size;
  // Clearing first keeps values of an earlier Import out of the unused array slots and of the
  // region when none is evaluated.
  postprocess_params_ = {};
  postprocess_params_.map_width = map_width;
  postprocess_params_.map_height = map_height;
  postprocess_params_.one = 1;
  postprocess_params_.stride = stride;
  postprocess_params_.aspect_ratio_count = static_cast<uint32_t>(aspect_ratios.size());
  postprocess_params_.scale_count = static_cast<uint32_t>(scales.size());
  postprocess_params_.first_flag = first_flag;
  postprocess_params_.second_flag = second_flag;
  postprocess_params_.evaluate_roi = evaluate_roi;
  postprocess_params_.banned_zone_expansion = banned_zone_expansion;
  // Must come before the copies: each array has four slots, and a fifth aspect ratio would land on
  // scale_count. Empty spans are accepted and leave a count of 0.
  if (aspect_ratios.size() > 4) return util::InternalError("Wrong aspect ratio size.");
  if (scales.size() > 4) return util::InternalError("Wrong scale size.");
  std::copy(aspect_ratios.begin(), aspect_ratios.end(), postprocess_params_.aspect_ratios);
  std::copy(scales.begin(), scales.end(), postprocess_params_.scales);
  if (evaluate_roi) {
    if (roi.size() != 4) return util::InternalError("Wrong roi size.");
    std::copy(roi.begin(), roi.end(), postprocess_params_.roi);
  }

  VORA_ASSIGN_OR_RETURN(kel_input_view_, request_adapter()->GetDspInputBuffer(0));
  VORA_ASSIGN_OR_RETURN(kel_output_view_, request_adapter()->GetDspOutputBuffer(0));
  // Imported only after the checks on the arguments have passed and the blocks are filled, which
  // is why both can be marked clean below.
  VORA_ASSIGN_OR_RETURN(image_params_buffer_,
                        ImportHostBuffer(context()->device(), &image_params_, 64));
  VORA_ASSIGN_OR_RETURN(postprocess_params_buffer_,
                        ImportHostBuffer(context()->device(), &postprocess_params_, 128));
  image_params_dirty_ = false;
  postprocess_params_dirty_ = false;

  // For a 512 x 384 frame this is 196,608. The chroma entry must also cover the luma that precedes
  // it in its buffer: with a luma_size of 200,000 it spans 200,000 + 98,304 = 298,304 bytes.
  const uint32_t pixels = Product(image_width, image_height);
  const HyxBufferDescriptor buffers[kBufferCount] = {
      {image_params_buffer_.get(), 0, 0, true},
      {luma, pixels, 0, true},
      {chroma, static_cast<uint32_t>(luma_size) + pixels / 2, 0, true},
      {postprocess_params_buffer_.get(), 0, 0, true},
      {map, Product(map_width, map_height) * 4, 1, true},
      {box_results, 44, 1, true},
      {inference_command_buffer(), 0, 0, true},
      {kel_input_view_, 0, 0, true},
      {kel_output_view_, 0, 0, true},
      {acquire_command_buffer(), 0, 0, true},
      {release_command_buffer(), 0, 0, true},
  };
  return SetBuffers(buffers, kBufferCount);
}

absl::Status SaliencyProcess::UpdateBuffers(int image_width, int image_height, int map_width,
                                            int map_height, int luma_size, bool evaluate_roi,
                                            absl::Span<const int> roi, HyxCapi_Buffer* luma,
                                            HyxCapi_Buffer* chroma, HyxCapi_Buffer* map) {
  const SaliencyImageParams& image = image_params_;
  if (image.image_width != static_cast<uint32_t>(image_width) ||
      image.image_height != static_cast<uint32_t>(image_height) ||
      image.map_width != static_cast<uint32_t>(map_width) ||
      image.map_height != static_cast<uint32_t>(map_height) ||
      image.luma_size != static_cast<uint32_t>(luma_size)) {
    // The imported buffer refers to this same memory, so the fields are changed in place and need
    // a flush rather than a new import.
    image_params_.image_width = image_width;
    image_params_.image_height = image_height;
    image_params_.map_width = map_width;
    image_params_.map_height = map_height;
    image_params_.luma_size = luma_size;
    image_params_dirty_ = true;
  }
  // A block stays dirty until a flush of it succeeds, so that a failed flush is not forgotten.
  if (image_params_dirty_) {
    VORA_RETURN_IF_ERROR(Flush(image_params_buffer_.get()));
    image_params_dirty_ = false;
  }

  AfSaliencyPostprocessParams& post = postprocess_params_;
  // The region's coordinates are not compared with the old ones, so a frame that evaluates a
  // region always rewrites and flushes this block. Without a region, an unchanged map size costs
  // no flush. Switching the region off clears only the flag; the old coordinates stay in the
  // block.
  if (post.map_width != static_cast<uint32_t>(map_width) ||
      post.map_height != static_cast<uint32_t>(map_height) ||
      (post.evaluate_roi != 0) != evaluate_roi || evaluate_roi) {
    if (evaluate_roi) {
      if (roi.size() != 4) return util::InternalError("Wrong roi size.");
      std::copy(roi.begin(), roi.end(), post.roi);
    }
    post.evaluate_roi = evaluate_roi;
    post.map_width = map_width;
    post.map_height = map_height;
    postprocess_params_dirty_ = true;
  }
  if (postprocess_params_dirty_) {
    VORA_RETURN_IF_ERROR(Flush(postprocess_params_buffer_.get()));
    postprocess_params_dirty_ = false;
  }

  // Rebinding comes after the flushes, so an error above leaves the previous frame's buffers
  // bound. The box record, command blocks and accelerator views keep their bindings from Import.
  VORA_RETURN_IF_ERROR(SetBuffer(kLumaIndex, luma));
  VORA_RETURN_IF_ERROR(SetBuffer(kChromaIndex, chroma));
  VORA_RETURN_IF_ERROR(SetBuffer(kMapIndex, map));
  return absl::OkStatus();
}

absl::Status SaliencyProcess::Flush(HyxCapi_Buffer* buffer) {
  const int code = hyx::HyxCapi().HyxCapi_Buffer_Flush(buffer);
  // Any nonzero code is a failure; the early return in UpdateBuffers then leaves the dirty flag
  // set.
  if (code != 0)
    return util::InternalError(absl::StrFormat("HyxCapi_Buffer_Flush failed: %d", code));
  return absl::OkStatus();
}

}  // namespace hardware::tarnex::qtx
