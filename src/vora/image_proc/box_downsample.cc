/*
 * Downsamples by handing both images to the pipeline made for the factor, and splits larger powers
 * of two into several passes. Each pass calls the same function again, so it has its own trace
 * section and its own checks.
 */
#include "vora/image_proc/box_downsample.h"

#include "vora/base/trace_section.h"
#include "vora/image/sample_allocator.h"
#include "vora/image_proc/halide_descriptor.h"
#include "vora/image_proc/pipelines/box_downsample_16x.h"
#include "vora/image_proc/pipelines/box_downsample_2x.h"
#include "vora/image_proc/pipelines/box_downsample_4x.h"
#include "vora/image_proc/pipelines/box_downsample_8x.h"

namespace vora {
namespace {

using Pipeline = int (*)(const void*, halide_buffer_t*, halide_buffer_t*);

Pipeline PipelineFor(int32_t factor) {
  switch (factor) {
    case 2:
      return BoxDownsample2xU8Halide;
    case 4:
      return BoxDownsample4xU8Halide;
    case 8:
      return BoxDownsample8xU8Halide;
    case 16:
      return BoxDownsample16xU8Halide;
    default:
      return nullptr;
  }
}

}  // namespace

bool BoxDownsample(const nda::array_ref<const uint8_t>& src, const nda::array_ref<uint8_t>& dst,
                   const Context& context) {
  const ScopedTraceSection trace("BoxDownsample");
  const int32_t factor = static_cast<int32_t>(src.width()) / static_cast<int32_t>(dst.width());
  // Multiplying back catches remainders and unequal axes: 100 to 30 gives factor 3, and 3 x 30 is
  // not 100.
  if (factor * dst.width() != src.width() || factor * dst.height() != src.height()) return false;
  if (const Pipeline pipeline = PipelineFor(factor)) {
    HalideDescriptor src_buf(src);
    HalideDescriptor dst_buf(dst);
    return pipeline(&context, src_buf.get(), dst_buf.get()) == 0;
  }
  // A power of two has a single bit set, so the mask gives 0 for 32 but 32 for 48.
  if (factor <= 16 || (factor & (factor - 1)) != 0) return false;
  // The size divides exactly, as the factor is a multiple of 16. Factor 64 runs as 16 and then 4;
  // factor 512 as 16, 16 and 2.
  const ImageArray reduced(src.width() / 16, src.height() / 16, dst.channels());
  return BoxDownsample(src, reduced.ref(), context) && BoxDownsample(reduced.cref(), dst, context);
}

}  // namespace vora
