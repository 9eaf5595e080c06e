// Starting threads with a name, a nice value, a CPU affinity and the starter's scheduling policy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace vora {

struct CrossPlatformThreadOptions {
  std::string name = "";  // At most 15 characters are used; empty leaves the name alone.
  int32_t priority = 0;   // A nice value, used when override_priority is set.
  bool override_priority = false;
  uint32_t cpu_affinity_mask = 0;   // Bit i allows CPU i; 0 leaves the affinity alone.
  bool inherit_scheduling = false;  // Take the policy and parameters of the starting thread.
};

// Starts a thread that applies `options` to itself and then runs `body`. The caller owns the
// thread and must join or detach it. Failures to apply an option are logged, and the thread
// runs on unchanged.
std::thread StartCrossPlatformThread(const CrossPlatformThreadOptions& options,
                                     std::function<void()> body);

// These act on the calling thread and log what fails.
void ApplyThreadOptions(const CrossPlatformThreadOptions& options);
void SetCurrentThreadName(const std::string& name);
void SetCurrentThreadPriority(int priority);

}  // namespace vora
