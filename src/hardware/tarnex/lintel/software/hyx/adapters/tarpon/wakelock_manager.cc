#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/wakelock_manager.h"

#include <utility>

#include "absl/log/log.h"
#include "util/status_macros.h"

namespace hardware::tarnex::hyx::adapters {

using utils::HyxBackgroundTask;

TimedKelWakelockManager::TimedKelWakelockManager(
    const platforms::tarpon::api2_stable::VirtualDevice* virtual_device,
    std::shared_ptr<platforms::tarpon::api2_stable::WakeLock> wake_lock,
    std::unique_ptr<utils::HyxBackgroundProcessor> processor, absl::Duration delay)
    : TimedKelWakelockManager(
          CreateRuntimeKelFirmwareWakelock(virtual_device, std::move(wake_lock)),
          std::move(processor), delay) {}

TimedKelWakelockManager::TimedKelWakelockManager(
    std::unique_ptr<KelFirmwareWakelock> firmware,
    std::unique_ptr<utils::HyxBackgroundProcessor> processor, absl::Duration delay)
    : firmware_(std::move(firmware)),
      processor_(std::move(processor)),
      // Periodic, so that an expiry that finds the wakelock in use simply comes again.
      release_task_(HyxBackgroundTask::CreatePeriodicTask(
          [this] { ReleaseIfUnused(); }, absl::ToInt64Microseconds(delay), /*one_shot=*/false)) {}

TimedKelWakelockManager::~TimedKelWakelockManager() {
  // Before taking the mutex: the timed release runs under the task's lock and then takes ours.
  if (const absl::Status status = processor_->Cancel(release_task_); !status.ok()) {
    LOG(ERROR) << "Unable to cancel KEL wakelock release task.";
  }
  {
    const absl::MutexLock lock(&mutex_);
    if (count_ >= 1) {
      LOG(FATAL) << "KEL Wakelock Acquire/Release count mismatch. Wakelock manager is being "
                    "deleted without kel wakelock release. ";
    }
    if (acquired_) ReleaseFirmware();
  }
  release_task_.reset();
  processor_.reset();
}

absl::Status TimedKelWakelockManager::Acquire() {
  const absl::MutexLock lock(&mutex_);
  ++count_;
  // Whenever the wakelock is not held, not only for the first user: a user that overlaps one
  // whose acquire failed must not be told that it holds the wakelock.
  if (acquired_) return absl::OkStatus();
  VORA_RETURN_IF_ERROR(firmware_->Acquire());
  if (!release_task_->PauseTimer().ok()) LOG(ERROR) << "Error pausing KEL wakelock release task.";
  acquired_ = true;
  LOG(INFO) << "HYX Interop Adapter acquired the KEL firmware wakelock.";
  return absl::OkStatus();
}

absl::Status TimedKelWakelockManager::Release() {
  const absl::MutexLock lock(&mutex_);
  if (count_ == 0) LOG(FATAL) << "Release called without acquiring the wakelock.";
  if (--count_ > 0) return absl::OkStatus();
  if (release_task_->GetState() != HyxBackgroundTask::kIdle) {
    VORA_RETURN_IF_ERROR(release_task_->ResetTimer());
  } else {
    VORA_RETURN_IF_ERROR(processor_->Schedule(release_task_));
  }
  return absl::OkStatus();
}

void TimedKelWakelockManager::ReleaseIfUnused() {
  const absl::MutexLock lock(&mutex_);
  if (count_ < 1 && acquired_) ReleaseFirmware();
}

void TimedKelWakelockManager::ReleaseFirmware() {
  if (firmware_->Release().ok()) {
    LOG(INFO) << "HYX Interop Adapter released the KEL firmware wakelock.";
  } else {
    LOG(ERROR) << "KelWakelockManager failed to release wakelock.";
  }
  if (!release_task_->PauseTimer().ok()) LOG(ERROR) << "Error pausing KEL wakelock release task.";
  acquired_ = false;
}

ScopedKelWakelock::ScopedKelWakelock(TimedKelWakelockManager* manager) : manager_(manager) {
  if (!manager_->Acquire().ok()) LOG(ERROR) << "Not able to acquire kel wakelock";
}

ScopedKelWakelock::~ScopedKelWakelock() {
  if (!manager_->Release().ok()) LOG(ERROR) << "Not able to release kel wakelock";
}

}  // namespace hardware::tarnex::hyx::adapters
