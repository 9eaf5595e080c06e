// The Adreno subgroup constant loads, carried out on PoCL's CPU device.
//
// A kernel that uses them is rewritten so that its work items form subgroups of the presented
// GPU's full-SIMD wave (the only mode in which the vendor's compiler builds the loads), several to
// a work group, each under a physical id as the hardware hands them out: the resident waves take
// distinct ids, counted down from the top one, so that every dispatch meets the highest id and one
// of as many subgroups as the concurrency limit meets every id it allows; the limit of
// "qcom_max_concurrent_subgroups" keeps them to the top ids, and on most models the ids carry bits
// above the wave's number. A load is one per subgroup, so its lanes must pass the same arguments;
// it must read inside a "sub_group_uniform" buffer and write inside the scratch of
// "max_constant_size", and the slots of two resident waves must not overlap. Each lane keeps its
// own copy of the scratch, which starts as NaN and receives a load at the next sync; since the
// lanes of a subgroup load alike, the copies hold what the shared slot would. A load that breaks a
// rule leaves NaN, and so does a read outside the scratch; either records a fault, which fails the
// dispatch. What the vendor's compiler refuses (a missing or misplaced pragma or attribute, a bad
// value) fails the build.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "stand_ins/opencl/control.h"

namespace stand_in::opencl {

// What the stand-in needs to dispatch a rewritten kernel, whose last argument is its state.
struct ConstantLoadKernel {
  std::vector<int> uniform_arguments;  // of the "sub_group_uniform" buffers, in order
  int scratch_argument = 0;
  int scratch_elements = 0;  // of 16 bytes
  int state_argument = 0;
  int lanes = 0;  // of a subgroup
};

// The kernel's state, in ints: the faults, a bit for each wave that loaded, the byte sizes of the
// uniform buffers, the wave that owns each scratch element (-1 for none), then the load count and
// signature of each subgroup.
inline constexpr int kStateFaults = 0;
inline constexpr int kStateWaves = 1;
inline constexpr int kStateSizes = 2;
int StateOwners(const ConstantLoadKernel& kernel);
int StateSubgroups(const ConstantLoadKernel& kernel);

// Bits of the faults word.
enum ConstantLoadFault : int {
  kLanesDisagree = 1,
  kSlotsOverlap = 2,
  kOutsideSource = 4,
  kOutsideScratch = 8,
  kSourceNotUniform = 16,
  kNotIntoScratch = 32,
  kReadOutsideScratch = 64,
};
std::string DescribeFaults(int faults);

struct EmulatedSource {
  std::string source;
  // Absent when the source uses no constant loads, or breaks a rule of the compiler, in which case
  // the source carries an #error that names it.
  std::optional<ConstantLoadKernel> kernel;
};

// Rewrites `source` for `gpu`; source without the Adreno subgroup built-ins is returned as it is.
EmulatedSource EmulateConstantLoads(std::string source, const control::OpenClGpu& gpu);

// The compiler option that every kernel with constant loads needs, as one word of the options.
inline constexpr char kFullSimdOption[] = "-qcom-accelerate-16-bit=true";
bool HasFullSimdOption(const std::string& options);

// One line of text for a program binary, and back.
std::string SerializeKernel(const ConstantLoadKernel& kernel);
std::optional<ConstantLoadKernel> ParseKernel(const std::string& text);

}  // namespace stand_in::opencl
