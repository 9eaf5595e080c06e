#include "hardware/tarnex/lintel/software/hyx/utils/background_processor/background_processor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"

namespace hardware::tarnex::hyx::utils {
namespace {

// Counts the runs of a callback, and lets a test wait for them.
class RunCounter {
 public:
  std::function<void()> Callback() {
    return [this] {
      const absl::MutexLock lock(&mutex_);
      ++runs_;
      ran_.SignalAll();
    };
  }
  int runs() {
    const absl::MutexLock lock(&mutex_);
    return runs_;
  }
  // Waits until the callback has run `runs` times in all.
  void WaitFor(int runs) {
    const absl::MutexLock lock(&mutex_);
    while (runs_ < runs) ran_.Wait(&mutex_);
  }

 private:
  absl::Mutex mutex_;
  absl::CondVar ran_;
  int runs_ = 0;
};

itimerspec Timer(const HyxBackgroundTask& task) {
  itimerspec timer;
  EXPECT_EQ(timerfd_gettime(task.GetFd(), &timer), 0);
  return timer;
}

TEST(HyxBackgroundTaskTest, ArmsItsTimerWithThePeriod) {
  for (const bool one_shot : {false, true}) {
    SCOPED_TRACE(one_shot);
    auto task = HyxBackgroundTask::CreatePeriodicTask([] {}, 1'500'000, one_shot);
    EXPECT_EQ(task->GetFd(), -1);
    ASSERT_OK(task->Prepare());
    const itimerspec timer = Timer(*task);
    EXPECT_EQ(timer.it_interval.tv_sec, one_shot ? 0 : 1);
    EXPECT_EQ(timer.it_interval.tv_nsec, one_shot ? 0 : 500'000'000);
    EXPECT_GT(timer.it_value.tv_sec * 1'000'000'000 + timer.it_value.tv_nsec, 1'000'000'000);

    ASSERT_OK(task->PauseTimer());
    EXPECT_EQ(Timer(*task).it_value.tv_sec + Timer(*task).it_value.tv_nsec, 0);
  }
  EXPECT_THAT(HyxBackgroundTask::CreateTerminatorTask()->SetTimer(10),
              StatusIs(absl::StatusCode::kFailedPrecondition, "Only periodic tasks have timers."));
}

class HyxBackgroundProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK_AND_ASSIGN(processor_, HyxBackgroundProcessor::Create()); }

  // Returns once the thread has handled every event due by `delay` from now: a marker that fires
  // then runs after them all, on the one thread.
  void Drain(absl::Duration delay = absl::Microseconds(1)) {
    const auto marker =
        HyxBackgroundTask::CreatePeriodicTask([] {}, absl::ToInt64Microseconds(delay), true);
    ASSERT_OK(processor_->Schedule(marker));
    marker->WaitForCompletions(1);
  }

  RunCounter counter_;
  std::unique_ptr<HyxBackgroundProcessor> processor_;
};

TEST_F(HyxBackgroundProcessorTest, RunsAOneShotTaskOnceAndAgainWhenRescheduled) {
  const auto task = HyxBackgroundTask::CreatePeriodicTask(counter_.Callback(), 1000, true);
  ASSERT_OK(processor_->Schedule(task));
  EXPECT_THAT(processor_->Schedule(task),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       "Task cannot be scheduled. It might be already scheduled or running."));
  task->WaitForCompletions(1);
  EXPECT_EQ(task->GetState(), HyxBackgroundTask::kFinished);
  EXPECT_EQ(counter_.runs(), 1);
  Drain();
  EXPECT_EQ(task.use_count(), 1);  // The processor let it go.
  EXPECT_OK(processor_->Cancel(task));
  EXPECT_EQ(task->GetState(), HyxBackgroundTask::kFinished);

  ASSERT_OK(processor_->Schedule(task));
  task->WaitForCompletions(1);
  EXPECT_EQ(counter_.runs(), 2);
}

