/*
 * Turns work that is due into a readable Linux descriptor: Prepare writes an eventfd for immediate
 * work or arms a timerfd for periodic work, and ReadFd consumes that readiness. Run only calls the
 * callback and Notify only counts, so the caller moves the state, holds the run mutex and pairs
 * the two calls. The descriptor and the completion count have separate mutexes, so waiting for
 * runs does not hold up arming.
 */
#include "hardware/tarnex/lintel/software/hyx/utils/background_processor/background_task.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "absl/log/check.h"
#include "absl/strings/str_format.h"
#include "util/status.h"

namespace hardware::tarnex::hyx::utils {
namespace {

constexpr int64_t kMicrosecondsPerSecond = 1'000'000;

}  // namespace

std::shared_ptr<HyxBackgroundTask> HyxBackgroundTask::CreatePeriodicTask(
    const std::function<void()>& callback, int64_t period_us, bool one_shot) {
  return std::shared_ptr<HyxBackgroundTask>(
      new HyxBackgroundTask(kPeriodic, callback, period_us, one_shot, /*terminator=*/false));
}

std::shared_ptr<HyxBackgroundTask> HyxBackgroundTask::CreateTerminatorTask() {
  return std::shared_ptr<HyxBackgroundTask>(
      new HyxBackgroundTask(kImmediate, nullptr, 0, /*one_shot=*/false, /*terminator=*/true));
}

HyxBackgroundTask::HyxBackgroundTask(Type type, std::function<void()> callback, int64_t period_us,
                                     bool one_shot, bool terminator)
    : type_(type),
      period_us_(period_us),
      one_shot_(one_shot),
      terminator_(terminator),
      callback_(std::move(callback)) {}

HyxBackgroundTask::~HyxBackgroundTask() {
  const absl::MutexLock lock(&fd_mutex_);
  if (fd_ >= 0) close(fd_);
}

absl::Status HyxBackgroundTask::Prepare() {
  if (type_ == kPeriodic) return SetTimer(period_us_);
  const absl::MutexLock lock(&fd_mutex_);
  if (fd_ < 0) {
    const int fd = eventfd(0, 0);
    if (fd < 0)
      return util::InternalError(absl::StrFormat("eventfd failed with errno (%d)", errno));
    fd_ = fd;
  }
  const uint64_t one = 1;
  static_cast<void>(write(fd_, &one, sizeof(one)));
  return absl::OkStatus();
}

absl::Status HyxBackgroundTask::SetTimer(int64_t delay_us) {
  if (type_ != kPeriodic) return util::FailedPreconditionError("Only periodic tasks have timers.");
  const absl::MutexLock lock(&fd_mutex_);
  // For 1,500,000 us the quotient gives 1 s, and the remainder of 500,000 us times 1000 gives
  // 500,000,000 ns, below the full second that tv_nsec must not reach.
  timer_spec_.it_value = {static_cast<time_t>(delay_us / kMicrosecondsPerSecond),
                          static_cast<long>(delay_us % kMicrosecondsPerSecond * 1000)};
  timer_spec_.it_interval = one_shot_ ? timespec{0, 0} : timer_spec_.it_value;
  if (fd_ < 0) {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    if (fd < 0) {
      return util::InternalError(absl::StrFormat("timerfd_create failed with errno (%d)", errno));
    }
    fd_ = fd;
  }
  if (timerfd_settime(fd_, 0, &timer_spec_, nullptr) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    close(fd_);
    fd_ = -1;  // The next arming makes a new one.
    return util::InternalError(absl::StrFormat("timerfd_settime failed with errno (%d)", error));
  }
  return absl::OkStatus();
}

bool HyxBackgroundTask::CanBeScheduled() const {
  const State state = GetState();
  return state == kIdle || state == kFinished;
}

int HyxBackgroundTask::GetFd() const {
  const absl::MutexLock lock(&fd_mutex_);
  return fd_;
}

uint64_t HyxBackgroundTask::ReadFd() {
  const absl::MutexLock lock(&fd_mutex_);
  uint64_t count = 0;
  // The timerfd is non-blocking, so before an expiration the read fails and the result is 0. Two
  // expirations before one read give 2, and the read resets the count.
  if (fd_ < 0 || read(fd_, &count, sizeof(count)) != sizeof(count)) return 0;
  return count;
}

void HyxBackgroundTask::Run() {
  CHECK(callback_ != nullptr) << "A task without work was run";
  callback_();
}

void HyxBackgroundTask::Notify() {
  const absl::MutexLock lock(&completions_mutex_);
  ++completions_;
  completed_.SignalAll();
}

// Surplus runs carry over: with 3 counted, waiting for 2 leaves 1 for the next call. The loop
// checks the count again after each wakeup, since Notify wakes all waiters, whose counts may
// differ.
void HyxBackgroundTask::WaitForCompletions(int64_t count) {
  const absl::MutexLock lock(&completions_mutex_);
  while (completions_ < count) completed_.Wait(&completions_mutex_);
  completions_ -= count;
}

}  // namespace hardware::tarnex::hyx::utils
