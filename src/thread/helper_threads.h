// Stack snapshots of live threads, and the two process-wide helper threads: the liveness watcher,
// which ticks every live thread and checks the watchdogs, and the exit-timeout watcher, which
// ends a process whose exit hangs. Both are off unless switched on before the first Thread starts.
#pragma once

#include <cstdint>

#include "thread/live_thread.h"

struct ThreadStackSnapshot {
  void* return_addresses[32];
  int32_t depth = 0;
  char description[1000] = {};
  char fiber_name[64] = {};
  uint64_t census[3] = {};
};

struct ThreadStackRequest {
  void (*per_thread)(void* argument, LiveThread* record,
                     const ThreadStackSnapshot* snapshot) = nullptr;
  void* per_thread_argument = nullptr;
  // Visits only the records for which it returns true; null accepts every record.
  bool (*filter)(void* argument, LiveThread* record) = nullptr;
  void* filter_argument = nullptr;
  bool non_blocking = false;
};

// Hands each accepted record to the callback, with a snapshot of its stack when the record is the
// calling thread's own (a snapshot of another thread is never taken). Returns how many visited
// records got none, or -1 when a non-blocking walk found the registry locked.
int ForEachThreadStack(const ThreadStackRequest& request);

// Starts a detached POSIX thread outside the Thread class, with a small stack.
void StartHelperThread(void* (*entry)(void*));

namespace thread::internal {

// Called by Thread::Start: starts each switched-on helper once per process.
void RunHelperThreadStartHooks();

// The helpers' switches and their unit of time (1 second), for tests.
void EnableExitTimeoutWatcher();
void EnableLivenessWatcher();
void SetHelperTimeUnit(int64_t nanoseconds);

}  // namespace thread::internal
