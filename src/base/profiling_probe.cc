// Real contention inside a library linked like the product, where Abseil calls the lock hooks.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "base/synchronization_profiling.h"

extern "C" {

struct ProbeContention {
  uint64_t table_max_cycles;  // The largest wait at one stack in the contention table.
  uint64_t lock_cycles;       // Contended acquires recorded in an attached collection,
  uint64_t unlock_cycles;     // and contended releases.
};

}  // extern "C"

namespace {

// One thread holds a mutex for `hold_ms` while this one waits for it.
void ContendedHold(int hold_ms) {
  absl::Mutex mutex;
  absl::Notification held;
  std::thread holder([&] {
    absl::MutexLock lock(&mutex);
    held.Notify();
    absl::SleepFor(absl::Milliseconds(hold_ms));
  });
  held.WaitForNotification();
  { absl::MutexLock lock(&mutex); }
  holder.join();
}

// The largest wait in the contention table, and what `collection` holds.
ProbeContention Recorded(const base::ProfileCollection& collection) {
  ProbeContention result{};
  for (const base::ContentionSite& site : base::internal::ContentionTable().sites) {
    result.table_max_cycles = std::max(result.table_max_cycles, site.cycles[0] + site.cycles[1]);
  }
  for (const base::ProfileTable* table : {&collection.lock, &collection.unlock}) {
    uint64_t& sum = table == &collection.lock ? result.lock_cycles : result.unlock_cycles;
    for (const auto& row : table->rows) {
      for (const base::ProfileEntry& entry : row) sum += entry.halves[0].total_cycles;
    }
  }
  return result;
}

}  // namespace

extern "C" {

// Contended holds with every event sampled and traced into `directory`. The recorders drop a
// sample rather than wait when two threads reach them at once, as the woken waiter and the
// releaser do, and the waiter may come late to the lock on a busy machine; so a hold is tried
// again, a few times, until each record holds most of it.
ProbeContention probe_contended_hold(int hold_ms, const char* directory) {
  absl::SetFlag(&FLAGS_synch_profile_sampling, 1);
  absl::SetFlag(&FLAGS_synch_trace_mutex_sampling, 1);
  absl::SetFlag(&FLAGS_log_directories, std::vector<std::string>{directory});
  absl::SetFlag(&FLAGS_synch_trace_enabled, true);
  constexpr int kAttempts = 5;
  const uint64_t most_of_the_hold = static_cast<uint64_t>(hold_ms) * 950'000;  // In nanoseconds.
  ProbeContention result{};
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto collection = std::make_unique<base::ProfileCollection>();
    base::internal::AttachProfileCollection(collection.get());
    ContendedHold(hold_ms);
    base::internal::DetachProfileCollection(collection.get());
    result = Recorded(*collection);
    if (std::min({result.table_max_cycles, result.lock_cycles, result.unlock_cycles}) >=
        most_of_the_hold) {
      break;
    }
  }
  return result;
}

}  // extern "C"
