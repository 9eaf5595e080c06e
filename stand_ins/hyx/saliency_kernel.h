// The host function behind the saliency kernel "yuv_saliency_process".
#pragma once

#include "stand_ins/hyx/kernels.h"

namespace hyx_stand_in {

// Reads an NV12 frame, has the accelerator compute the saliency map through the packed commands,
// writes the map and searches it for two boxes. Returns 0 on success.
int SaliencyKernel(const KernelCall& call);

}  // namespace hyx_stand_in
