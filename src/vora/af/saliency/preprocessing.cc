/*
 * Resamples the luma and chroma planes one after the other into temporary images of the
 * destination's size, then interleaves both into the float destination. As the first write to the
 * destination comes after both resamplings, a failure in either leaves it as it was.
 */
#include "vora/af/saliency/preprocessing.h"

#include <cstdint>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "vora/base/trace_section.h"
#include "vora/image/sample_allocator.h"
#include "vora/image_proc/resample.h"

namespace vora::af {
namespace {

constexpr nda::index_t kChannels = 3;

// One multiplication, not a division: the network was trained on exactly these values.
constexpr float kScale = 1.0f / 255.0f;

// Keeps the plane's row stride, so row padding is skipped, but states a column stride of 1 and a
// single channel.
nda::array_ref<const uint8_t> OneChannel(const nda::array_ref<uint8_t>& plane) {
  return nda::array_ref<const uint8_t>(
      plane.base(), nda::shape{{0, plane.width(), 1}, {0, plane.height(), plane.y().stride}, 1});
}

void Interleave(const ImageArray& luma, const ImageArray& chroma,
                const nda::array_ref<float>& dst) {
  for (nda::index_t y = 0; y < dst.height(); ++y) {
    const uint8_t* l = &luma(0, y);
    const uint8_t* uv = &chroma(0, y);
    float* out = &dst(0, y);
    // Taken from the view, so a destination with gaps between its pixels keeps them unwritten.
    const nda::index_t step = dst.x().stride;
    for (nda::index_t x = 0; x < dst.width(); ++x) {
      out[x * step + 0] = static_cast<float>(l[x]) * kScale;
      // The chroma image holds U and V side by side: for x = 5, bytes 10 and 11 become channels 1
      // and 2 of pixel 5.
      out[x * step + 1] = static_cast<float>(uv[2 * x]) * kScale;
      out[x * step + 2] = static_cast<float>(uv[2 * x + 1]) * kScale;
    }
  }
}

}  // namespace

bool PreprocessYuv(const YuvImageView& src, const nda::array_ref<float>& dst,
                   const Context& context) {
  const ScopedTraceSection trace("PreprocessYuv()");
  CHECK(src.yuv_format() == YuvFormat::kNv12);
  CHECK_EQ(dst.channels(), kChannels);

  const ImageArray luma(dst.width(), dst.height(), 1);
  if (!Resample(OneChannel(src.luma()), nullptr, luma.ref(), context, {-1.0f, -1.0f})) {
    LOG(ERROR) << "Failed to downsample the luma plane.";
    return false;
  }
  const ImageArray chroma(dst.width(), dst.height(), 2);
  if (!Resample(src.chroma(), nullptr, chroma.ref(), context, {-1.0f, -1.0f})) {
    LOG(ERROR) << "Failed to downsample the chroma plane.";
    return false;
  }
  Interleave(luma, chroma, dst);
  return true;
}

}  // namespace vora::af
