#include "hardware/tarnex/lintel/software/hyx/utils/background_processor/background_processor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace hardware::tarnex::hyx::utils {

absl::StatusOr<std::unique_ptr<HyxBackgroundProcessor>> HyxBackgroundProcessor::Create() {
  const int epoll_fd = epoll_create(1);
  if (epoll_fd < 0) {
    return util::InternalError(absl::StrFormat("epoll_create failed with errno (%d)", errno));
  }
  return std::unique_ptr<HyxBackgroundProcessor>(new HyxBackgroundProcessor(epoll_fd));
}

HyxBackgroundProcessor::HyxBackgroundProcessor(int epoll_fd)
    : epoll_fd_(epoll_fd), worker_(&HyxBackgroundProcessor::Loop, this) {}

HyxBackgroundProcessor::~HyxBackgroundProcessor() {
  std::shared_ptr<HyxBackgroundTask> terminator = HyxBackgroundTask::CreateTerminatorTask();
  VLOG(5) << "HyxBackgroundProcessor: Scheduling terminator task.";
  if (const absl::Status status = Schedule(terminator); !status.ok()) {
    LOG(FATAL) << "Scheduling terminator task failed - " << util::StatusToString(status);
  }
  worker_.join();
  if (close(epoll_fd_) != 0) LOG(ERROR) << "close failed with errno (" << errno << ")";
  terminator.reset();
  const absl::MutexLock lock(&mutex_);
  registrations_.clear();
  tasks_.clear();
}

absl::Status HyxBackgroundProcessor::Schedule(std::shared_ptr<HyxBackgroundTask> task) {
  VLOG(5) << "HyxBackgroundProcessor: Schedule task: " << task.get();
  const absl::MutexLock lock(&mutex_);
  if (!task->CanBeScheduled()) {
    return util::FailedPreconditionError(
        "Task cannot be scheduled. It might be already scheduled or running.");
  }
  VLOG(5) << "HyxBackgroundProcessor: Prepare task: " << task.get();
  VORA_RETURN_IF_ERROR(task->Prepare());
  const uint64_t registration = ++last_registration_;
  epoll_event event = {};
  event.events = task->IsOneShot() ? EPOLLIN | EPOLLONESHOT : EPOLLIN;
  event.data.u64 = registration;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, task->GetFd(), &event) != 0) {
    return util::InternalError(absl::StrFormat("epoll_ctl failed with errno (%d)", errno));
  }
  task->SetState(HyxBackgroundTask::kScheduled);
  registrations_.emplace(task.get(), registration);
  tasks_.insert_or_assign(registration, std::move(task));
  return absl::OkStatus();
}

absl::Status HyxBackgroundProcessor::Cancel(const std::shared_ptr<HyxBackgroundTask>& task) {
  VLOG(5) << "HyxBackgroundProcessor: Cancel task: " << task.get();
  const absl::MutexLock run_lock(&task->GetRunMutex());
  if (task->GetType() == HyxBackgroundTask::kImmediate) {
    return util::InvalidArgumentError("Cannot cancel an immediate task.");
  }
  const absl::MutexLock lock(&mutex_);
  if (!Forget(task.get())) return absl::OkStatus();
  task->SetState(HyxBackgroundTask::kIdle);
  return StopWaitingFor(*task);
}

bool HyxBackgroundProcessor::Forget(const HyxBackgroundTask* task) {
  const auto found = registrations_.find(task);
  if (found == registrations_.end()) return false;
  tasks_.erase(found->second);
  registrations_.erase(found);
  return true;
}

absl::Status HyxBackgroundProcessor::StopWaitingFor(HyxBackgroundTask& task) {
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, task.GetFd(), nullptr) != 0) {
    return util::InternalError(
        absl::StrFormat("Failed to cancel task. epoll_ctl failed with errno (%d)", errno));
  }
  return absl::OkStatus();
}

void HyxBackgroundProcessor::Loop() {
  while (true) {
    epoll_event event;
    const int count = epoll_wait(epoll_fd_, &event, 1, -1);
    if (count < 0 && errno == EINTR) continue;
    if (count != 1) {
      LOG(FATAL) << "HyxBackgroundProcessor: Epoll failed with return value " << count
                 << " and errno " << errno;
    }
    if (event.events != EPOLLIN) continue;
    if (!Handle(event.data.u64)) return;
  }
}

std::shared_ptr<HyxBackgroundTask> HyxBackgroundProcessor::Find(uint64_t registration) {
  const absl::MutexLock lock(&mutex_);
  const auto found = tasks_.find(registration);
  return found == tasks_.end() ? nullptr : found->second;
}

bool HyxBackgroundProcessor::Handle(uint64_t registration) {
  // A registration that is gone was cancelled after its event was raised.
  const std::shared_ptr<HyxBackgroundTask> task = Find(registration);
  if (task == nullptr) return true;
  HyxBackgroundTask* const key = task.get();
  VLOG(5) << "HyxBackgroundProcessor: Received task: " << key;
  task->ReadFd();
  if (task->IsTerminator()) return false;

  const absl::MutexLock run_lock(&task->GetRunMutex());
  {
    const absl::MutexLock lock(&mutex_);
    if (!tasks_.contains(registration)) return true;  // Cancelled in the meantime.
    if (task->IsOneShot()) {
      Forget(key);
      if (const absl::Status status = StopWaitingFor(*task); !status.ok())
        LOG(ERROR) << util::StatusToString(status);
    }
  }
  task->SetState(HyxBackgroundTask::kRunning);
  VLOG(5) << "HyxBackgroundProcessor:  Run task: " << key;
  task->Run();
  if (task->IsOneShot()) {
    task->SetState(HyxBackgroundTask::kFinished);
    VLOG(5) << "HyxBackgroundProcessor: Notify task: " << key;
    task->Notify();
  } else {
    task->SetState(HyxBackgroundTask::kScheduled);
  }
  return true;
}

}  // namespace hardware::tarnex::hyx::utils
