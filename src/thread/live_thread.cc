/*
 * New threads push their records onto a lock-free pending stack, and whoever next walks the
 * registry or leaves it drains that stack into the circular list under the mutex. A per-thread
 * slot holds each registered thread's record; when the slot is released, the record is unlinked
 * and freed. Blocking walks drop the mutex around each visit, so a busy count pins the visited
 * record and a generation number keeps later arrivals out of the walk. A leaving thread waits
 * until no walk has its record pinned.
 */
#include "thread/live_thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "absl/base/const_init.h"
#include "absl/debugging/leak_check.h"
#include "absl/log/check.h"
#include "absl/synchronization/internal/create_thread_identity.h"
#include "absl/synchronization/mutex.h"
#include "base/current_thread_tid.h"
#include "base/per_thread.h"

namespace {

struct Registry {
  absl::Mutex mu{absl::kConstInit};
  LiveThread* head ABSL_GUARDED_BY(mu) = nullptr;  // Circular.
  // Goes up by one at each drain that finds records.
  int64_t generation ABSL_GUARDED_BY(mu) = 0;
  std::atomic<LiveThread*> pending{nullptr};
};
ABSL_CONST_INIT Registry registry;

void Append(LiveThread* record) ABSL_EXCLUSIVE_LOCKS_REQUIRED(registry.mu) {
  if (registry.head == nullptr) {
    record->next = record->prev = record;
    registry.head = record;
    return;
  }
  LiveThread* tail = registry.head->prev;
  record->prev = tail;
  record->next = registry.head;
  tail->next = record;
  registry.head->prev = record;
}

void Unlink(LiveThread* record) ABSL_EXCLUSIVE_LOCKS_REQUIRED(registry.mu) {
  if (record->next == record) {
    registry.head = nullptr;
  } else {
    record->prev->next = record->next;
    record->next->prev = record->prev;
    if (registry.head == record) registry.head = record->next;
  }
  record->next = record->prev = nullptr;
}

// Moves the pending records into the list, oldest first, under one new generation.
void Drain() ABSL_EXCLUSIVE_LOCKS_REQUIRED(registry.mu) {
  // Acquire pairs with the release in RegisterLiveThread, so the fields of every taken record are
  // visible here.
  LiveThread* taken = registry.pending.exchange(nullptr, std::memory_order_acquire);
  if (taken == nullptr) return;
  ++registry.generation;
  LiveThread* oldest_first = nullptr;
  // Pending C, B, A (newest first) is relinked as A, B, C, which gives registration order.
  while (taken != nullptr) {
    LiveThread* next = taken->pending_next;
    taken->pending_next = oldest_first;
    oldest_first = taken;
    taken = next;
  }
  for (LiveThread* record = oldest_first; record != nullptr; record = record->pending_next) {
    record->generation = registry.generation;
    Append(record);
  }
}

void UnregisterLiveThread(LiveThread* record) {
  absl::MutexLock lock(&registry.mu);
  // The record may still be pending, with null links that Unlink would follow, so it has to be
  // listed first.
  Drain();
  // No walk's generation reaches this value, so blocking walks pass the record by, and busy can
  // only fall while Await gives up the mutex.
  record->generation = std::numeric_limits<int64_t>::max();
  registry.mu.Await(absl::Condition(
      +[](LiveThread* leaving) { return leaving->busy == 0; }, record));
  Unlink(record);
}

struct Holder {
  LiveThread* record = nullptr;
};

void ReleaseHolder(void* value) {
  auto* holder = static_cast<Holder*>(value);
  if (holder->record != nullptr) {
    UnregisterLiveThread(holder->record);
    delete holder->record;
  }
  delete holder;
}

PerThreadSlot live_thread_holder(&ReleaseHolder);

struct FiberLabel {
  const char* data = nullptr;
  size_t length = 0;
};

PerThreadSlot fiber_label(+[](void* value) { delete static_cast<FiberLabel*>(value); });

}  // namespace

