// Scenarios that run inside a shared library linked like the product, where Abseil calls the
// base runtime's hooks. Each returns plain values for the test program to judge.
#pragma once

#include <cstdint>

extern "C" {

// How the first task of a one-slot domain waits for the second.
enum ProbeWait { kProbeMutex = 0, kProbeNotification = 1, kProbeSleep = 2 };

// Each ends the process when its tasks do not finish within a minute.

// 1 when the second task ran while the first was blocked and both finished; else 0.
int probe_one_slot_handover(int wait);

// The blocking regions that a task's sleep of `microseconds` opened.
int probe_sleep_blocking_regions(int64_t microseconds);

struct ProbeStress {
  int finished;      // Tasks that ran to their end.
  int max_running;   // At most this many ran at once in the whole domain,
  int max_in_small;  // and in the child scheduler of one slot.
  int64_t sum;       // The counter that the tasks raised under their mutex.
  int blocks;        // Times that a task gave its slot away to wait.
};
// Tasks of two child schedulers (two slots and one) under a root of two, contending for a mutex
// and waking each other through notifications. `tasks` is at least 6.
ProbeStress probe_nested_stress(int tasks, int rounds);

}  // extern "C"
