// Rewrites kernel text for the Adreno extensions that PoCL lacks, so that the kernels run as
// written on the CPU device.
#pragma once

#include <string>

namespace stand_in::opencl {

// Emulates the subgroup constant loads with each work item as a subgroup of its own, whose id is
// `sub_group_id`. The scratch "xmem" becomes a private array that starts as NaN; a load records
// what to copy, checked against the scratch's bounds, and the sync copies it. A read that no sync
// has filled, a load out of bounds, or a read just outside the scratch therefore yields NaN. Source
// without the loads is returned as it is.
std::string EmulateConstantLoads(std::string source, int sub_group_id);

// Emulates half precision with _Float16 vectors, for a device that offers no native halves.
std::string EmulateHalfPrecision(std::string source);

// Declares the samplers that the delegate leaves out on a device without images.
std::string DeclareSamplers(std::string source);

// Removes the Adreno compiler options that PoCL does not know.
std::string StripAdrenoOptions(std::string options);

}  // namespace stand_in::opencl
