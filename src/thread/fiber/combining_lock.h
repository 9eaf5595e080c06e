// A flat-combining lock: whoever holds it runs the critical sections that other threads queue
// meanwhile, so that a burst of short sections costs one hand-over instead of one per section.
// Requests live on the callers' stacks; a leaf lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace thread::internal {

class CombiningLock {
 public:
  CombiningLock() = default;
  // Nothing may be pending.
  ~CombiningLock();
  CombiningLock(const CombiningLock&) = delete;
  CombiningLock& operator=(const CombiningLock&) = delete;

  // Runs `function(argument)` with the lock held, on this thread or on the one holding the lock.
  intptr_t RunLocked(intptr_t (*function)(void*), void* argument);

  template <typename F>
  auto Run(F&& f) {
    using Result = decltype(f());
    if constexpr (std::is_void_v<Result>) {
      RunLocked(
          [](void* p) -> intptr_t {
            (*static_cast<std::remove_reference_t<F>*>(p))();
            return 0;
          },
          &f);
    } else {
      Result result{};
      struct Call {
        std::remove_reference_t<F>* f;
        Result* result;
      } call{&f, &result};
      RunLocked(
          [](void* p) -> intptr_t {
            auto* c = static_cast<Call*>(p);
            *c->result = (*c->f)();
            return 0;
          },
          &call);
      return result;
    }
  }

 private:
  struct Request {
    Request* next;
    std::atomic<bool> done{false};
    intptr_t (*function)(void*);
    void* argument;
    intptr_t result;
  };

  int RunPending(uintptr_t list);
  void Release(int ran);
  void Sleep(int spins);

  // Bit 0: held. The rest: the newest pending request.
  std::atomic<uintptr_t> queue_{0};
  // Bit 0: a waiter sleeps. Each waking release adds 2.
  std::atomic<uint32_t> wake_{0};
};

}  // namespace thread::internal
