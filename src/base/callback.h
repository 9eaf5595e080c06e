// Callbacks that thread pools, timers and watchdogs run, once or repeatedly.
//
// A Closure remembers the context of the thread that made it, so that work runs under its
// submitter's deadline. One-shot callbacks delete themselves at the end of Run. A user that runs
// a callback repeatedly calls CheckIsRepeatable first, which is fatal for a one-shot callback.
#pragma once

#include <type_traits>
#include <utility>

#include "absl/functional/any_invocable.h"
#include "base/thread_context.h"

class Closure {
 public:
  Closure() : context_(true) {}
  virtual ~Closure() = default;
  Closure(const Closure&) = delete;
  Closure& operator=(const Closure&) = delete;

  virtual bool IsRepeatable() const { return false; }
  virtual void CheckIsRepeatable() const {}
  virtual void Run() = 0;

  // The context of the thread that made the closure.
  const ThreadContext& context() const { return context_; }

 private:
  ThreadContext context_;
};

template <typename Argument>
class Callback1 {
 public:
  Callback1() : context_(false) {}
  virtual ~Callback1() = default;
  Callback1(const Callback1&) = delete;
  Callback1& operator=(const Callback1&) = delete;

  virtual bool IsRepeatable() const { return false; }
  virtual void CheckIsRepeatable() const {}
  virtual void Run(Argument argument) = 0;

  const ThreadContext& context() const { return context_; }

 private:
  ThreadContext context_;
};

namespace base::callback_internal {

[[noreturn]] void FailNotRepeatable(const char* class_name);
[[noreturn]] void FailToCallbackNotRepeatable();

template <bool kDeleteAfterRun, typename Function>
class FunctionClosure final : public Closure {
 public:
  explicit FunctionClosure(Function function) : function_(std::move(function)) {}

  bool IsRepeatable() const override { return !kDeleteAfterRun; }
  void CheckIsRepeatable() const override {
    if (kDeleteAfterRun) FailNotRepeatable("Closure");
  }
  void Run() override {
    if constexpr (kDeleteAfterRun) {
      Function function = std::move(function_);
      delete this;
      std::move(function)();
    } else {
      function_();
    }
  }

 private:
  Function function_;
};

template <bool kDeleteAfterRun, typename Argument, typename Function>
class FunctionCallback1 final : public Callback1<Argument> {
 public:
  explicit FunctionCallback1(Function function) : function_(std::move(function)) {}

  bool IsRepeatable() const override { return !kDeleteAfterRun; }
  void CheckIsRepeatable() const override {
    if (kDeleteAfterRun) FailNotRepeatable("Callback1");
  }
  void Run(Argument argument) override {
    if constexpr (kDeleteAfterRun) {
      Function function = std::move(function_);
      delete this;
      std::move(function)(argument);
    } else {
      function_(argument);
    }
  }

 private:
  Function function_;
};

class AnyInvocableClosure final : public Closure {
 public:
  explicit AnyInvocableClosure(absl::AnyInvocable<void() &&> function)
      : function_(std::move(function)) {}

  void CheckIsRepeatable() const override { FailToCallbackNotRepeatable(); }
  void Run() override {
    auto function = std::move(function_);
    delete this;
    std::move(function)();
  }

 private:
  absl::AnyInvocable<void() &&> function_;
};

}  // namespace base::callback_internal

// A closure that runs `function` once and then deletes itself. Owned by whoever runs it.
template <typename Function>
Closure* NewCallback(Function function) {
  return new base::callback_internal::FunctionClosure<true, std::decay_t<Function>>(
      std::move(function));
}

// A closure that may run any number of times. Owned by the caller.
template <typename Function>
Closure* NewPermanentCallback(Function function) {
  return new base::callback_internal::FunctionClosure<false, std::decay_t<Function>>(
      std::move(function));
}

template <typename Argument, typename Function>
Callback1<Argument>* NewCallback1(Function function) {
  return new base::callback_internal::FunctionCallback1<true, Argument, std::decay_t<Function>>(
      std::move(function));
}

template <typename Argument, typename Function>
Callback1<Argument>* NewPermanentCallback1(Function function) {
  return new base::callback_internal::FunctionCallback1<false, Argument, std::decay_t<Function>>(
      std::move(function));
}

// A one-shot closure over a move-only callable.
inline Closure* ToCallback(absl::AnyInvocable<void() &&> function) {
  return new base::callback_internal::AnyInvocableClosure(std::move(function));
}
