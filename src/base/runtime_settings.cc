/*
 * Defines flags whose update callbacks push each value into Abseil or into a local atomic. Abseil
 * runs such a callback once when the flag is registered and again after each change, so the
 * settings take effect at load without any call from main. The deadlock setting takes its default
 * from the environment and is narrowed to one of three modes before it is forwarded.
 */
#include "base/runtime_settings.h"

#include <atomic>
#include <cstdlib>

#include "absl/container/internal/hashtablez_sampler.h"
#include "absl/flags/flag.h"
#include "absl/flags/marshalling.h"
#include "absl/strings/internal/cordz_functions.h"
#include "absl/synchronization/mutex.h"

namespace {

// Constant-initialized, so it is ready when the flag's callback stores into it during static
// initialization. Atomic because a flag may change while other threads read.
std::atomic<int64_t> arena_max_block_size{32768};

}  // namespace

namespace base::internal {

int32_t DeadlockDetectionDefault(const char* text) {
  int32_t value = 2;
  std::string error;
  // Unset, empty or unparsable text such as "seven" gives 2. A number out of range passes through
  // unchanged: "7" gives 7, which DeadlockDetectionMode narrows later.
  if (text == nullptr || !absl::ParseFlag(text, &value, &error)) return 2;
  return value;
}

// Maps any integer to a valid index of kModes: -3 becomes 0, 1 stays 1 and 7 becomes 2.
int DeadlockDetectionMode(int32_t value) { return value <= 0 ? 0 : value == 1 ? 1 : 2; }

int64_t ArenaMaxBlockSize() { return arena_max_block_size; }

}  // namespace base::internal

ABSL_FLAG(bool, mutex_invariant_debugging, false, "").OnUpdate([] {
  absl::EnableMutexInvariantDebugging(absl::GetFlag(FLAGS_mutex_invariant_debugging));
});

// Abseil's deadlock detection is compiled out of this build, so the mode changes nothing.
ABSL_FLAG(int32_t, synch_deadlock_detection,
          base::internal::DeadlockDetectionDefault(std::getenv("ORVANE_SYNCH_DEADLOCK_DETECTION")),
          "")
    .OnUpdate([] {
      // The order must follow the numbers that DeadlockDetectionMode returns.
      constexpr absl::OnDeadlockCycle kModes[] = {absl::OnDeadlockCycle::kIgnore,
                                                  absl::OnDeadlockCycle::kReport,
                                                  absl::OnDeadlockCycle::kAbort};
      absl::SetMutexDeadlockDetectionMode(kModes[base::internal::DeadlockDetectionMode(
          absl::GetFlag(FLAGS_synch_deadlock_detection))]);
    });

ABSL_FLAG(int32_t, cordz_mean_interval, 50000, "").OnUpdate([] {
  absl::cord_internal::set_cordz_mean_interval(absl::GetFlag(FLAGS_cordz_mean_interval));
});

ABSL_FLAG(bool, hashtablez_enabled, true, "").OnUpdate([] {
  absl::container_internal::SetHashtablezEnabledInternal(absl::GetFlag(FLAGS_hashtablez_enabled));
});

ABSL_FLAG(int32_t, hashtablez_sample_parameter, 1024, "").OnUpdate([] {
  absl::container_internal::SetHashtablezSampleParameterInternal(
      absl::GetFlag(FLAGS_hashtablez_sample_parameter));
});

ABSL_FLAG(int32_t, hashtablez_max_samples, 1048576, "").OnUpdate([] {
  absl::container_internal::SetHashtablezMaxSamplesInternal(
      static_cast<size_t>(absl::GetFlag(FLAGS_hashtablez_max_samples)));
});

ABSL_FLAG(int64_t, arena_max_block_size, 32768, "").OnUpdate([] {
  arena_max_block_size = absl::GetFlag(FLAGS_arena_max_block_size);
});

// Has no callback, so a reader has to fetch the flag itself.
ABSL_FLAG(std::string, mlock_style, "", "");

// Retired flags hold no value that code can read; setting one is accepted and ignored.
ABSL_RETIRED_FLAG(bool, expensive_freelist_debug_check, false, "");
ABSL_RETIRED_FLAG(bool, cord_enable_btree, false, "");
