// A Thread whose body is a function given at construction.
#pragma once

#include <utility>

#include "absl/functional/any_invocable.h"
#include "absl/strings/string_view.h"
#include "thread/thread.h"

// Keeps a callable taken at construction and calls it from the Run override. Whatever the callable
// refers to must stay alive until that call returns, and so must this object.
class ClosureThread : public Thread {
 public:
  explicit ClosureThread(absl::AnyInvocable<void()> body) : body_(std::move(body)) {}
  ClosureThread(const ThreadOptions& options, absl::string_view name_prefix,
                absl::AnyInvocable<void()> body)
      : Thread(options, name_prefix), body_(std::move(body)) {}

 protected:
  void Run() override { body_(); }

 private:
  absl::AnyInvocable<void()> body_;
};
