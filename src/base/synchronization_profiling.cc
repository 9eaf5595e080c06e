/*
 * Samples contention on locks and condition variables and records it by call stack. InstallHooks
 * registers the hooks with Abseil; they draw from Sample and pass chosen events to TraceSynchEvent
 * for the trace file, to RecordContention for the process-wide table, or through Forward to
 * recorders that fill the attached ProfileCollections. trace_lock, table_lock and hook_lock guard
 * these three destinations. The recording paths only try their lock and drop the event when it is
 * busy, so a hook never waits for another thread's record.
 */
#include "base/synchronization_profiling.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "absl/base/const_init.h"
#include "absl/base/internal/cycleclock.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock.h"
#include "absl/debugging/stacktrace.h"
#include "absl/flags/flag.h"
#include "absl/hash/hash.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/types/span.h"
#include "base/memory_map.h"
#include "base/thread_context.h"
#include "base/writers.h"

namespace {

using absl::base_internal::SpinLock;
using absl::base_internal::SpinLockHolder;

// Hot-path copies of the settings.
std::atomic<int32_t> profile_sampling{100};
// A period of zero turns sampling off, so enabling the trace alone writes no mutex or condition
// variable events.
std::atomic<int32_t> trace_mutex_sampling{0};
std::atomic<int32_t> trace_condvar_sampling{0};
std::atomic<bool> trace_enabled{false};
std::atomic<int32_t> trace_stack_depth{40};
// A wait must be longer than this to be traced; an equal one is left out.
std::atomic<int32_t> trace_min_wait_cycles{0};
std::atomic<bool> trace_abbreviate_repeats{false};
std::atomic<bool> trace_syscall_markers{false};

// Read and written without a lock: a lost update only changes which events are sampled.
std::atomic<uint32_t> trace_generator{1};
// The seed must not be zero: the generator would stay there, and each event would be sampled.
std::atomic<uint32_t> profile_generator{1};

// Constant initialization makes the locks usable from flag callbacks and hooks that run before
// main. The kernel-only mode keeps their holders and waiters out of cooperative scheduling.
ABSL_CONST_INIT SpinLock trace_lock(absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
ABSL_CONST_INIT SpinLock table_lock(absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
ABSL_CONST_INIT SpinLock hook_lock(absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);

}  // namespace

// Abseil also runs an update callback when it is registered, so each copy receives the flag's
// default as well as later changes.
ABSL_FLAG(int32_t, synch_profile_sampling, 100, "").OnUpdate([] {
  profile_sampling = absl::GetFlag(FLAGS_synch_profile_sampling);
});
ABSL_FLAG(int32_t, synch_trace_mutex_sampling, 0, "").OnUpdate([] {
  trace_mutex_sampling = absl::GetFlag(FLAGS_synch_trace_mutex_sampling);
});
ABSL_FLAG(int32_t, synch_trace_condvar_sampling, 0, "").OnUpdate([] {
  trace_condvar_sampling = absl::GetFlag(FLAGS_synch_trace_condvar_sampling);
});
ABSL_FLAG(bool, synch_trace_enabled, false, "").OnUpdate([] {
  trace_enabled = absl::GetFlag(FLAGS_synch_trace_enabled);
});
ABSL_FLAG(int32_t, synch_trace_stack_depth, 40, "").OnUpdate([] {
  trace_stack_depth = absl::GetFlag(FLAGS_synch_trace_stack_depth);
});
ABSL_FLAG(int32_t, synch_trace_min_wait_cycles, 0, "").OnUpdate([] {
  trace_min_wait_cycles = absl::GetFlag(FLAGS_synch_trace_min_wait_cycles);
});
ABSL_FLAG(bool, synch_trace_abbreviate_repeats, false, "").OnUpdate([] {
  trace_abbreviate_repeats = absl::GetFlag(FLAGS_synch_trace_abbreviate_repeats);
});
ABSL_FLAG(bool, synch_trace_syscall_markers, false, "").OnUpdate([] {
  trace_syscall_markers = absl::GetFlag(FLAGS_synch_trace_syscall_markers);
});

namespace {

// The trace file and what names it. Guarded by trace_lock.
std::FILE* trace_file = nullptr;
std::string* trace_file_name = nullptr;
std::vector<std::string>* log_directories = nullptr;
// 64 groups of four tokens, naming stacks whose long line was already written. Zero marks a free
// slot.
uintptr_t stack_tokens[256];

}  // namespace

ABSL_FLAG(std::vector<std::string>, log_directories, {}, "").OnUpdate([] {
  // The copy is made before the lock is taken, so hooks lose trace_lock just for the swap and the
  // deletion of the old list.
  auto* directories = new std::vector<std::string>(absl::GetFlag(FLAGS_log_directories));
  SpinLockHolder holder(&trace_lock);
  delete std::exchange(log_directories, directories);
});

ABSL_FLAG(std::string, synch_trace_file, "orvane_synch.trace", "").OnUpdate([] {
  std::string name = absl::GetFlag(FLAGS_synch_trace_file);
  SpinLockHolder holder(&trace_lock);
  // Null on the first call, which comes while the flag is being registered.
  if (trace_file_name == nullptr) {
    trace_file_name = new std::string(std::move(name));
  } else {
    *trace_file_name = std::move(name);
  }
});

namespace {

// Deeper stacks are cut here, so two that agree in their 16 innermost frames count as one site.
constexpr int kMaxFrames = 16;
constexpr int kRows = 128;
constexpr int kWays = 8;

// Index 1 of each pair holds events recorded under a nonzero census root, index 0 the others. An
// entry with both counts at zero is free.
struct ContentionEntry {
  uint64_t cycles[2];
  uint64_t count[2];
  int32_t frame_count;
  void* frames[kMaxFrames];
};

// total_cycles equals the cycles of all entries plus evicted_cycles, because an eviction moves its
// sums instead of discarding them. Negative waits are counted apart and add no cycles.
struct ContentionTableState {
  ContentionEntry rows[kRows][kWays];
  uint64_t total_cycles;
  uint64_t negative_waits;
  uint64_t evicted_cycles[2];
  uint64_t evicted_count[2];
};
ContentionTableState contention;  // Guarded by table_lock.

// Slots below count are filled and never emptied, which lets Forward read them without a lock.
struct RecorderList {
  std::atomic<int32_t> count{0};
  std::atomic<base::MutexProfileRecorder> recorders[2] = {};
};
RecorderList lock_recorders;
RecorderList unlock_recorders;

// Guarded by hook_lock.
base::ProfileCollection* collections[2] = {};
// The number of used slots in collections, readable without hook_lock so that RecordInto can leave
// early.
std::atomic<int> attached_collections{0};
// Sampled waits that RecordInto lost because hook_lock was busy.
std::atomic<uint64_t> dropped_lock_cycles{0};
std::atomic<uint64_t> dropped_unlock_cycles{0};

struct Stack {
  void* frames[kMaxFrames];
  int count;
  bool census;
  size_t bucket;
};

// The caller's stack from its own frame on.
ABSL_ATTRIBUTE_NOINLINE Stack CaptureStack() {
  Stack stack;
  stack.count = absl::GetStackTrace(stack.frames, kMaxFrames, 1);
  stack.census = CurrentCensusRootIdentifier() != 0;
  // The same bucket picks the row in the contention table and in every ProfileTable.
  stack.bucket = absl::HashOf(absl::Span<void* const>(stack.frames, stack.count)) % kRows;
  return stack;
}

template <typename Entry>
bool SameStack(const Entry& entry, const Stack& stack) {
  // Comparing the counts first keeps std::equal within the frames that the entry has filled.
  return entry.frame_count == stack.count &&
         std::equal(stack.frames, stack.frames + stack.count, entry.frames);
}

// Calls the listed recorders with the event.
void Forward(RecorderList& list, const void* mutex, int32_t period, int64_t cycles) {
  // Pairs with the release store of the count, so recorders below it are visible and can be loaded
  // relaxed.
  const int32_t count = list.count.load(std::memory_order_acquire);
  for (int32_t i = 0; i < count; ++i) {
    list.recorders[i].load(std::memory_order_relaxed)(mutex, period, cycles);
  }
}

// Contention on these locks is reported to SpinLockProfilerHook too. Recording it would use the
// same locks again and could produce further events of its own.
bool IsOwnLock(const void* lock) {
  return lock == &trace_lock || lock == &table_lock || lock == &hook_lock;
}

void MutexTracerHook(const char* message, const void* object, int64_t wait);

void CondVarTracerHook(const char* message, const void* cv) {
  // The enabled test comes first, so the generator does not advance while tracing is off.
  if (trace_enabled && base::internal::Sample(&trace_generator, trace_condvar_sampling)) {
    // This event carries no wait, so the current cycle count is written in its place.
    base::internal::TraceSynchEvent(message, cv, absl::base_internal::CycleClock::Now());
  }
}

void SpinLockProfilerHook(const void* lock, int64_t wait) {
  if (IsOwnLock(lock)) return;
  // The trace and the table draw separately, so one release may reach both, either or neither.
  if (trace_enabled && wait > trace_min_wait_cycles &&
      base::internal::Sample(&trace_generator, trace_mutex_sampling)) {
    base::internal::TraceSynchEvent("slow release", lock, wait);
  }
  if (base::internal::Sample(&profile_generator, profile_sampling)) {
    base::internal::RecordContention(wait);
  }
}

// Feeds the table alone; mutex events get into the trace through MutexTracerHook.
void MutexProfilerHook(int64_t wait) {
  if (base::internal::Sample(&profile_generator, profile_sampling)) {
    base::internal::RecordContention(wait);
  }
}

void MutexLockProfilerHook(const void* mutex, int64_t wait) {
  // Read once, so the recorders are told the same period that the draw used, even if the flag
  // changes meanwhile.
  const int32_t period = profile_sampling;
  if (base::internal::Sample(&profile_generator, period)) {
    Forward(lock_recorders, mutex, period, wait);
  }
}

void MutexUnlockProfilerHook(const void* mutex, int64_t total, int64_t first, int woken) {
  static_cast<void>(total);
  static_cast<void>(woken);
  const int32_t period = profile_sampling;
  if (base::internal::Sample(&profile_generator, period)) {
    Forward(unlock_recorders, mutex, period, first);
  }
}

// Abseil reports a contended release only as the total wait of the waiters it woke, so the
// release is passed on as one waiter's wait: exact when one waiter was woken.
void MutexTracerHook(const char* message, const void* object, int64_t wait) {
  if (trace_enabled && wait > trace_min_wait_cycles &&
      base::internal::Sample(&trace_generator, trace_mutex_sampling)) {
    base::internal::TraceSynchEvent(message, object, wait);
  }
  // Runs whether or not the event was traced, and the called hook makes its own draw. Other
  // messages do not reach the unlock recorders.
  if (std::strcmp(message, "slow release") == 0) MutexUnlockProfilerHook(object, wait, wait, 1);
}

void WriteToTraceFile(const char* text, void* file) {
  std::fputs(text, static_cast<std::FILE*>(file));
}

// Opens the trace file; false switches tracing off. Called under trace_lock.
bool OpenTraceFile() {
  if (trace_file_name == nullptr || trace_file_name->empty()) return false;
  const auto try_open = [](const std::string& path) {
    // Opening for writing empties a file left by an earlier run.
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
      std::fprintf(stderr, "synchronization: failed to open trace file %s, errno %d\n",
                   path.c_str(), errno);
    }
    return file;
  };
  // A name with a slash is used as it is. Otherwise the directories are tried in order: for "a"
  // and "b" with the name "t", "a/t" and then "b/t" if the first fails.
  if (trace_file_name->find('/') != std::string::npos) {
    trace_file = try_open(*trace_file_name);
  } else {
    // Needs a list that is not null, which TraceSynchEvent checks before calling.
    for (const std::string& directory : *log_directories) {
      trace_file = try_open(directory + "/" + *trace_file_name);
      if (trace_file != nullptr) break;
    }
  }
  if (trace_file == nullptr) return false;
  // Goes in ahead of the events, since their frames are bare addresses that need the map to be
  // matched to modules.
  DumpMemoryMap(WriteToTraceFile, trace_file);
  std::fprintf(trace_file, "--- Trace: ---\nsampling period = %d\n",
               std::max(trace_mutex_sampling.load(), trace_condvar_sampling.load()));
  return true;
}

// The full form of an event: message, object, thread, wait, token and frames. Short lines repeat
// only the time, wait and token, so the token leads back to this line.
void WriteLongLine(const char* message, const void* object, int64_t cycles, uintptr_t token,
                   double t) {
  std::fprintf(trace_file, "%17.6f %s  obj %p thread %" PRIu64 " %" PRId64 " %" PRIu64 " @", t,
               message, object, static_cast<uint64_t>(pthread_self()), cycles,
               static_cast<uint64_t>(token));
  void* frames[40];
  // Clamps the setting to the array: -5 gives 0 and writes no frames, 100 gives 40.
  const int depth = std::min<int>(std::max<int32_t>(trace_stack_depth, 0), 40);
  // Skips this writer and the hook that called TraceSynchEvent.
  const int count = absl::GetStackTrace(frames, depth, 2);
  for (int i = 0; i < count; ++i) std::fprintf(trace_file, "\t%p", frames[i]);
}

}  // namespace

namespace base {
namespace internal {

bool Sample(std::atomic<uint32_t>* generator, int32_t period) {
  // Returns before the generator moves, and keeps zero away from the modulo below.
  if (period <= 0) return false;
  // A load and a store, not one step: a lost update only changes which events are sampled.
  const uint32_t x = generator->load(std::memory_order_relaxed);
  // A bit shifted out at the top is fed back in, so a nonzero state never becomes zero: 1 becomes
  // 2, and 0x80000000 becomes 0x400007.
  generator->store((x << 1) ^ ((x & 0x80000000u) != 0 ? 0x400007u : 0u), std::memory_order_relaxed);
  return x % static_cast<uint32_t>(period) == 0;
}

// Upper bounds are inclusive: 1,000,000 cycles fall in bucket 0, 1,000,001 in bucket 1, and
// anything above ten billion in bucket 5. The last bound is the largest int64_t, so the loop
// always stops; negative values land in bucket 0.
int HistogramBucket(int64_t cycles) {
  constexpr int64_t kBounds[] = {1'000'000,      10'000'000,
                                 100'000'000,    1'000'000'000,
                                 10'000'000'000, std::numeric_limits<int64_t>::max()};
  int bucket = 0;
  while (cycles > kBounds[bucket]) ++bucket;
  return bucket;
}

void TraceSynchEvent(const char* message, const void* object, int64_t cycles) {
  // Gives up when another event is being written, so lines are never mixed and the hook does not
  // wait.
  if (!trace_lock.TryLock()) return;
  const bool have_directories = log_directories != nullptr && !log_directories->empty();
  if (!have_directories || (trace_file == nullptr && !OpenTraceFile())) {
    // With directories set, a failed open switches tracing off, so it is not retried at each
    // event. Without directories tracing stays on, and events are dropped until some are set.
    if (have_directories) trace_enabled = false;
    trace_lock.Unlock();
    return;
  }
  const double t = static_cast<double>(absl::ToUnixNanos(absl::Now())) * 1e-9;
  if (trace_syscall_markers) {
    // Two calls that change nothing mark the line in a system-call trace of the process.
    syscall(SYS_getppid, 9999);
    syscall(SYS_getpid, std::llround(t * 1000000) % 1000000);
  }
  char frame_marker;
  // The stack position serves as a cheap key for the calling thread and path, found without
  // unwinding.
  const auto token = reinterpret_cast<uintptr_t>(&frame_marker);
  if (!trace_abbreviate_repeats) {
    WriteLongLine(message, object, cycles, token, t);
  } else {
    // Picks the first slot of a group, from 0 to 252. For token 0x7ffc1234 the low six bits are
    // 0x34 ^ 0x3c = 8, so slots 32 to 35 are searched.
    const size_t base = ((token ^ (token >> 16)) & 63) * 4;
    int found = -1;
    int empty = -1;
    for (int j = 0; j < 4; ++j) {
      if (stack_tokens[base + j] == token && found < 0) found = j;
      if (stack_tokens[base + j] == 0 && empty < 0) empty = j;
    }
    const uint64_t r = absl::base_internal::CycleClock::Now();
    if (found >= 0) {
      // Each event clears a slot chosen by the cycle counter, sparing the one just matched, so a
      // known stack gets its long line again from time to time.
      if ((r & 255) != base + found) stack_tokens[r & 255] = 0;
      std::fprintf(trace_file, "%17.6f %" PRId64 " %" PRIu64 " @", t, cycles,
                   static_cast<uint64_t>(token));
    } else {
      // Takes a free slot if the group has one, else one of the four by the counter's low bits.
      const size_t victim = empty >= 0 ? base + empty : base + (r & 3);
      // Must come before the token is stored, or it could erase the new token when both pick the
      // same slot.
      stack_tokens[r & 255] = 0;
      stack_tokens[victim] = token;
      WriteLongLine(message, object, cycles, token, t);
    }
  }
  std::fputs("\n", trace_file);
  // Flushed per event, so finished lines survive a crash of the process.
  std::fflush(trace_file);
  trace_lock.Unlock();
}

void RecordContention(int64_t cycles) {
  // Unwinding happens before the lock is tried, which keeps the time under table_lock short.
  const Stack stack = CaptureStack();
  if (!table_lock.TryLock()) return;
  // The sums are unsigned, so a negative wait is counted without being added.
  if (cycles < 0) {
    ++contention.negative_waits;
    table_lock.Unlock();
    return;
  }
  contention.total_cycles += cycles;
  const int half = stack.census ? 1 : 0;
  ContentionEntry* row = contention.rows[stack.bucket];
  ContentionEntry* entry = nullptr;
  for (int i = 0; i < kWays && entry == nullptr; ++i) {
    const bool empty = row[i].count[0] == 0 && row[i].count[1] == 0;
    if (!empty && SameStack(row[i], stack)) entry = &row[i];
  }
  if (entry == nullptr) {
    // Picks the entry with the fewest cycles over both halves, the first one on a tie. With 50, 0
    // and 30 the second goes; a free entry has zero cycles and adds nothing to the evicted sums.
    entry = row;
    for (int i = 1; i < kWays; ++i) {
      if (row[i].cycles[0] + row[i].cycles[1] < entry->cycles[0] + entry->cycles[1]) {
        entry = &row[i];
      }
    }
    for (int h = 0; h < 2; ++h) {
      contention.evicted_cycles[h] += entry->cycles[h];
      contention.evicted_count[h] += entry->count[h];
    }
    *entry = {};
    entry->frame_count = stack.count;
    std::copy(stack.frames, stack.frames + stack.count, entry->frames);
  }
  entry->cycles[half] += cycles;
  entry->count[half] += 1;
  table_lock.Unlock();
}

// hook_lock keeps two callers from taking the same slot. There is room for two recorders, and
// InstallHooks uses one; a full list returns false and stays unchanged.
bool AddMutexLockProfilingHook(MutexProfileRecorder recorder) {
  SpinLockHolder holder(&hook_lock);
  const int32_t count = lock_recorders.count.load(std::memory_order_relaxed);
  if (count >= 2) return false;
  lock_recorders.recorders[count].store(recorder, std::memory_order_release);
  // Published after the recorder itself, so Forward cannot call an empty slot.
  lock_recorders.count.store(count + 1, std::memory_order_release);
  return true;
}

// Works like AddMutexLockProfilingHook, on the list for releases.
bool AddMutexUnlockProfilingHook(MutexProfileRecorder recorder) {
  SpinLockHolder holder(&hook_lock);
  const int32_t count = unlock_recorders.count.load(std::memory_order_relaxed);
  if (count >= 2) return false;
  unlock_recorders.recorders[count].store(recorder, std::memory_order_release);
  unlock_recorders.count.store(count + 1, std::memory_order_release);
  return true;
}

ContentionProfile ContentionTable() {
  // Held for the whole copy, so sites and totals agree; contention sampled meanwhile is dropped by
  // RecordContention.
  SpinLockHolder holder(&table_lock);
  ContentionProfile profile{};
  for (const auto& row : contention.rows) {
    for (const ContentionEntry& entry : row) {
      if (entry.count[0] == 0 && entry.count[1] == 0) continue;
      profile.sites.push_back({{entry.cycles[0], entry.cycles[1]},
                               {entry.count[0], entry.count[1]},
                               {entry.frames, entry.frames + entry.frame_count}});
    }
  }
  profile.total_cycles = contention.total_cycles;
  profile.negative_waits = contention.negative_waits;
  for (int h = 0; h < 2; ++h) {
    profile.evicted_cycles[h] = contention.evicted_cycles[h];
    profile.evicted_count[h] = contention.evicted_count[h];
  }
  return profile;
}

// Stores the bare pointer, so the collection must outlive its attachment. Returns false when both
// slots are taken. A collection attached twice receives each event twice.
bool AttachProfileCollection(ProfileCollection* collection) {
  SpinLockHolder holder(&hook_lock);
  for (ProfileCollection*& slot : collections) {
    if (slot != nullptr) continue;
    slot = collection;
    attached_collections.fetch_add(1);
    return true;
  }
  return false;
}

void DetachProfileCollection(ProfileCollection* collection) {
  // RecordInto writes under this lock, so once this function returns it no longer touches the
  // collection.
  SpinLockHolder holder(&hook_lock);
  for (ProfileCollection*& slot : collections) {
    if (slot != collection) continue;
    slot = nullptr;
    attached_collections.fetch_sub(1);
  }
}

uint64_t DroppedLockCycles() { return dropped_lock_cycles.load(); }

bool TraceEnabled() { return trace_enabled; }

}  // namespace internal

namespace {

// Folds an evicted half into the running sums; the six buckets are those of HistogramBucket.
void AddHalf(ProfileHalf& into, const ProfileHalf& from) {
  for (int i = 0; i < 6; ++i) {
    into.bucket_cycles[i] += from.bucket_cycles[i];
    into.bucket_count[i] += from.bucket_count[i];
  }
  into.total_cycles += from.total_cycles;
  into.total_count += from.total_count;
}

// Adds one wait to the chosen table, lock or unlock, of each attached collection. Replacement
// works as in RecordContention, but per collection, since their tables can hold different stacks.
void RecordInto(ProfileTable ProfileCollection::*table, std::atomic<uint64_t>* dropped,
                int64_t cycles) {
  // Spares the stack capture when nobody is collecting. The relaxed load may miss a collection
  // that is just being attached.
  if (attached_collections.load(std::memory_order_relaxed) == 0) return;
  const Stack stack = CaptureStack();
  if (!hook_lock.TryLock()) {
    // The wait is lost to the collections, but its cycles stay visible in the dropped sum.
    dropped->fetch_add(cycles);
    return;
  }
  const int half = stack.census ? 1 : 0;
  const int bucket = internal::HistogramBucket(cycles);
  for (ProfileCollection* collection : collections) {
    if (collection == nullptr) continue;
    ProfileTable& t = collection->*table;
    // The bucket and kWays come from this file, so ProfileTable must have at least kRows rows of
    // kWays entries.
    ProfileEntry* row = t.rows[stack.bucket];
    ProfileEntry* entry = nullptr;
    for (int i = 0; i < kWays && entry == nullptr; ++i) {
      const bool empty = row[i].halves[0].total_count == 0 && row[i].halves[1].total_count == 0;
      if (!empty && SameStack(row[i], stack)) entry = &row[i];
    }
    if (entry == nullptr) {
      const auto weight = [](const ProfileEntry& e) {
        return e.halves[0].total_cycles + e.halves[1].total_cycles;
      };
      entry = row;
      for (int i = 1; i < kWays; ++i) {
        if (weight(row[i]) < weight(*entry)) entry = &row[i];
      }
      // Both halves move to the evicted sums before the entry is cleared, so the table's overall
      // totals are kept.
      AddHalf(t.evicted[0], entry->halves[0]);
      AddHalf(t.evicted[1], entry->halves[1]);
      *entry = {};
      entry->frame_count = stack.count;
      std::copy(stack.frames, stack.frames + stack.count, entry->frames);
    }
    ProfileHalf& h = entry->halves[half];
    h.bucket_cycles[bucket] += cycles;
    h.bucket_count[bucket] += 1;
    h.total_cycles += cycles;
    h.total_count += 1;
  }
  hook_lock.Unlock();
}

}  // namespace

void RecordMutexLockProfileData(const void*, int32_t, int64_t cycles) {
  RecordInto(&ProfileCollection::lock, &dropped_lock_cycles, cycles);
}

void RecordMutexUnlockProfileData(const void*, int32_t, int64_t cycles) {
  RecordInto(&ProfileCollection::unlock, &dropped_unlock_cycles, cycles);
}

}  // namespace base

// Contended acquires reach the profile through this wrapper of absl::Mutex::Lock, which the link
// puts in place of the real one (see the unit's link options).
static_assert(std::string_view(ABSL_INTERNAL_TOKEN_STR(ABSL_OPTION_INLINE_NAMESPACE_NAME)) ==
                  "lts_20240722",
              "the wrapped symbol names Abseil's inline namespace");
// The linker's wrap option binds this name to Abseil's own Lock.
extern "C" void __real__ZN4absl12lts_202407225Mutex4LockEv(absl::Mutex* mutex);
extern "C" void __wrap__ZN4absl12lts_202407225Mutex4LockEv(absl::Mutex* mutex) {
  // An uncontended acquire ends here, without reading the cycle counter or drawing a sample.
  if (mutex->TryLock()) return;
  const int64_t start = absl::base_internal::CycleClock::Now();
  __real__ZN4absl12lts_202407225Mutex4LockEv(mutex);
  // Runs with the mutex already held, so a lock recorder must not acquire that mutex.
  MutexLockProfilerHook(mutex, absl::base_internal::CycleClock::Now() - start);
}

namespace {

// Runs before main, and so relies on the recorder lists and hook_lock being constant-initialized.
[[gnu::constructor]] void InstallHooks() {
  absl::base_internal::RegisterSpinLockProfiler(SpinLockProfilerHook);
  absl::RegisterMutexProfiler(MutexProfilerHook);
  absl::RegisterMutexTracer(MutexTracerHook);
  absl::RegisterCondVarTracer(CondVarTracerHook);
  // The raw check evaluates its condition in every build, so the registration inside it is always
  // carried out.
  ABSL_RAW_CHECK(base::internal::AddMutexLockProfilingHook(&base::RecordMutexLockProfileData),
                 "Failed to add lock hook");
  ABSL_RAW_CHECK(base::internal::AddMutexUnlockProfilingHook(&base::RecordMutexUnlockProfileData),
                 "Failed to add unlock hook");
}

}  // namespace
