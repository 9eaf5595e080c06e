// What tests and the DSP runtime stand-in may ask of the accelerator's side of the DSP road.
#pragma once

#include <cstdint>

extern "C" {
// Runs the packed command of `size` bytes at device `address` on the device that `master_fd`
// stands for, as the accelerator's firmware would for a DSP. Returns 0 or a canonical code.
int CorvaxStandIn_ExecuteCommand(int master_fd, uint64_t address, uint32_t size);
}

namespace stand_in::control {

// Wake locks held now, and acquisitions since the process started, over all devices.
int HeldRuntimeWakeLocks();
int RuntimeWakeLockAcquisitions();

}  // namespace stand_in::control
