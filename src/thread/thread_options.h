// How a Thread is started: its stack, guard area, scheduling and whether it can be joined.
#pragma once

#include <cstdint>

struct ThreadOptions {
  // The process-wide defaults.
  ThreadOptions();

  // Bytes; 0 means the built-in 1,998,848. Raised to 16 KiB and scaled for sanitizer builds.
  int64_t stack_size;
  // Bytes; 0 means 1 MiB.
  int64_t guard_size;
  // kRealtimePriority asks for first-in-first-out scheduling; other values keep the policy.
  int32_t priority = 1;
  // The FIFO priority with kRealtimePriority; negative means the highest but one.
  int32_t realtime_priority = -1;
  // When not 0, the thread calls nice() with it before its body runs.
  int32_t nice_increment = 0;
  // Carried along and never read.
  int32_t reserved_a = -1;
  int32_t reserved_b = -1;
  bool joinable = false;

  static constexpr int32_t kRealtimePriority = 3;
};

namespace thread::internal {

// Defaults of ThreadOptions; 0 unless a caller changes them before threads are made.
extern int32_t default_stack_size;
extern int32_t default_guard_size;

}  // namespace thread::internal
