// Per-thread pointer slots that stay cheap to read and outlive the thread's other destructors.
//
// Each thread's slots live in one zeroed block of kSlots pointers, found through a pthread key and
// a process-wide cache indexed by the caller's stack page. Slot 0 is never given out. A slot's
// destructor runs at thread exit with the slot's non-null value; destructors may read and fill
// other slots, and the sweep is repeated, four times at most, while it finds values.
#pragma once

#include <atomic>
#include <cstdint>

class PerThread {
 public:
  static constexpr int kSlots = 512;
  using Destructor = void (*)(void* value);

  struct CacheEntry {
    std::atomic<uint64_t> page;  // 0: free; 1: being written.
    std::atomic<void**> block;
  };
  struct CacheLine {
    CacheEntry entries[4];
  };

  // Gives `*key` the byte offset of a new slot unless it has one. Fatal when all are taken.
  static void NewKey(std::atomic<int32_t>* key, Destructor destructor);

  // The calling thread's block, made when bit 0 of `flags` is set and it has none; else null.
  // Entries of `line` before `first_entry` have already been compared with `page`.
  static void** GetSlow(uint32_t flags, int first_entry, int64_t page, CacheLine* line);

  // The pthread-key destructor: runs the slot destructors, forgets the block and frees it.
  static void KeyDest(void** block);

  // The calling thread's block; null when it has none and `create` is false.
  static inline void** Block(bool create);

 private:
  static CacheLine cache_[1024];
};

// One slot, declared as a constant-initialised global. Only the calling thread's value is seen.
class PerThreadSlot {
 public:
  constexpr explicit PerThreadSlot(PerThread::Destructor destructor) : destructor_(destructor) {}

  // Null when the thread has no value. Never allocates.
  void* Get() const {
    const int32_t offset = key_.load(std::memory_order_acquire);
    if (offset == 0) return nullptr;
    void** block = PerThread::Block(false);
    return block == nullptr ? nullptr : block[offset / sizeof(void*)];
  }

  // The address of the slot, making the thread's block on first use.
  void** Address() {
    int32_t offset = key_.load(std::memory_order_acquire);
    if (offset == 0) {
      PerThread::NewKey(&key_, destructor_);
      offset = key_.load(std::memory_order_acquire);
    }
    return &PerThread::Block(true)[offset / sizeof(void*)];
  }

  void Set(void* value) { *Address() = value; }

 private:
  std::atomic<int32_t> key_{0};
  const PerThread::Destructor destructor_;
};

inline void** PerThread::Block(bool create) {
  const auto address = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
  const uint64_t page = address >> 12;
  CacheLine& line = cache_[(static_cast<uint32_t>(page + (address >> 17)) >> 6) % 1024];
  for (int i = 0; i < 2; ++i) {
    if (line.entries[i].page.load(std::memory_order_acquire) == page) {
      return line.entries[i].block.load(std::memory_order_relaxed);
    }
  }
  return GetSlow(create ? 1 : 0, 2, static_cast<int64_t>(page), &line);
}
