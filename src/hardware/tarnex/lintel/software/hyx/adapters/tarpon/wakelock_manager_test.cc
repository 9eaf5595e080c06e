#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/wakelock_manager.h"

#include <memory>
#include <thread>
#include <vector>

#include "absl/log/check.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"

namespace hardware::tarnex::hyx::adapters {
namespace {

using ::testing::SizeIs;

// A firmware wakelock that records when it was taken and given back, and can be told to fail.
class FakeFirmware final : public KelFirmwareWakelock {
 public:
  struct Log {
    absl::Mutex mutex;
    std::vector<absl::Time> acquired ABSL_GUARDED_BY(mutex);
    std::vector<absl::Time> released ABSL_GUARDED_BY(mutex);
    std::vector<std::thread::id> releasing_threads ABSL_GUARDED_BY(mutex);
    int fail_acquires ABSL_GUARDED_BY(mutex) = 0;
    bool held ABSL_GUARDED_BY(mutex) = false;
  };

  explicit FakeFirmware(Log* log) : log_(log) {}

  absl::Status Acquire() override {
    const absl::MutexLock lock(&log_->mutex);
    if (log_->fail_acquires > 0) {
      --log_->fail_acquires;
      return absl::UnavailableError("firmware asleep");
    }
    EXPECT_FALSE(log_->held);
    log_->held = true;
    log_->acquired.push_back(absl::Now());
    return absl::OkStatus();
  }
  absl::Status Release() override {
    const absl::MutexLock lock(&log_->mutex);
    EXPECT_TRUE(log_->held);
    log_->held = false;
    log_->released.push_back(absl::Now());
    log_->releasing_threads.push_back(std::this_thread::get_id());
    return absl::OkStatus();
  }

 private:
  Log* const log_;
};

class TimedKelWakelockManagerTest : public ::testing::Test {
 protected:
  static constexpr absl::Duration kDelay = absl::Milliseconds(300);

  std::unique_ptr<TimedKelWakelockManager> Manager(absl::Duration delay = kDelay) {
    absl::StatusOr<std::unique_ptr<utils::HyxBackgroundProcessor>> processor =
        utils::HyxBackgroundProcessor::Create();
    CHECK_OK(processor.status());
    return std::make_unique<TimedKelWakelockManager>(std::make_unique<FakeFirmware>(&log_),
                                                     *std::move(processor), delay);
  }
  void WaitForReleases(size_t count) {
    const absl::MutexLock lock(&log_.mutex);
    const auto released = [this, count]() ABSL_NO_THREAD_SAFETY_ANALYSIS {
      return log_.released.size() >= count;
    };
    log_.mutex.Await(absl::Condition(&released));
  }
  size_t Acquires() {
    const absl::MutexLock lock(&log_.mutex);
    return log_.acquired.size();
  }
  size_t Releases() {
    const absl::MutexLock lock(&log_.mutex);
    return log_.released.size();
  }
  // Forgets what earlier managers did; none may be alive.
  void ResetLog() {
    const absl::MutexLock lock(&log_.mutex);
    log_.acquired.clear();
    log_.released.clear();
    log_.releasing_threads.clear();
  }
  absl::Time LastRelease() {
    const absl::MutexLock lock(&log_.mutex);
    return log_.released.back();
  }

