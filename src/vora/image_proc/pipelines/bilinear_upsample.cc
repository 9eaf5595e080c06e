// The bilinear upsampler's entry point. A NaN rate gives the step 0, as does an infinite one; the
// generated code assumes finite floating point, so both reach it as a huge finite rate, whose step
// rounds to 0 as well.
#include "vora/image_proc/pipelines/bilinear_upsample.h"

#include <cmath>

extern "C" int vora_bilinear_upsample_u8_generated(const void* user_context, halide_buffer_t* input,
                                                   float rate_x, float rate_y,
                                                   halide_buffer_t* output);

namespace vora {
namespace {

float Finite(float rate) { return std::isfinite(rate) ? rate : 1e30f; }

}  // namespace

int BilinearUpsampleU8Halide(const void* user_context, halide_buffer_t* input, float rate_x,
                             float rate_y, halide_buffer_t* output) {
  return vora_bilinear_upsample_u8_generated(user_context, input, Finite(rate_x), Finite(rate_y),
                                             output);
}

}  // namespace vora
