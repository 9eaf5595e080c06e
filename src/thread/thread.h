// The base of every named thread that the library starts itself.
//
// A subclass supplies Run. The owner constructs the thread, may adjust it with the setters, calls
// Start once and, for a joinable thread, Join before destroying it. Misuse (a second Start,
// joining a detached or unstarted thread, setters after Start) is fatal. A detached thread is
// owned by whoever made it; StartDetachedThread makes one that deletes itself.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <functional>
#include <string>

#include "absl/functional/any_invocable.h"
#include "absl/strings/string_view.h"
#include "thread/thread_options.h"

namespace thread {

// Letters, '-', '_' and digits, but not a digit first. The empty prefix is valid.
bool IsValidThreadNamePrefix(absl::string_view prefix);

}  // namespace thread

class Thread {
 public:
  static constexpr int kMaxCreatorFrames = 32;

  Thread();
  // An invalid prefix is reported and used all the same.
  Thread(const ThreadOptions& options, absl::string_view name_prefix);
  // Never joins or detaches; warns about a joinable thread that was started and not joined.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Only before Start.
  void SetJoinable(bool joinable);
  void SetNamePrefix(absl::string_view name_prefix);
  void SetStackSize(int64_t stack_size) { options_.stack_size = stack_size; }
  // An opaque CPU subcontainer; none exist here, so it is only checked against real-time use.
  void SetSubcontainer(void* subcontainer) { subcontainer_ = subcontainer; }

  // Returns once the thread exists; every failure to make it ends the process.
  void Start();
  // For a started joinable thread; returns once it has ended.
  void Join();

  const ThreadOptions& options() const { return options_; }
  const std::string& name_prefix() const { return name_prefix_; }
  pthread_t handle() const { return handle_; }

 protected:
  virtual void Run() = 0;

 private:
  static void* StartRoutine(void* thread);
  void ConfigureAttributes(pthread_attr_t* attributes) const;
  void Create(pthread_attr_t* attributes);

  pthread_t handle_{};
  sem_t tid_set_sem_;
  bool created_ = false;
  bool join_pending_ = false;
  int creator_depth_ = 0;
  std::string name_prefix_;
  ThreadOptions options_;
  void* subcontainer_ = nullptr;
  void* creator_stack_[kMaxCreatorFrames];
};

// Adds a handler that runs, in registration order, when a thread of this library leaves its body
// through pthread_exit. Handlers run under a spin lock and must not register handlers.
void RegisterThreadExitHandler(const std::function<void()>& handler);

// Runs `body` on a new detached thread under the caller's current context. The thread deletes
// itself afterwards.
void StartDetachedThread(absl::string_view name_prefix, absl::AnyInvocable<void()> body);

namespace thread::internal {

// The stack-size multiplier of dynamic tools: the allocator's property when it has one, else that
// of the sanitizer this build runs under, else 1.
size_t StackSizeMultiplier();
// What Start asks of pthread_attr_setstacksize and setguardsize for `options`.
size_t StackBytes(const ThreadOptions& options, size_t multiplier);
size_t GuardBytes(const ThreadOptions& options);

}  // namespace thread::internal
