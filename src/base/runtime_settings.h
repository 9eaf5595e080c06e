// Settings that the base runtime forwards into Abseil and the protocol-buffer runtime at load.
// They have no names, so each keeps its default; the forwarding still runs once then.
#pragma once

#include <cstdint>
#include <string>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, mutex_invariant_debugging);
ABSL_DECLARE_FLAG(int32_t, synch_deadlock_detection);
ABSL_DECLARE_FLAG(int32_t, cordz_mean_interval);
ABSL_DECLARE_FLAG(bool, hashtablez_enabled);
ABSL_DECLARE_FLAG(int32_t, hashtablez_sample_parameter);
ABSL_DECLARE_FLAG(int32_t, hashtablez_max_samples);
ABSL_DECLARE_FLAG(int64_t, arena_max_block_size);
// Read by the thread manager's overseer when it reports that it ran late.
ABSL_DECLARE_FLAG(std::string, mlock_style);

namespace base::internal {

// The default of synch_deadlock_detection, from the environment's text (null when unset).
int32_t DeadlockDetectionDefault(const char* text);
// 0 (ignore), 1 (report) or 2 (abort).
int DeadlockDetectionMode(int32_t value);

// The cap on the growth of protocol-buffer arena blocks. The protocol-buffer runtime of this
// build takes its own, so nothing reads this value.
int64_t ArenaMaxBlockSize();

}  // namespace base::internal
