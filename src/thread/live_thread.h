// The process-wide registry of the threads that this library knows: every started Thread, the
// watcher threads and the thread that loaded the library. Stack dumps walk it.
//
// A thread registers its own record, which its exit unregisters and frees. New records go onto a
// lock-free pending list and join the registry list, in registration order, at the next walk.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "absl/base/internal/thread_identity.h"
#include "absl/functional/function_ref.h"
#include "absl/strings/string_view.h"

struct LiveThread {
  // For the calling thread. An empty prefix is recorded as "unnamed".
  LiveThread(absl::string_view name_prefix, void* const* creator_stack, int creator_depth);
  ~LiveThread();
  LiveThread(const LiveThread&) = delete;
  LiveThread& operator=(const LiveThread&) = delete;

  LiveThread* next = nullptr;
  LiveThread* prev = nullptr;
  pthread_t handle;
  absl::base_internal::ThreadIdentity* identity;
  int32_t thread_id_;
  int32_t creator_depth;
  char* name_prefix_;
  char* name_;  // name_prefix_, "/" and thread_id_.
  LiveThread* pending_next = nullptr;
  int64_t generation = 0;
  int64_t busy = 0;
  void* creator_stack_[32];
};

// Registers `record`, made by the calling thread, which must have none yet.
void RegisterLiveThread(LiveThread* record);
// Gives the calling thread a record unless it has one.
void EnsureLiveThread(absl::string_view name_prefix);
// The calling thread's record, or null.
LiveThread* CurrentLiveThread();

enum class LiveThreadWalk {
  // Visits without the registry lock held; waits for the lock between records.
  kBlocking,
  // Gives up when the lock is held; visits with it held.
  kNonBlocking,
};
// Visits the records listed when the walk began, in registration order. Returns false when a
// non-blocking walk found the registry locked and visited nothing.
bool ForEachLiveThread(LiveThreadWalk mode, absl::FunctionRef<void(LiveThread*)> visit);

// The name of the fiber that the calling thread runs. Only the pointer is kept: the caller keeps
// the text alive while it is set.
void SetThreadFiberName(const char* data, size_t length);
// Empty when unset.
absl::string_view CurrentThreadFiberName();

namespace thread::internal {

// Holds the registry lock, as a walker may find it.
class ScopedLiveThreadRegistryLock {
 public:
  ScopedLiveThreadRegistryLock();
  ~ScopedLiveThreadRegistryLock();
};

}  // namespace thread::internal
