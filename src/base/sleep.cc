// Abseil's sleep, which also lets the thread's scheduling domain use its slot meanwhile.
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>

#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/thread_identity.h"
#include "absl/time/clock.h"
#include "base/scheduling/downcalls.h"

namespace {

// Warns at the 100th, 1000th, 10000th and 100000th occurrence.
void CountSpin(int* count, const char* cause) {
  ++*count;
  if (*count == 100 || *count == 1000 || *count == 10000 || *count == 100000) {
    ABSL_RAW_LOG(WARNING, "AbslInternalSleepFor: spinning: %d due to %s", *count, cause);
  }
}

// Splits the sleep because a timespec cannot hold every duration; zero and negative durations
// return at once.
void SleepInChunks(absl::Duration duration) {
  constexpr absl::Duration kMaxChunk = absl::Seconds(std::numeric_limits<int64_t>::max());
  int interrupts = 0;
  int errors = 0;
  while (duration > absl::ZeroDuration()) {
    const absl::Duration chunk = std::min(duration, kMaxChunk);
    timespec request = absl::ToTimespec(chunk);
    timespec remaining;
    while (nanosleep(&request, &remaining) != 0) {
      // Any failure but an interrupt gives up the chunk, which is still deducted below.
      if (errno != EINTR) {
        CountSpin(&errors, "errors");
        break;
      }
      CountSpin(&interrupts, "interrupts");
      // Continues with the unslept rest, so signals do not restart the full wait.
      request = remaining;
    }
    // An infinite duration stays infinite after the subtraction, so that loop never ends.
    duration -= chunk;
  }
}

std::atomic<int>* BlockedCounter() {
  absl::base_internal::ThreadIdentity* identity =
      absl::base_internal::CurrentThreadIdentityIfPresent();
  return identity == nullptr ? nullptr : identity->blocked_count_ptr;
}

}  // namespace

// Takes the place of Abseil's weak definition, so absl::SleepFor ends up here.
extern "C" void ABSL_INTERNAL_C_SYMBOL(AbslInternalSleepFor)(absl::Duration duration) {
  // Kept in a local so that the increment and the decrement reach the same counter.
  std::atomic<int>* const blocked = BlockedCounter();
  if (blocked != nullptr) blocked->fetch_add(1, std::memory_order_relaxed);
  // Sleeps under five microseconds skip the blocking region; exactly five enters it.
  if (duration < absl::Microseconds(5)) {
    SleepInChunks(duration);
  } else {
    // Lives until the sleep is over, so the region spans all of it.
    base::scheduling::BlockingRegion region;
    SleepInChunks(duration);
  }
  if (blocked != nullptr) blocked->fetch_sub(1, std::memory_order_relaxed);
}
