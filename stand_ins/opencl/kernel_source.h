// Rewrites kernel text for what PoCL lacks, so that the kernels run as written on the CPU device.
// The constant loads have their own rewriting.
#pragma once

#include <string>

namespace stand_in::opencl {

// Emulates half precision with _Float16 vectors, for a device that offers no native halves.
std::string EmulateHalfPrecision(std::string source);

// Declares the samplers that the delegate leaves out on a device without images.
std::string DeclareSamplers(std::string source);

// Removes the Adreno compiler options that PoCL does not know.
std::string StripAdrenoOptions(const std::string& options);

}  // namespace stand_in::opencl
