// How tests make the stand-in OpenCL present a chosen GPU. By default it presents the CPU device
// as it is. Its state lives in a library of its own; thread-safe.
#pragma once

#include <optional>
#include <string>

namespace stand_in::control {

// A GPU that the stand-in presents in place of the CPU device.
struct OpenClGpu {
  std::string name;
  std::string vendor;
  std::string driver_version;
  std::string opencl_c_version;
  int compute_units = 1;
  // Offers half precision, which kernels then get in emulation.
  bool fp16 = false;
  // Offers the recordable queues, with this limit of dispatches per recording.
  bool recordable_queues = true;
  int max_dispatches_per_recording = 4;
  // Subgroups (waves) of the constant loads: the lanes of one are consecutive work items of a work
  // group, as many as a wave of the full-SIMD mode holds, the only mode that builds the loads.
  // `waves` subgroups can be resident at once, each under a physical id of its own.
  int full_simd_wave_lanes = 128;
  int waves = 16;
  // The physical ids carry bits above the wave's number, which kernels must mask off.
  bool sub_group_ids_carry_high_bits = true;
};

// An Adreno of `model` (such as 650) whose compiler has the major version `compiler_major`.
OpenClGpu Adreno(int model, int compiler_major = 37);

// Presents `gpu` from the next query on; nullopt returns to the CPU device.
void PresentOpenClGpu(std::optional<OpenClGpu> gpu);
std::optional<OpenClGpu> PresentedOpenClGpu();

}  // namespace stand_in::control
