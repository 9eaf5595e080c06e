// Samples contended lock events from Abseil's mutex, condition-variable and spin-lock code: an
// in-memory contention profile keyed by call stack, an optional line-oriented trace file, and up
// to two recorders of contended acquires and releases. Installed at load; nothing here blocks a
// lock holder, allocates on a hook's path or waits on its own locks.
//
// Waits are in cycles of Abseil's cycle clock, which here counts nanoseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(int32_t, synch_profile_sampling);
ABSL_DECLARE_FLAG(int32_t, synch_trace_mutex_sampling);
ABSL_DECLARE_FLAG(int32_t, synch_trace_condvar_sampling);
ABSL_DECLARE_FLAG(std::string, synch_trace_file);
ABSL_DECLARE_FLAG(bool, synch_trace_enabled);
ABSL_DECLARE_FLAG(int32_t, synch_trace_stack_depth);
ABSL_DECLARE_FLAG(int32_t, synch_trace_min_wait_cycles);
ABSL_DECLARE_FLAG(bool, synch_trace_abbreviate_repeats);
ABSL_DECLARE_FLAG(bool, synch_trace_syscall_markers);
// Where a trace file named without a directory is made, tried in order. Empty: no trace file.
ABSL_DECLARE_FLAG(std::vector<std::string>, log_directories);

namespace base {

using MutexProfileRecorder = void (*)(const void* mutex, int32_t period, int64_t cycles);

// The recorders that attach contended acquires and releases to profile collections.
void RecordMutexLockProfileData(const void* mutex, int32_t period, int64_t cycles);
void RecordMutexUnlockProfileData(const void* mutex, int32_t period, int64_t cycles);

// Statistics of one kind of event at one call stack, split by whether the thread's context had a
// census root.
struct ContentionSite {
  uint64_t cycles[2];  // [0]: without census root; [1]: with one.
  uint64_t count[2];
  std::vector<void*> frames;
};

struct ContentionProfile {
  std::vector<ContentionSite> sites;
  uint64_t total_cycles;
  uint64_t negative_waits;
  uint64_t evicted_cycles[2];
  uint64_t evicted_count[2];
};

// A collection of contended acquires and releases, with a histogram of their waits.
struct ProfileHalf {
  uint64_t bucket_cycles[6];
  uint64_t bucket_count[6];
  uint64_t total_cycles;
  uint64_t total_count;
};
struct ProfileEntry {
  ProfileHalf halves[2];
  int32_t frame_count;
  void* frames[16];
};
struct ProfileTable {
  ProfileEntry rows[128][8];
  ProfileHalf evicted[2];
};
struct ProfileCollection {
  ProfileTable lock;
  ProfileTable unlock;
};

namespace internal {

// Adds a recorder; false when two are there already.
bool AddMutexLockProfilingHook(MutexProfileRecorder recorder);
bool AddMutexUnlockProfilingHook(MutexProfileRecorder recorder);

// A copy of the contention table's non-empty entries.
ContentionProfile ContentionTable();
// Attaches `collection`, zeroed by the caller, to one of two slots; false when both are taken.
// The caller reads it once detached.
bool AttachProfileCollection(ProfileCollection* collection);
void DetachProfileCollection(ProfileCollection* collection);
// Samples dropped because the recorders' lock was busy.
uint64_t DroppedLockCycles();

// The hot-path copy of synch_trace_enabled, which a failed trace file switches off.
bool TraceEnabled();

// The bucket of the wait histogram for `cycles`.
int HistogramBucket(int64_t cycles);

// The sampling decision for `period`: advances `generator` and says whether to sample.
bool Sample(std::atomic<uint32_t>* generator, int32_t period);

// Writes one trace line, opening the trace file first if need be.
void TraceSynchEvent(const char* message, const void* object, int64_t cycles);
// Records one contention sample at the caller's stack.
void RecordContention(int64_t cycles);

}  // namespace internal
}  // namespace base
