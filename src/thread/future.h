// A value that becomes available later, and the promise through which its producer sets it.
//
// Both share one reference-counted state, freed with its last holder, so a producer finishes even
// when every future has been dropped. The value is set at most once; callbacks given before that
// run on the setting thread, those given later run at once.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "absl/functional/any_invocable.h"
#include "absl/log/check.h"
#include "absl/synchronization/mutex.h"

namespace thread {
namespace internal {

template <typename T>
struct FutureState {
  absl::Mutex mu;
  std::optional<T> value ABSL_GUARDED_BY(mu);
  bool cancelled ABSL_GUARDED_BY(mu) = false;
  std::vector<absl::AnyInvocable<void(const T&) &&>> on_ready ABSL_GUARDED_BY(mu);
  std::vector<absl::AnyInvocable<void() &&>> on_cancel ABSL_GUARDED_BY(mu);
};

}  // namespace internal

template <typename T>
class Future {
 public:
  bool ready() const {
    absl::MutexLock lock(&state_->mu);
    return state_->value.has_value();
  }
  // Waits for the value.
  const T& Get() const {
    absl::MutexLock lock(&state_->mu);
    state_->mu.Await(absl::Condition(
        +[](std::optional<T>* value) { return value->has_value(); }, &state_->value));
    return *state_->value;
  }
  void OnReady(absl::AnyInvocable<void(const T&) &&> callback) {
    state_->mu.Lock();
    if (!state_->value.has_value()) {
      state_->on_ready.push_back(std::move(callback));
      state_->mu.Unlock();
      return;
    }
    state_->mu.Unlock();
    std::move(callback)(*state_->value);
  }
  // Tells the producer that the value is no longer wanted. The value may still come.
  void Cancel() {
    std::vector<absl::AnyInvocable<void() &&>> callbacks;
    {
      absl::MutexLock lock(&state_->mu);
      if (state_->cancelled) return;
      state_->cancelled = true;
      callbacks.swap(state_->on_cancel);
    }
    for (auto& callback : callbacks) std::move(callback)();
  }

 private:
  template <typename>
  friend class Promise;
  explicit Future(std::shared_ptr<internal::FutureState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<internal::FutureState<T>> state_;
};

template <typename T>
class Promise {
 public:
  Promise() : state_(std::make_shared<internal::FutureState<T>>()) {}

  Future<T> GetFuture() const { return Future<T>(state_); }

  // Once only.
  void Set(T value) {
    std::vector<absl::AnyInvocable<void(const T&) &&>> callbacks;
    {
      absl::MutexLock lock(&state_->mu);
      CHECK(!state_->value.has_value()) << "the value of a future is set once";
      state_->value.emplace(std::move(value));
      callbacks.swap(state_->on_ready);
    }
    for (auto& callback : callbacks) std::move(callback)(*state_->value);
  }
  // Runs when a future is cancelled; at once if one already was.
  void OnCancel(absl::AnyInvocable<void() &&> callback) {
    state_->mu.Lock();
    if (!state_->cancelled) {
      state_->on_cancel.push_back(std::move(callback));
      state_->mu.Unlock();
      return;
    }
    state_->mu.Unlock();
    std::move(callback)();
  }

 private:
  std::shared_ptr<internal::FutureState<T>> state_;
};

}  // namespace thread
