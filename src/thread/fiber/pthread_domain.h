// A scheduling domain that runs each schedulable on an operating-system thread of its own; a
// thread whose schedulable finishes goes on with the next one its scheduler picks. Blocking waits
// on the thread's semaphore.
#pragma once

#include <atomic>
#include <cstdint>

#include "absl/strings/string_view.h"
#include "base/scheduling/domain.h"

namespace thread {

class PthreadDomain final : public base::scheduling::Domain {
 public:
  static constexpr uint32_t kSchedulableManagedFlagBound = 1u << 17;
  static constexpr uint32_t kCarriesFiber = 1u << 24;

  PthreadDomain(absl::string_view name, int concurrency);
  // Waits until its threads have gone.
  ~PthreadDomain() override;

  base::scheduling::Schedulable* CreateTask(base::scheduling::Scheduler* scheduler,
                                            void (*entry)(void*), void* argument) override;
  void Run(base::scheduling::Schedulable* task) override;
  bool Block(base::scheduling::Schedulable* task, absl::Time deadline) override;
  bool Switch(base::scheduling::Schedulable* current, base::scheduling::Schedulable* next,
              absl::Time deadline) override;
  bool Adopt(base::scheduling::Schedulable* current, base::scheduling::Schedulable* next,
             void (**entry)(void*), void** argument) override;

  uint64_t live_threads() const { return threads_.load(std::memory_order_acquire); }

 private:
  friend class PthreadDomainThread;

  uint32_t default_stack_size_;
  std::atomic<uint64_t> threads_{0};
};

// Makes and registers a domain with `concurrency` slots.
PthreadDomain* CreatePthreadDomain(absl::string_view name, int concurrency);

}  // namespace thread
