// Keeps the accelerator firmware awake while anyone needs it, and for a while after.
#pragma once

#include <cstdint>
#include <memory>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/kel_firmware_wakelock.h"
#include "hardware/tarnex/lintel/software/hyx/utils/background_processor/background_processor.h"
#include "platforms/tarpon/api2_stable/owners.h"

namespace hardware::tarnex::hyx::adapters {

// Holds the firmware wakelock while at least one user has acquired it, and gives it back `delay`
// after the last user let go, from the processor's thread; users that follow each other within
// the delay thus cost no firmware request. Thread-safe. Every Acquire must be matched by a Release
// before the manager goes: one that is not stops the process.
class TimedKelWakelockManager {
 public:
  // Asks the accelerator runtime for the wakelock that `wake_lock` names. The virtual device must
  // outlive the manager. Makes no firmware request yet.
  TimedKelWakelockManager(const platforms::tarpon::api2_stable::VirtualDevice* virtual_device,
                          std::shared_ptr<platforms::tarpon::api2_stable::WakeLock> wake_lock,
                          std::unique_ptr<utils::HyxBackgroundProcessor> processor,
                          absl::Duration delay);
  TimedKelWakelockManager(std::unique_ptr<KelFirmwareWakelock> firmware,
                          std::unique_ptr<utils::HyxBackgroundProcessor> processor,
                          absl::Duration delay);
  // Gives a wakelock still held back at once, and joins the processor's thread.
  ~TimedKelWakelockManager();
  TimedKelWakelockManager(const TimedKelWakelockManager&) = delete;
  TimedKelWakelockManager& operator=(const TimedKelWakelockManager&) = delete;

  // Counts one more user and makes sure that the firmware wakelock is held. On failure the user
  // is counted all the same: its Release undoes that.
  absl::Status Acquire();
  // Counts one user less; when none is left, starts the delay after which the wakelock goes.
  absl::Status Release();

 private:
  void ReleaseIfUnused();
  // Gives the wakelock back now and stops the timer.
  void ReleaseFirmware() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const std::unique_ptr<KelFirmwareWakelock> firmware_;
  absl::Mutex mutex_;
  bool acquired_ ABSL_GUARDED_BY(mutex_) = false;
  int32_t count_ ABSL_GUARDED_BY(mutex_) = 0;
  std::unique_ptr<utils::HyxBackgroundProcessor> processor_;
  std::shared_ptr<utils::HyxBackgroundTask> release_task_;
};

// Holds the manager's wakelock while it lives. Failures are logged, not returned: the user goes
// on without the wakelock, and the count stays balanced.
class ScopedKelWakelock {
 public:
  explicit ScopedKelWakelock(TimedKelWakelockManager* manager);
  ~ScopedKelWakelock();
  ScopedKelWakelock(const ScopedKelWakelock&) = delete;
  ScopedKelWakelock& operator=(const ScopedKelWakelock&) = delete;

 private:
  TimedKelWakelockManager* const manager_;
};

}  // namespace hardware::tarnex::hyx::adapters
