// Run-once over Abseil's call-once word, whose value is kOnceDone once the function has run.
#pragma once

#include <atomic>
#include <cstdint>

#include "absl/base/internal/low_level_scheduling.h"

inline constexpr uint32_t kOnceDone = 221;

// Runs `function` once for `word`. Callers that come while it runs wait until it has finished.
// `function` must not be null.
void OnceInit(std::atomic<uint32_t>* word, void (*function)());

// Runs `function`, or else `function1(argument)`, once. With SCHEDULE_KERNEL_ONLY the thread's
// rescheduling is disabled while the function runs.
void OnceInitInternal(std::atomic<uint32_t>* word, void (*function)(), void (*function1)(void*),
                      void* argument, absl::base_internal::SchedulingMode mode);
