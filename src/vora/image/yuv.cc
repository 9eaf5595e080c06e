/*
 * Builds views of the luma and chroma planes over memory the caller owns. The buffer constructor
 * derives both planes and delegates to the one that checks them.
 */
#include "vora/image/yuv.h"

#include <cstdint>

#include "absl/log/check.h"

namespace vora {
namespace {

nda::array_ref<uint8_t> Chroma(int width, int height, uint8_t* data) {
  // The frame holds fewer than 2^31 luma samples. Integer arithmetic, as the pointer may be null.
  const int32_t offset = width * height;
  auto* base =
      reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(data) + static_cast<intptr_t>(offset));
  // For 640 x 480 the chroma starts at byte 307200 and is 320 x 240 with rows 640 bytes apart.
  return nda::array_ref<uint8_t>(base, nda::shape{{0, width / 2}, {0, height / 2, width}, 2});
}

}  // namespace

YuvImageView::YuvImageView(int width, int height, uint8_t* data, YuvFormat format)
    : YuvImageView(nda::array_ref<uint8_t>(data, nda::shape{{0, width, 1}, {0, height, width}, 1}),
                   Chroma(width, height, data), format) {}

YuvImageView::YuvImageView(const nda::array_ref<uint8_t>& luma,
                           const nda::array_ref<uint8_t>& chroma, YuvFormat format)
    : luma_(luma), chroma_(chroma), format_(format) {
  CHECK_EQ(luma.empty(), chroma.empty());
  // Halving rounds down, so an odd size fails here: width 5 gives chroma width 2, and 2 x 2 is not
  // 5.
  CHECK_EQ(luma.width(), chroma.width() * 2);
  CHECK_EQ(luma.height(), chroma.height() * 2);
  if (!chroma.empty()) CHECK_EQ(chroma.channels(), 2);
}

}  // namespace vora