  using Log = FakeFirmware::Log;
  Log log_;
};

TEST_F(TimedKelWakelockManagerTest, TakesTheWakelockOncePerBurstAndGivesItBackAfterTheDelay) {
  const std::unique_ptr<TimedKelWakelockManager> manager = Manager();
  absl::Time last_release = absl::InfinitePast();
  size_t acquires = 0;
  for (int frame = 0; frame < 5; ++frame) {
    {
      const ScopedKelWakelock outer(manager.get());
      // A frame that came within the delay of the last one found the wakelock still held. The gap
      // is measured, not assumed, so that a stalled machine cannot fail the test.
      if (absl::Now() - last_release < kDelay) {
        EXPECT_EQ(Acquires(), acquires) << frame;
      }
      acquires = Acquires();
      const ScopedKelWakelock nested(manager.get());
      last_release = absl::Now();
    }
    absl::SleepFor(kDelay / 10);
  }
  EXPECT_GE(Acquires(), 1u);
  WaitForReleases(Acquires());
  EXPECT_GE(LastRelease() - last_release, kDelay);

  // Expiries after that find nothing to give back; the next burst takes the wakelock anew.
  const size_t released = Releases();
  absl::SleepFor(kDelay * 1.5);
  EXPECT_EQ(Releases(), released);
  { const ScopedKelWakelock again(manager.get()); }
  EXPECT_EQ(Acquires(), released + 1);
  WaitForReleases(released + 1);
}

TEST_F(TimedKelWakelockManagerTest, AUserWithinTheDelayRestartsAFullDelay) {
  // The second user must come within the delay of the first release. The gap is measured: a
  // machine too loaded to keep it gets another try.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ResetLog();
    const std::unique_ptr<TimedKelWakelockManager> manager = Manager();
    ASSERT_OK(manager->Acquire());
    const absl::Time first_release = absl::Now();
    ASSERT_OK(manager->Release());
    absl::SleepFor(kDelay / 2);
    ASSERT_OK(manager->Acquire());
    if (absl::Now() - first_release >= kDelay) {
      ASSERT_OK(manager->Release());
      continue;
    }
    absl::SleepFor(kDelay * 0.7);  // An expiry passes while the wakelock is in use.
    EXPECT_EQ(Releases(), 0u);
    const absl::Time second_release = absl::Now();
    ASSERT_OK(manager->Release());
    WaitForReleases(1);
    EXPECT_GE(LastRelease() - second_release, kDelay);
    EXPECT_EQ(Acquires(), 1u);
    return;
  }
  FAIL() << "No second user came within the delay in five tries.";
}

TEST_F(TimedKelWakelockManagerTest, AFailedAcquireIsTriedAgainByTheNextUser) {
  const std::unique_ptr<TimedKelWakelockManager> manager = Manager();
  {
    const absl::MutexLock lock(&log_.mutex);
    log_.fail_acquires = 1;
  }
  EXPECT_THAT(manager->Acquire(), StatusIs(absl::StatusCode::kUnavailable, "firmware asleep"));
  // An overlapping user must not be told that it holds a wakelock that nobody took.
  ASSERT_OK(manager->Acquire());
  EXPECT_EQ(Acquires(), 1u);
  ASSERT_OK(manager->Release());
  ASSERT_OK(manager->Release());
  WaitForReleases(1);

  // With no user left, the expiries of a failed acquire give nothing back, until one succeeds.
  {
    const absl::MutexLock lock(&log_.mutex);
    log_.fail_acquires = 1;
  }
  { const ScopedKelWakelock failed(manager.get()); }
  absl::SleepFor(kDelay * 2.5);
  EXPECT_EQ(Releases(), 1u);
  { const ScopedKelWakelock taken(manager.get()); }
  EXPECT_EQ(Acquires(), 2u);
  WaitForReleases(2);
}

TEST_F(TimedKelWakelockManagerTest, DestructionGivesTheWakelockBackAtOnce) {
  std::unique_ptr<TimedKelWakelockManager> manager = Manager(absl::Seconds(30));
  { const ScopedKelWakelock lock(manager.get()); }
  absl::SleepFor(absl::Milliseconds(20));
  manager.reset();
  const absl::MutexLock lock(&log_.mutex);
  EXPECT_THAT(log_.released, SizeIs(1));
  EXPECT_EQ(log_.releasing_threads[0], std::this_thread::get_id());
  EXPECT_FALSE(log_.held);
}

TEST_F(TimedKelWakelockManagerTest, DestructionRacedAgainstTheTimerGivesBackOnce) {
  // The delay is so short that the timer fires just before, during or after the destruction.
  for (int i = 0; i < 200; ++i) {
    std::unique_ptr<TimedKelWakelockManager> manager = Manager(absl::Microseconds(50 + i % 7 * 20));
    { const ScopedKelWakelock lock(manager.get()); }
    absl::SleepFor(absl::Microseconds(i % 11 * 15));
    manager.reset();
    const absl::MutexLock lock(&log_.mutex);
    ASSERT_FALSE(log_.held) << i;
    ASSERT_EQ(log_.acquired.size(), log_.released.size()) << i;
  }
}

TEST_F(TimedKelWakelockManagerTest, UnmatchedUsersStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)Manager()->Release(), "Release called without acquiring the wakelock.");
  EXPECT_DEATH(
      {
        std::unique_ptr<TimedKelWakelockManager> manager = Manager();
        ScopedKelWakelock* leaked = new ScopedKelWakelock(manager.get());
        (void)leaked;
        manager.reset();
      },
      "count mismatch. Wakelock manager is being deleted without kel wakelock release.");
}

}  // namespace
}  // namespace hardware::tarnex::hyx::adapters
