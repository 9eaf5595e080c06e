// The DSP side of the saliency computation: the kernel "yuv_saliency_process" takes an NV12
// frame, has the accelerator compute the saliency map, writes the map into the caller's buffer
// and searches it for two boxes, which it writes into the caller's 44-byte record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi.h"
#include "hardware/tarnex/qtx/dsp/dsp_context.h"
#include "hardware/tarnex/qtx/dsp/dsp_kel_interop_runner.h"
#include "hardware/tarnex/qtx/dsp/hyx_buffer_pool.h"
#include "hardware/tarnex/qtx/dsp/scoped_hyx_object.h"

namespace hardware::tarnex::qtx {

// What the kernel reads of the frame. 64 bytes, imported in place.
struct alignas(64) SaliencyImageParams {
  uint32_t image_width;
  uint32_t image_height;
  uint32_t map_width;
  uint32_t map_height;
  uint32_t luma_size;  // Bytes of the luma plane; the chroma plane starts there in its buffer.
  uint8_t reserved[44];
};
static_assert(sizeof(SaliencyImageParams) == 64);

// What the kernel's box search reads. 128 bytes, imported in place.
struct alignas(64) AfSaliencyPostprocessParams {
  uint32_t map_width;
  uint32_t map_height;
  uint32_t one;
  int32_t stride;
  uint32_t aspect_ratio_count;
  float aspect_ratios[4];
  uint32_t scale_count;
  float scales[4];
  uint8_t evaluate_roi;
  uint8_t padding0[3];
  int32_t roi[4];  // x, y, width, height, in map pixels.
  uint8_t first_flag;
  uint8_t second_flag;
  uint8_t padding1[2];
  float banned_zone_expansion;
  uint8_t reserved[44];
};
static_assert(sizeof(AfSaliencyPostprocessParams) == 128);
static_assert(offsetof(AfSaliencyPostprocessParams, evaluate_roi) == 56);
static_assert(offsetof(AfSaliencyPostprocessParams, roi) == 60);
static_assert(offsetof(AfSaliencyPostprocessParams, first_flag) == 76);
static_assert(offsetof(AfSaliencyPostprocessParams, banned_zone_expansion) == 80);

// Call Import once, then UpdateBuffers before every later Run. The kernel reads both blocks
// inside the object, which therefore never moves. Not thread-safe.
class alignas(64) SaliencyProcess : public DSPKELInteropRunner {
 public:
  // Fails when the DSP or the accelerator cannot be set up. The graph's bytes are not copied: they
  // must stay in place, unchanged, until the process goes, for the accelerator may read them.
  static absl::StatusOr<std::unique_ptr<SaliencyProcess>> Create(DspContext* context,
                                                                 const void* graph,
                                                                 size_t graph_size,
                                                                 uint8_t priority);
  ~SaliencyProcess() override;

  // Fills both blocks and binds the kernel's eleven buffers. `box_results` is the caller's
  // 44-byte record, imported by address: it must stay where it is for the life of the process.
  absl::Status Import(int image_width, int image_height, int luma_size, const HyxBufferSource& luma,
                      const HyxBufferSource& chroma, int map_width, int map_height,
                      const HyxBufferSource& map, float chroma_u_max, float chroma_v_max,
                      int stride, absl::Span<const float> aspect_ratios,
                      absl::Span<const float> scales, void* box_results, bool evaluate_roi,
                      absl::Span<const int> roi, bool first_flag, bool second_flag,
                      float banned_zone_expansion);

  // Rewrites what changed of the blocks and rebinds the frame and the map. A block whose flush
  // fails is flushed again on the next call.
  absl::Status UpdateBuffers(int image_width, int image_height, int map_width, int map_height,
                             int luma_size, bool evaluate_roi, absl::Span<const int> roi,
                             HyxCapi_Buffer* luma, HyxCapi_Buffer* chroma, HyxCapi_Buffer* map);

 private:
  SaliencyProcess(DspContext* context, const void* graph, size_t graph_size, uint8_t priority);

  absl::Status Flush(HyxCapi_Buffer* buffer);

  SaliencyImageParams image_params_{};
  AfSaliencyPostprocessParams postprocess_params_{};
  HyxCapi_Buffer* kel_input_view_ = nullptr;   // Owned by the request adapter.
  HyxCapi_Buffer* kel_output_view_ = nullptr;  // Owned by the request adapter.
  ScopedHyxObject<HyxCapi_Buffer> image_params_buffer_;
  ScopedHyxObject<HyxCapi_Buffer> postprocess_params_buffer_;
  // Blocks changed since their last successful flush.
  bool image_params_dirty_ = false;
  bool postprocess_params_dirty_ = false;
};

}  // namespace hardware::tarnex::qtx
