// Turns an NV12 frame into the saliency network's input.
#pragma once

#include "nda/array.h"
#include "vora/base/task_system.h"
#include "vora/image/yuv.h"

namespace vora::af {

// Resamples the luma and the chroma plane each to `dst`'s size and writes them interleaved as Y, U,
// V floats, each sample scaled from 0..255 to 0..1 (chroma stays centred on 128/255). `src` must be
// NV12 and `dst` must have three channels; anything else ends the process. Returns false, with
// `dst` untouched and the reason logged, when a plane cannot be resampled (an empty frame or
// destination, say). Keeps no state; `context`'s task system runs the resampling.
bool PreprocessYuv(const YuvImageView& src, const nda::array_ref<float>& dst,
                   const Context& context);

}  // namespace vora::af
