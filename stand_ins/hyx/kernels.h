// The host functions that stand in for the functions of DSP kernel libraries. A library image
// names a function in its symbol table; running it runs the host function of that name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace hyx_stand_in {

// One argument of a run.
struct KernelBuffer {
  const uint8_t* seen;  // What the DSP reads: the bytes of the last flush, or the memory itself.
  uint8_t* memory;      // Where the DSP writes: the memory itself.
  uint32_t size;
  uint32_t access_type;
};

class KelConnection;

// What a kernel is given: its buffers in argument order, and the device's connection to the
// accelerator (null when it has none).
struct KernelCall {
  std::vector<KernelBuffer> buffers;
  const KelConnection* kel = nullptr;
};

// Returns 0 on success.
using HostKernel = int (*)(const KernelCall& call);

// The host function that runs a DSP function of this name, or null.
HostKernel FindHostKernel(std::string_view name);

}  // namespace hyx_stand_in
