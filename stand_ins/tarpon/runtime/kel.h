// What the accelerator offers a DSP that drives it: wake locks, a master descriptor that names
// the device, and packed commands that the DSP replays at a device address.
#pragma once

#include <cstdint>
#include <memory>

#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"
#include "stand_ins/tarpon/runtime/kel_control.h"
#include "stand_ins/tarpon/runtime/master_descriptor.h"
#include "stand_ins/tarpon/runtime/objects.h"

namespace stand_in::tarpon {

inline constexpr char kWakeLock[] = "wake lock";

// The device that a master descriptor stands for, or null.
TarponApi2_VirtualDevice* DeviceOfMasterDescriptor(int fd);

// Device mappings, by address, so that a command can reach the memory it names.
void NoteDeviceMapping(const TarponApi2_Buffer& buffer);
void ForgetDeviceMapping(const TarponApi2_Buffer& buffer);

// Commands name graphs by number; an unregistered graph is gone from them.
void ForgetGraph(const TarponApi2_Graph* graph);

// Runs an acquire or release request at once; returns its status.
TarponApi2_Status SubmitWakeLockRequest(TarponApi2_Request* request);

// Marks the wake lock held or free.
void SetWakeLockHeld(TarponApi2_WakeLock* wake_lock, bool held);

// The live wake lock of that number, or null.
TarponApi2_WakeLock* FindWakeLock(uint64_t number);

}  // namespace stand_in::tarpon

struct TarponApi2_WakeLock : stand_in::tarpon::Counted<stand_in::tarpon::kWakeLock> {
  TarponApi2_VirtualDevice* device = nullptr;
  int32_t power_state = 0;
  int32_t memory_power_state = 0;
  uint64_t number = 0;  // How commands name it.
  bool held = false;    // Guarded by the wake-lock registry's mutex.
};
