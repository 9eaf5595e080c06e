/*
 * Starts threads that configure themselves before running their body. StartCrossPlatformThread
 * captures what it needs from the starting thread, and the new thread then applies name, nice
 * value and affinity, followed by any inherited scheduling. The setters act on the calling thread,
 * which is why they run inside the new thread and not in its starter.
 */
#include "vora/base/cross_platform_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "absl/log/log.h"

namespace vora {
namespace {

// Linux allows 16 bytes for a thread name including the terminator, and refuses longer ones
// instead of cutting them.
constexpr size_t kMaxThreadNameLength = 15;

struct Scheduling {
  int policy = 0;
  sched_param parameters = {};
};

// On failure the result is policy 0 with priority 0, which on Linux is the ordinary time-sharing
// policy.
Scheduling CurrentScheduling() {
  Scheduling scheduling;
  const int result =
      pthread_getschedparam(pthread_self(), &scheduling.policy, &scheduling.parameters);
  if (result != 0) {
    LOG(ERROR) << "pthread_getschedparam failed with " << std::strerror(result);
    return Scheduling();
  }
  return scheduling;
}

void SetCurrentScheduling(const Scheduling& scheduling) {
  const int result =
      pthread_setschedparam(pthread_self(), scheduling.policy, &scheduling.parameters);
  // The pthread calls return their error code and do not set errno, so the message is built from
  // the result.
  if (result != 0) LOG(ERROR) << "pthread_setschedparam failed with " << std::strerror(result);
}

void SetCurrentThreadAffinity(uint32_t mask) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  for (int cpu = 0; cpu < 32; ++cpu) {
    // A mask of 5 (binary 101) allows CPUs 0 and 2.
    if (mask & (uint32_t{1} << cpu)) CPU_SET(cpu, &cpus);
  }
  sched_setaffinity(0, sizeof(cpus), &cpus);
}

}  // namespace

std::thread StartCrossPlatformThread(const CrossPlatformThreadOptions& options,
                                     std::function<void()> body) {
  if (options.override_priority) {
    VLOG(3) << "Creating new thread '" << options.name << "' (override priority "
            << options.priority << ")";
  } else {
    VLOG(3) << "Creating new thread '" << options.name << "' (parent priority)";
  }
  // Must be read here, on the starting thread; inside the lambda it would describe the new thread
  // itself.
  const Scheduling scheduling = options.inherit_scheduling ? CurrentScheduling() : Scheduling();
  // Options are captured by value because the caller's object may be gone by the time the thread
  // runs.
  return std::thread([options, scheduling, body = std::move(body)] {
    ApplyThreadOptions(options);
    if (options.inherit_scheduling) SetCurrentScheduling(scheduling);
    body();
  });
}

void ApplyThreadOptions(const CrossPlatformThreadOptions& options) {
  if (!options.name.empty()) SetCurrentThreadName(options.name);
  if (options.override_priority) SetCurrentThreadPriority(options.priority);
  if (options.cpu_affinity_mask != 0) SetCurrentThreadAffinity(options.cpu_affinity_mask);
}

void SetCurrentThreadName(const std::string& name) {
  const std::string used = name.substr(0, kMaxThreadNameLength);
  const int result = pthread_setname_np(pthread_self(), used.c_str());
  if (result != 0) {
    LOG(ERROR) << "Couldn't set thread name to '" << used << "': " << std::strerror(result);
  }
}

void SetCurrentThreadPriority(int priority) {
  // On Linux the nice value belongs to the thread, which "0" names.
  if (setpriority(PRIO_PROCESS, 0, priority) != 0) {
    LOG(ERROR) << "Couldn't set thread priority to '" << priority << "': " << std::strerror(errno);
  }
}

}  // namespace vora
