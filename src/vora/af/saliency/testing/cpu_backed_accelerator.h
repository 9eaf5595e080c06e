// An accelerator for tests of the runner on its default road: its delegate takes the whole
// network and runs it on the CPU in an interpreter of its own, reading the input from and writing
// the output to the memory imported for them, as the accelerator does. Invocations can be made to
// fail. Not thread-safe; one delegate at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "vora/lensform/inference/accelerator_delegate.h"

namespace vora::af::testing {

struct CpuBackedAccelerator {
  static CpuBackedAccelerator& Get();

  int failures_to_inject = 0;  // The next this many invocations fail.
  int invocations = 0;         // Those that ran the network.
  struct Import {
    const void* host_address;
    size_t size;
  };
  std::map<int32_t, Import> imports;  // The handles not yet freed.
};

}  // namespace vora::af::testing
