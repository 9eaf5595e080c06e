/*
 * Swaps x and y of 8-bit images by handing descriptors to a Halide pipeline chosen by element
 * size. Transpose first tries to fuse the channels of a pixel into one wider element, which
 * FusedBits decides and Fuse carries out; small blocks are copied sample by sample instead.
 */
#include "vora/image_proc/transpose.h"

#include "absl/log/check.h"
#include "vora/image_proc/halide_descriptor.h"
#include "vora/image_proc/pipelines/transpose_u16.h"
#include "vora/image_proc/pipelines/transpose_u32.h"
#include "vora/image_proc/pipelines/transpose_u8.h"

namespace vora {
namespace {

// The element width that the descriptor's pixels would fuse into, or 0.
int FusedBits(const halide_buffer_t& buffer) {
  const int bits = buffer.type.bits;
  // Widest first: four 8-bit channels become 32 bits, two become 16. The stride test precedes the
  // remainder, which therefore does not divide by zero.
  for (const int wide : {32, 16}) {
    if (wide <= bits) break;
    const halide_dimension_t* d = buffer.dim;
    if (d[0].stride == wide / bits && d[2].extent == wide / bits && d[2].min == 0 &&
        d[1].stride % d[0].stride == 0) {
      return wide;
    }
  }
  return 0;
}

void Fuse(halide_buffer_t& buffer, int wide) {
  halide_dimension_t* d = buffer.dim;
  // Kept because d[0].stride is overwritten before the row stride is divided: with four channels,
  // a row stride of 16 samples becomes 4 elements.
  const int32_t x_stride = d[0].stride;
  buffer.type = halide_type_t(halide_type_uint, static_cast<uint8_t>(wide), 1);
  d[0].stride = 1;
  d[1].stride /= x_stride;
  d[2] = {0, 1, 1, 0};
}

void TransposeSamples(const nda::array_ref<const uint8_t>& src,
                      const nda::array_ref<uint8_t>& dst) {
  for (nda::index_t y = dst.y().min; y <= dst.y().max(); ++y)
    for (nda::index_t x = dst.x().min; x <= dst.x().max(); ++x)
      for (nda::index_t c = 0; c < dst.channels(); ++c) dst(x, y, c) = src(y, x, c);
}

}  // namespace

bool FuseChannelsIntoElement(halide_buffer_t& buffer) {
  const int wide = FusedBits(buffer);
  if (wide == 0) {
    // Even without fusing, the type becomes unsigned with one lane, at its old width.
    buffer.type = halide_type_t(halide_type_uint, buffer.type.bits, 1);
    return false;
  }
  Fuse(buffer, wide);
  return true;
}

void Transpose(const nda::array_ref<const uint8_t>& src, const nda::array_ref<uint8_t>& dst) {
  if (dst.width() < 8 || dst.height() < 8) {
    TransposeSamples(src, dst);
    return;
  }
  HalideDescriptor src_buf(src);
  HalideDescriptor dst_buf(dst);
  // Both or neither: the pipelines take one element type for both images.
  const int wide = FusedBits(*src_buf);
  if (wide != 0 && FusedBits(*dst_buf) == wide) {
    Fuse(*src_buf, wide);
    Fuse(*dst_buf, wide);
  }
  switch ((src_buf->type.bits + 7) / 8) {
    case 1:
      // A pipeline that returns an error stops the process.
      CHECK_EQ(0, TransposeU8Halide(src_buf.get(), dst_buf.get()));
      break;
    case 2:
      CHECK_EQ(0, TransposeU16Halide(src_buf.get(), dst_buf.get()));
      break;
    case 4:
      CHECK_EQ(0, TransposeU32Halide(src_buf.get(), dst_buf.get()));
      break;
    default:
      TransposeSamples(src, dst);
  }
}

}  // namespace vora