LiveThread::LiveThread(absl::string_view name_prefix, void* const* creator_stack, int creator_depth)
    : handle(pthread_self()),
      identity(absl::synchronization_internal::GetOrCreateCurrentThreadIdentity()),
      thread_id_(CurrentThreadTid()),
      creator_depth(creator_depth) {
  // The prefix "io" on thread 4242 gives the name "io/4242".
  const std::string prefix_to_use = name_prefix.empty() ? "unnamed" : std::string(name_prefix);
  name_prefix_ = strdup(prefix_to_use.c_str());
  CHECK(static_cast<char*>(nullptr) != name_prefix_);
  CHECK(-1 !=
        asprintf(&name_, "%s/%lld", prefix_to_use.c_str(), static_cast<long long>(thread_id_)));
  // Entries past the copied frames stay unset, so readers must stop at the recorded depth.
  for (int i = 0; i < creator_depth && i < 32; ++i) creator_stack_[i] = creator_stack[i];
}

LiveThread::~LiveThread() {
  free(name_prefix_);
  free(name_);
}

void RegisterLiveThread(LiveThread* record) {
  LiveThread* head = registry.pending.load(std::memory_order_relaxed);
  do {
    record->pending_next = head;
  } while (!registry.pending.compare_exchange_weak(head, record, std::memory_order_release,
                                                   std::memory_order_relaxed));
  void** slot = live_thread_holder.Address();
  if (*slot == nullptr) *slot = absl::IgnoreLeak(new Holder);
  auto* holder = static_cast<Holder*>(*slot);
  // A second record would leave the first one listed with nothing to free it.
  CHECK(static_cast<LiveThread*>(nullptr) == holder->record);
  holder->record = record;
}

LiveThread* CurrentLiveThread() {
  auto* holder = static_cast<Holder*>(live_thread_holder.Get());
  return holder == nullptr ? nullptr : holder->record;
}

void EnsureLiveThread(absl::string_view name_prefix) {
  if (CurrentLiveThread() == nullptr) RegisterLiveThread(new LiveThread(name_prefix, nullptr, 0));
}

bool ForEachLiveThread(LiveThreadWalk mode, absl::FunctionRef<void(LiveThread*)> visit) {
  if (mode == LiveThreadWalk::kNonBlocking) {
    if (!registry.mu.TryLock()) return false;
    Drain();
    // The mutex stays held for the whole walk, so no pinning is needed, but a visitor that takes
    // it again would deadlock.
    if (LiveThread* record = registry.head) {
      do {
        visit(record);
        record = record->next;
      } while (record != registry.head);
    }
    registry.mu.Unlock();
    return true;
  }
  absl::MutexLock lock(&registry.mu);
  Drain();
  // Read after the drain: if it is 5 here, records drained during the walk get 6 or more and are
  // skipped.
  const int64_t generation = registry.generation;
  LiveThread* record = registry.head;
  while (record != nullptr) {
    if (record->generation <= generation) {
      ++record->busy;
      registry.mu.Unlock();
      visit(record);
      registry.mu.Lock();
      --record->busy;
    }
    // The visited record could not be unlinked while busy, so its next is valid now that the mutex
    // is held again.
    record = record->next;
    if (record == registry.head) break;
  }
  return true;
}

void SetThreadFiberName(const char* data, size_t length) {
  void** slot = fiber_label.Address();
  if (*slot == nullptr) *slot = absl::IgnoreLeak(new FiberLabel);
  auto* label = static_cast<FiberLabel*>(*slot);
  label->data = data;
  label->length = length;
}

absl::string_view CurrentThreadFiberName() {
  auto* label = static_cast<FiberLabel*>(fiber_label.Get());
  if (label == nullptr || label->data == nullptr) return {};
  return absl::string_view(label->data, label->length);
}

namespace thread::internal {

// Registration still succeeds while this is held; thread exit and blocking walks wait.
ScopedLiveThreadRegistryLock::ScopedLiveThreadRegistryLock() { registry.mu.Lock(); }
ScopedLiveThreadRegistryLock::~ScopedLiveThreadRegistryLock() { registry.mu.Unlock(); }

}  // namespace thread::internal
