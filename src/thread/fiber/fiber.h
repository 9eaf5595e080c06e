// Fibers: units of concurrent work that form a tree. Joining a fiber completes only after all of
// its children are gone; cancellation and deadlines flow from a fiber to all its descendants.
//
//   std::unique_ptr<thread::Fiber> scope = thread::MakeFiberScope();
//   new thread::Fiber(scope.get(), [&] { Work(); }, scope->attributes());
//   thread::JoinFiberScope(scope.get());
//
// A started fiber belongs to nobody: it deletes itself once its body has run and its children
// are gone. Each runs on an operating-system thread of a pool, or, with the scheduling domain
// switched on, as a task of its tree's one-slot scheduler; a tree whose thread made its root fiber
// before the switch stays on the pool, and logs an error once. Cancellation never stops a body; the
// body looks at CurrentFiberCancelled or selects on CurrentFiberCancellationCase.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/functional/any_invocable.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "base/scheduling/scheduler.h"
#include "base/thread_context.h"
#include "thread/fiber/permanent_event.h"
#include "thread/timedcall.h"

namespace thread {

class Fiber {
 public:
  // Name and stack size, copied by value. The name's characters are preceded by their length:
  // one byte below 128, else the complement of the length in the 32-bit word before them.
  struct Attributes {
    const char* name = nullptr;
    int64_t stack_size = 0;  // 0: the process default.

    absl::string_view Name() const;
  };

  enum State : uint8_t { CREATED = 0, RUNNING = 1, FINISHED = 2, JOINED = 3 };

  // Starts a fiber under `parent`, which must be running. `body` is moved out.
  Fiber(Fiber* parent, absl::AnyInvocable<void()> body, const Attributes& attributes);
  // The fiber must be joined; a thread's root fiber first waits for its children.
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // By the parent, or for a fiber without parent by anyone but the fiber itself: waits until the
  // fiber has finished and its children are gone.
  void Join();

  const Attributes& attributes() const { return attributes_; }
  absl::Time deadline() const;
  bool cancelled() const { return cancelled_.HasBeenNotified(); }

 private:
  enum Kind : int32_t { kRoot = 2, kScope = 4, kStarted = 5 };

  friend std::unique_ptr<Fiber> MakeFiberScope();
  friend void JoinFiberScope(Fiber* scope);
  friend Fiber* CurrentFiberOrThreadRoot();
  friend void CancelSubtree(Fiber* root);
  friend void DeleteThreadRootFiber(void* fiber);
  friend SelectCase CurrentFiberCancellationCase();

  Fiber(Kind kind, Fiber* parent, const Attributes& attributes, bool inherit_context);
  void Init();
  void AddChild(Fiber* child) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void Start();
  void ReportDomainMismatch();
  static void Run(void* fiber);
  void Finish();
  void MarkJoined();
  void AwaitChildrenAndRelease(bool clear_context);
  void CheckedJoin();
  void CancelLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void OnDeadline();

  mutable absl::Mutex mu_;
  const Kind kind_;
  const bool detached_;
  bool deadline_timer_armed_ ABSL_GUARDED_BY(mu_) = false;
  State state_ ABSL_GUARDED_BY(mu_) = CREATED;
  Fiber* const parent_;
  Fiber* first_child_ ABSL_GUARDED_BY(mu_) = nullptr;
  // Guarded by the parent's mutex.
  Fiber* next_sibling_ = nullptr;
  Fiber* prev_sibling_ = nullptr;
  PermanentEvent cancelled_;
  PermanentEvent done_;
  absl::AnyInvocable<void()> body_;
  base::scheduling::Scheduler* tree_scheduler_ = nullptr;
  // On a tree's root: the tree was made before fiber domains were switched on, and was told so.
  std::atomic<bool> domain_mismatch_reported_{false};
  ThreadContext context_;
  Attributes attributes_;
  absl::Time deadline_ ABSL_GUARDED_BY(mu_);
  TimedCall deadline_timer_;
};

// A scope fiber for the calling code, a child of the thread's current fiber.
std::unique_ptr<Fiber> MakeFiberScope();
// Marks the scope's own part finished and waits until all its children are gone. Must run where
// the scope was made.
void JoinFiberScope(Fiber* scope);

// Ready once the calling thread's current fiber is cancelled; makes the thread's root fiber.
SelectCase CurrentFiberCancellationCase();
// False on a thread that runs no fiber; makes nothing.
bool CurrentFiberCancelled();

// The current fiber, or the thread's root fiber, made on first use.
Fiber* CurrentFiberOrThreadRoot();
// Cancels `root` and all its descendants, deepest first; already cancelled subtrees stay alone.
void CancelSubtree(Fiber* root);
void DeleteThreadRootFiber(void* fiber);

// Holds a fiber name in the form that Attributes::name points at.
class FiberName {
 public:
  explicit FiberName(absl::string_view name);
  const char* get() const { return storage_.data() + prefix_; }

 private:
  std::string storage_;
  size_t prefix_;
};

namespace internal {

// Off unless a test switches it on before the first fiber: fibers then run as tasks of the
// default scheduling domain.
extern std::atomic<bool> fiber_domains_enabled;

// The thread-exit handler that forgets the exiting thread's current fiber.
void FiberThreadExitHandler();

}  // namespace internal
}  // namespace thread
