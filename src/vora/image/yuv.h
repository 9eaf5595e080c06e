// Views of semi-planar YUV frames.
#pragma once

#include <cstdint>

#include "nda/array.h"

namespace vora {

enum class YuvFormat : int32_t {
  // A luma plane followed by one chroma plane of interleaved U and V, both with the same row
  // stride.
  kNv12 = 1,
};

// One frame: a full-resolution luma plane (one channel, sample stride 1) and a half-resolution
// chroma plane of two interleaved channels. Owns no samples; copies refer to the same ones.
class YuvImageView {
 public:
  // Over one NV12 buffer of `width` x `height` luma samples followed by the chroma samples, rows of
  // `width` bytes in both planes. Width and height must be even, and `data` may be null only for an
  // empty frame; otherwise the process ends.
  YuvImageView(int width, int height, uint8_t* data, YuvFormat format);
  // Ends the process unless both planes are empty or neither is, the luma is twice the chroma's
  // size in both axes and a non-empty chroma has two channels.
  YuvImageView(const nda::array_ref<uint8_t>& luma, const nda::array_ref<uint8_t>& chroma,
               YuvFormat format);

  const nda::array_ref<uint8_t>& luma() const { return luma_; }
  const nda::array_ref<uint8_t>& chroma() const { return chroma_; }
  YuvFormat yuv_format() const { return format_; }

 private:
  nda::array_ref<uint8_t> luma_;
  nda::array_ref<uint8_t> chroma_;
  YuvFormat format_;
};

}  // namespace vora
