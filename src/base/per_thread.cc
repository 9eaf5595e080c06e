#include "base/per_thread.h"

#include <pthread.h>

#include <cstring>

#include "absl/base/const_init.h"
#include "absl/base/internal/low_level_alloc.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock.h"

namespace {

constexpr int kPerThreadSlots = PerThread::kSlots;
constexpr size_t kBlockBytes = kPerThreadSlots * sizeof(void*);

ABSL_CONST_INIT absl::base_internal::SpinLock table_lock(absl::kConstInit,
                                                         absl::base_internal::SCHEDULE_KERNEL_ONLY);
ABSL_CONST_INIT PerThread::Destructor destructors[PerThread::kSlots] = {};
ABSL_CONST_INIT int next_free_key = 1;

std::atomic<pthread_key_t> per_thread_key{0};

pthread_key_t Key() {
  pthread_key_t key = per_thread_key.load(std::memory_order_acquire);
  if (key != 0) return key;
  absl::base_internal::SpinLockHolder holder(&table_lock);
  key = per_thread_key.load(std::memory_order_relaxed);
  // Zero marks "not made yet", so a key of that value is kept aside and another is made.
  while (key == 0) {
    ABSL_RAW_CHECK(
        pthread_key_create(&key, [](void* v) { PerThread::KeyDest(static_cast<void**>(v)); }) == 0,
        "");
  }
  per_thread_key.store(key, std::memory_order_release);
  return key;
}

// Made at load, before any thread of the host can race for it.
[[maybe_unused]] const pthread_key_t key_at_load = Key();

// Each sweep clears a value before its destructor sees it, so a destructor that refills a slot
// gets it destroyed again by the next sweep.
void RunDestructors(void** block) {
  PerThread::Destructor copy[PerThread::kSlots];
  {
    absl::base_internal::SpinLockHolder holder(&table_lock);
    std::memcpy(copy, destructors, sizeof(copy));
  }
  bool called = true;
  for (int pass = 0; pass < 4 && called; ++pass) {
    called = false;
    for (int slot = 0; slot < PerThread::kSlots; ++slot) {
      void* const value = block[slot];
      if (copy[slot] == nullptr || value == nullptr) continue;
      block[slot] = nullptr;
      copy[slot](value);
      called = true;
    }
  }
}

}  // namespace

PerThread::CacheLine PerThread::cache_[1024];

void PerThread::NewKey(std::atomic<int32_t>* key, Destructor destructor) {
  absl::base_internal::SpinLockHolder holder(&table_lock);
  if (key->load(std::memory_order_relaxed) != 0) return;
  ABSL_RAW_CHECK(next_free_key < kPerThreadSlots, "too many PerThread keys in use");
  destructors[next_free_key] = destructor;
  key->store(next_free_key * static_cast<int32_t>(sizeof(void*)), std::memory_order_release);
  ++next_free_key;
}

void** PerThread::GetSlow(uint32_t flags, int first_entry, int64_t page, CacheLine* line) {
  const auto wanted = static_cast<uint64_t>(page);
  for (int i = first_entry; i < 4; ++i) {
    if (line->entries[i].page.load(std::memory_order_acquire) == wanted) {
      return line->entries[i].block.load(std::memory_order_relaxed);
    }
  }
  const pthread_key_t key = Key();
  CacheEntry* free_entry = nullptr;
  for (CacheEntry& entry : line->entries) {
    if (entry.page.load(std::memory_order_relaxed) == 0) {
      free_entry = &entry;
      break;
    }
  }
  auto* block = static_cast<void**>(pthread_getspecific(key));
  if (block == nullptr && (flags & 1) != 0) {
    block = static_cast<void**>(absl::base_internal::LowLevelAlloc::Alloc(kBlockBytes));
    std::memset(block, 0, kBlockBytes);
    ABSL_RAW_CHECK(pthread_setspecific(key, block) == 0, "");
  }
  ABSL_RAW_CHECK(page != 1, "PerThread can't tolerate using page frame 1 in a stack");
  if (block != nullptr && free_entry != nullptr) {
    uint64_t expected = 0;
    // A lost race only leaves this lookup uncached.
    if (free_entry->page.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
      free_entry->block.store(block, std::memory_order_relaxed);
      free_entry->page.store(wanted, std::memory_order_release);
    }
  }
  return block;
}

void PerThread::KeyDest(void** block) {
  if (block == nullptr) return;
  const pthread_key_t key = Key();
  pthread_setspecific(key, block);  // Destructors may still read their neighbours' slots.
  RunDestructors(block);
  pthread_setspecific(key, nullptr);
  for (CacheLine& line : cache_) {
    for (CacheEntry& entry : line.entries) {
      if (entry.block.load(std::memory_order_relaxed) != block) continue;
      entry.page.store(1, std::memory_order_relaxed);
      entry.block.store(nullptr, std::memory_order_relaxed);
      entry.page.store(0, std::memory_order_release);
    }
  }
  absl::base_internal::LowLevelAlloc::Free(block);
}
