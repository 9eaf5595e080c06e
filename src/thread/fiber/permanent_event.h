// A one-shot event: once notified it stays notified. Waiting on it is a select case.
#pragma once

#include <atomic>

#include "absl/base/internal/spinlock.h"
#include "thread/fiber/select.h"

namespace thread {

class PermanentEvent final : public internal::Selectable {
 public:
  PermanentEvent();
  // Waits until a notification or registration in progress has left.
  ~PermanentEvent() override;

  // Idempotent.
  void Notify();
  bool HasBeenNotified() const { return notified_.load(std::memory_order_acquire); }
  SelectCase Case() { return SelectCase{this, nullptr, {nullptr}}; }

  bool TryOrRegister(internal::SelectWaiter* waiter, bool enlist) override;
  void Unregister(internal::SelectWaiter* waiter) override;

 private:
  absl::base_internal::SpinLock lock_;
  std::atomic<bool> notified_{false};
  internal::SelectWaiter* waiters_ = nullptr;
};

}  // namespace thread
