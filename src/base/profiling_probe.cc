// Real contention inside a library linked like the product, where Abseil calls the lock hooks.
#include <cstdint>
#include <string>
#include <thread>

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

// One thread holds a mutex for `hold_ms` while another waits for it, with every event sampled
// and traced into `directory`.
ProbeContention probe_contended_hold(int hold_ms, const char* directory) {
  absl::SetFlag(&FLAGS_synch_profile_sampling, 1);
  absl::SetFlag(&FLAGS_synch_trace_mutex_sampling, 1);
  absl::SetFlag(&FLAGS_log_directories, std::vector<std::string>{directory});
  absl::SetFlag(&FLAGS_synch_trace_enabled, true);
  static base::ProfileCollection collection{};
  base::internal::AttachProfileCollection(&collection);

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
  base::internal::DetachProfileCollection(&collection);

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

}  // extern "C"
