/*
 * Keeps the slot indices in one process-wide pool under slot_mu: Register takes the last entry of
 * the free list or, if that is empty, the next unused number, and Release appends the index again.
 * The list itself is never deleted, so variables destroyed late can still give their index back.
 */
#include "thread/thread_local.h"

#include <vector>

#include "absl/base/const_init.h"
#include "absl/debugging/leak_check.h"
#include "absl/synchronization/mutex.h"
#include "base/process_info.h"

namespace thread::local::internal {
namespace {

ABSL_CONST_INIT absl::Mutex slot_mu(absl::kConstInit);
std::vector<int32_t>* free_indices ABSL_GUARDED_BY(slot_mu) = nullptr;
uint64_t next_index ABSL_GUARDED_BY(slot_mu) = 0;

}  // namespace

void Creator::Unref() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void Register(Instance* instance, Creator* creator) {
  instance->creator = creator;
  instance->values = nullptr;
  absl::MutexLock lock(&slot_mu);
  if (free_indices == nullptr) free_indices = new std::vector<int32_t>;
  if (!free_indices->empty()) {
    instance->index = free_indices->back();
    free_indices->pop_back();
  } else {
    instance->index = static_cast<int64_t>(next_index++);
  }
}

void Release(Instance* instance) {
  slot_mu.Lock();
  if (base::internal::ProcessIsExiting()) {
    slot_mu.Unlock();
    absl::IgnoreLeak(instance->values);
    absl::IgnoreLeak(instance->creator);
    return;
  }
  delete static_cast<std::vector<void*>*>(instance->values);
  instance->values = nullptr;
  free_indices->push_back(static_cast<int32_t>(instance->index));
  slot_mu.Unlock();
  // Dropped after the unlock, because a creator's destructor may itself register or release a
  // variable, and one thread cannot lock slot_mu twice.
  instance->creator->Unref();
  instance->creator = nullptr;
}

}  // namespace thread::local::internal