TEST_F(HyxBackgroundProcessorTest, RunsAPeriodicTaskUntilItIsPausedOrCancelled) {
  const auto task = HyxBackgroundTask::CreatePeriodicTask(counter_.Callback(), 1000, false);
  ASSERT_OK(processor_->Schedule(task));
  counter_.WaitFor(3);

  ASSERT_OK(task->PauseTimer());
  Drain();  // A run that had begun when the timer stopped has ended.
  EXPECT_EQ(task->GetState(), HyxBackgroundTask::kScheduled);
  const int paused = counter_.runs();
  // A timer that still ran would fire about twenty times before this marker, and first.
  Drain(absl::Milliseconds(20));
  EXPECT_EQ(counter_.runs(), paused);
  EXPECT_GE(task.use_count(), 2);  // Still registered.

  ASSERT_OK(task->ResetTimer());
  counter_.WaitFor(paused + 2);
  ASSERT_OK(processor_->Cancel(task));
  EXPECT_EQ(task->GetState(), HyxBackgroundTask::kIdle);
  Drain();
  EXPECT_EQ(task.use_count(), 1);
  ASSERT_OK(processor_->Schedule(task));  // Cancelled tasks may come back.
  counter_.WaitFor(counter_.runs() + 1);
}

TEST_F(HyxBackgroundProcessorTest, CancelsOnlyWhatItCan) {
  EXPECT_OK(processor_->Cancel(HyxBackgroundTask::CreatePeriodicTask([] {}, 1000, false)));
  EXPECT_THAT(processor_->Cancel(HyxBackgroundTask::CreateTerminatorTask()),
              StatusIs(absl::StatusCode::kInvalidArgument, "Cannot cancel an immediate task."));
}

TEST_F(HyxBackgroundProcessorTest, DestructionLeavesTheCreatorsTasksAlive) {
  const auto task = HyxBackgroundTask::CreatePeriodicTask(counter_.Callback(), 1000, false);
  ASSERT_OK(processor_->Schedule(task));
  counter_.WaitFor(1);
  processor_.reset();
  const int runs = counter_.runs();
  absl::SleepFor(absl::Milliseconds(10));
  EXPECT_EQ(counter_.runs(), runs);
  EXPECT_EQ(task.use_count(), 1);
  EXPECT_NE(fcntl(task->GetFd(), F_GETFD), -1);
}

TEST_F(HyxBackgroundProcessorTest, KeepsWaitingWhenASignalInterrupts) {
  struct sigaction action = {};
  action.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  DIR* const threads = opendir("/proc/self/task");
  ASSERT_NE(threads, nullptr);
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  while (const dirent* entry = readdir(threads)) {
    const pid_t thread = static_cast<pid_t>(std::atoi(entry->d_name));
    if (thread > 0 && thread != self) syscall(SYS_tgkill, getpid(), thread, SIGUSR1);
  }
  closedir(threads);

  const auto task = HyxBackgroundTask::CreatePeriodicTask(counter_.Callback(), 1000, true);
  ASSERT_OK(processor_->Schedule(task));
  task->WaitForCompletions(1);
}

// The owner of a task that fires all the time cancels and frees it: the thread must not touch it
// after that, whatever it was told by the event it was handling.
TEST_F(HyxBackgroundProcessorTest, ATaskCanBeFreedJustAsItFires) {
  for (int i = 0; i < 300; ++i) {
    auto task = HyxBackgroundTask::CreatePeriodicTask(counter_.Callback(), 1, false);
    ASSERT_OK(processor_->Schedule(task));
    if (i % 2 == 0) counter_.WaitFor(counter_.runs() + 1);
    ASSERT_OK(processor_->Cancel(task));
  }
}

// A task cancelled and freed while its event is on the way, and a new one made in its place (the
// allocator hands out the freed memory again): the event must not run the newcomer.
TEST_F(HyxBackgroundProcessorTest, AStaleEventRunsNoTaskThatCameLater) {
  // Keeps the thread busy, so that the cancel below finds it at any step of its loop.
  const auto busy = HyxBackgroundTask::CreatePeriodicTask([] {}, 1, false);
  ASSERT_OK(processor_->Schedule(busy));
  std::atomic<int> early_runs{0};
  for (int i = 0; i < 5000 && early_runs == 0; ++i) {
    auto firing = HyxBackgroundTask::CreatePeriodicTask(counter_.Callback(), 1, false);
    ASSERT_OK(processor_->Schedule(firing));
    counter_.WaitFor(counter_.runs() + 1);
    ASSERT_OK(processor_->Cancel(firing));
    firing.reset();
    const auto later = HyxBackgroundTask::CreatePeriodicTask([&early_runs] { ++early_runs; },
                                                             int64_t{3600} * 1'000'000, false);
    ASSERT_OK(processor_->Schedule(later));
    Drain();
    EXPECT_EQ(early_runs.load(), 0) << "after " << i << " rounds";
    ASSERT_OK(processor_->Cancel(later));
  }
  ASSERT_OK(processor_->Cancel(busy));
}

}  // namespace
}  // namespace hardware::tarnex::hyx::utils
