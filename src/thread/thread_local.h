// Slot indices of thread-local variables: a process-wide index space in which released indices
// are handed out again, the most recently released first. An index is never held twice at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace thread::local::internal {

// Makes a variable's default object for a thread. Shared through a reference count.
class Creator {
 public:
  virtual ~Creator() = default;
  virtual void* Create() = 0;

  void Ref() { references_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the creator with its last reference.
  void Unref();

 private:
  std::atomic<uint32_t> references_{1};
};

// The registration of one thread-local variable.
struct Instance {
  int64_t index = -1;
  Creator* creator = nullptr;
  // The per-thread values; null until a thread makes one.
  void* values = nullptr;
};

// Takes over `creator`'s reference and gives `instance` a free index.
void Register(Instance* instance, Creator* creator);
// Gives the index back and drops the creator. While the process exits, keeps both instead.
void Release(Instance* instance);

}  // namespace thread::local::internal
