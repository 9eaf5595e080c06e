/*
 * Checks the debugger command policy and storage, the signal stack size and the callback ids, and
 * also the cycle timer and OnceInit. The flag, the environment and the callback registry belong to
 * the whole process, so what one test leaves there is seen by those that run after it in the same
 * process.
 */
#include "base/process_state.h"

#include <atomic>
#include <thread>
#include <vector>

#include "absl/flags/flag.h"
#include "base/cycle_timer.h"
#include "base/once_init.h"
#include "gmock/gmock.h"

namespace {

TEST(DebuggerCommandTest, OnlyKnownOptionsWithPlainValuesAreAllowed) {
  const struct {
    const char* command;
    bool allowed;
  } kCases[] = {
      {"", true},
      {"   ", true},
      {"--rollout --attach_pid=123", true},
      {"--max_snapshot_bytes=\"10\"", true},
      {"--project_id=", true},
      {"--attach_pid=12;3", false},
      {"--unknown=1", false},
      {"--attach_pid", false},
      {"--attach_pid=1=2", false},
      {"--debuggee_description=\"two words\"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(base::internal::DebuggerCommandFollowsAllowedPattern(c.command), c.allowed);
  }
}

TEST(DebuggerCommandTest, IsStoredUnlessThePolicyForbidsIt) {
  // Goes through although the pattern refuses it, because the policy applies only while
  // KILN_TASK_HANDLE is set.
  absl::SetFlag(&FLAGS_debugger_command, "--unknown=1");
  EXPECT_EQ(base::DebuggerCommand(), "--unknown=1");
  // 1024 characters and a NUL need 1025 bytes, one more than the buffer has. Death tests run the
  // statement in a child process, so the value stored here is unchanged.
  EXPECT_DEATH(absl::SetFlag(&FLAGS_debugger_command, std::string(1024, 'x')), "1024 vs. 1024");
  // An empty value is enough, since the policy only asks whether the variable exists. The exit
  // below also depends on the test binary being a verifiable build.
  setenv("KILN_TASK_HANDLE", "", 1);
  EXPECT_EXIT(absl::SetFlag(&FLAGS_debugger_command, "--unknown=2"), testing::ExitedWithCode(1),
              "Check failed: .*--debugger_command is not allowed when running verifiable binaries");
  absl::SetFlag(&FLAGS_debugger_command, "--rollout");
  EXPECT_EQ(base::DebuggerCommand(), "--rollout");
  unsetenv("KILN_TASK_HANDLE");
}

TEST(ProcessStateTest, AlternateSignalStacksHoldWholePages) {
  EXPECT_EQ(base::AlternateSignalStackSizeFor(4096, 1), 65536u);
  EXPECT_EQ(base::AlternateSignalStackSizeFor(128 * 1024, 1), 128u * 1024);
  EXPECT_EQ(base::AlternateSignalStackSizeFor(4096, 3), 3u * 65536);
  // Holds where the page size divides 64 KiB and the allocator reports no multiplier above 1.
  EXPECT_EQ(base::AlternateSignalStackSize(), 65536u);
}

TEST(ProcessStateTest, CallbacksGetIncreasingIdsAcrossBothLists) {
  const uint32_t first = base::RegisterProcessStateCallback([](uint64_t) {}, 1);
  const uint32_t second = base::internal::AddProcessStateCallback([](uint64_t) {}, 2, 1);
  EXPECT_EQ(second, first + 1);
  // Exact counts, so another registration in this process, in either list, would break them.
  EXPECT_EQ(base::internal::ProcessStateCallbackCount(0), 1);
  EXPECT_EQ(base::internal::ProcessStateCallbackCount(1), 1);
}

TEST(CycleTimerTest, CountsNanoseconds) {
  EXPECT_EQ(CycleTimer::CyclesPerSecond(), 1e9);
  EXPECT_EQ(CycleTimer::CyclesPerMillisecond(), 1'000'000);
  EXPECT_EQ(CycleTimer::CyclesPerMicrosecond(), 1'000);
  // In doubles 1.0 / 49 * 49 falls just below 1 and would truncate to 0, so the inverse has to err
  // upward, yet stay within 1e-15.
  for (int32_t x : {1, 3, 7, 49, 1000, 1'000'000}) {
    SCOPED_TRACE(x);
    EXPECT_GE(static_cast<int32_t>(CycleTimer::SafeInverse(x) * x), 1);
    EXPECT_NEAR(CycleTimer::SafeInverse(x), 1.0 / x, 1e-15);
  }
  EXPECT_DEATH(CycleTimer::SafeInverse(0), "x >= 1");
}

// At namespace scope because the initializer passed to OnceInit captures nothing.
std::atomic<int> once_runs{0};

TEST(OnceInitTest, RunsOnceWhileOthersWait) {
  static std::atomic<uint32_t> word{0};
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::atomic<int> saw_done{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      OnceInit(&word, [] {
        // Keeps the initializer running long enough for the other threads to arrive and have to
        // wait.
        absl::SleepFor(absl::Milliseconds(20));
        once_runs.fetch_add(1);
      });
      // A thread let through before the initializer ended would read 0 here and not be counted, so
      // a total of 8 shows that every thread waited.
      if (once_runs.load() == 1) saw_done.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(once_runs.load(), 1);
  EXPECT_EQ(saw_done.load(), 8);
  EXPECT_EQ(word.load(), kOnceDone);
}

}  // namespace
