// Settings of the thread library that are fixed when the library is loaded.
#pragma once

namespace thread {

// Whether the allocator's memory-release thread may be started. True. Records that it was asked.
bool MemoryReleaserEnabled();

// How long a hanging exit may take before the exit-timeout watcher ends it: 180 seconds when the
// environment has KILN_TASK_HANDLE (whatever its value), else 30.
int ExitTimeoutSeconds();

// The stack size for threads that may run Python callbacks; here the requested one.
long StackSizeForPythonThreads(long requested, const char* name);

namespace internal {

int ExitTimeoutSecondsFor(const char* kiln_task_handle);
// Whether MemoryReleaserEnabled has been called in this process.
bool MemoryReleaserSettingRead();
// The start-up step "malloc_memory_release_thread": starts the thread "MemoryReleaser", which
// runs the host allocator's background work, when the switch is on and the host has such work.
void StartMemoryReleaser();

}  // namespace internal
}  // namespace thread
