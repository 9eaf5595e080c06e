/*
 * Runs functions as a tree of fibers, each with a context, a deadline and a cancellation event.
 * Init links a fiber to its parent and settles its deadline, Start hands Run to a scheduler domain
 * or to the thread pool, and Finish and MarkJoined end its life. done_ fires once a fiber has
 * finished and its last child is unlinked, so parents wait for their children. A parent's mu_
 * guards its child list with the siblings' links, and comes before a child's mu_ when both are
 * held. Threads without a fiber get a root on demand.
 */
#include "thread/fiber/fiber.h"

#include <cstring>

#include "absl/debugging/leak_check.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "base/module_initializer.h"
#include "base/per_thread.h"
#include "base/scheduling/domain.h"
#include "base/scheduling/downcalls.h"
#include "base/scheduling/thread_state.h"
#include "thread/fiber/fiber_thread_pool.h"
#include "thread/fiber/init_domain.h"
#include "thread/fiber/ordered_scheduler.h"
#include "thread/fiber/stack_class.h"
#include "thread/live_thread.h"
#include "thread/thread.h"

namespace thread {
namespace internal {

std::atomic<bool> fiber_domains_enabled{false};

}  // namespace internal

namespace {

// Set in a task's flags while it carries a fiber, from before its wake until Run has left the
// body.
constexpr uint32_t kCarriesFiber = 1u << 24;

PerThreadSlot current_fiber(&DeleteThreadRootFiber);

double SecondsSinceEpoch(absl::Time time) {
  return absl::ToDoubleSeconds(time - absl::UnixEpoch());
}

Fiber* CurrentFiber() { return static_cast<Fiber*>(current_fiber.Get()); }

}  // namespace

namespace internal {

void FiberThreadExitHandler() { current_fiber.Set(nullptr); }

}  // namespace internal

VORA_REGISTER_MODULE_INITIALIZER(fiber_thread_exit_handler,
                                 RegisterThreadExitHandler(&internal::FiberThreadExitHandler));

// The length stands before the characters: one byte if below 128, else four bytes with its
// complement, whose top byte reads as negative. A length of 200 is stored as 0xFFFFFF37.
absl::string_view Fiber::Attributes::Name() const {
  if (name == nullptr) return {};
  const signed char length = static_cast<signed char>(name[-1]);
  if (length >= 0) return absl::string_view(name, static_cast<size_t>(length));
  uint32_t complement;
  memcpy(&complement, name - 4, sizeof(complement));
  return absl::string_view(name, ~complement);
}

FiberName::FiberName(absl::string_view name) {
  // prefix_ counts the bytes before the characters, where Name() looks for the length.
  if (name.size() < 128) {
    prefix_ = 1;
    storage_.push_back(static_cast<char>(name.size()));
  } else {
    prefix_ = 4;
    const uint32_t complement = ~static_cast<uint32_t>(name.size());
    storage_.append(reinterpret_cast<const char*>(&complement), 4);
  }
  storage_.append(name.data(), name.size());
}

Fiber::Fiber(Kind kind, Fiber* parent, const Attributes& attributes, bool inherit_context)
    : kind_(kind),
      detached_(kind != kScope),
      parent_(parent),
      context_(inherit_context),
      attributes_(attributes) {}

Fiber::Fiber(Fiber* parent, absl::AnyInvocable<void()> body, const Attributes& attributes)
    : Fiber(kStarted, parent, attributes, /*inherit_context=*/true) {
  body_ = std::move(body);
  Init();
  Start();
}

Fiber::~Fiber() {
  // A root is finished by its own destructor, which waits for its children here. The release does
  // not delete roots, so destruction is not entered twice.
  if (kind_ == kRoot) {
    Finish();
    AwaitChildrenAndRelease(/*clear_context=*/false);
  }
  absl::MutexLock lock(&mu_);
  CHECK(JOINED == state_) << "F " << this << " attempting to destroy an "
                          << "unjoined Fiber.  (Did you forget to Join() "
                          << "on a child?)";
}

void Fiber::Init() {
  if (parent_ == nullptr) {
    absl::MutexLock lock(&mu_);
    deadline_ = absl::InfiniteFuture();
  } else {
    if (tree_scheduler_ == nullptr) tree_scheduler_ = parent_->tree_scheduler_;
    // Linking and looking at the parent's cancellation under one lock leaves no gap: a concurrent
    // CancelSubtree either finds the child or has already marked the parent.
    absl::MutexLock parent_lock(&parent_->mu_);
    parent_->AddChild(this);
    if (parent_->cancelled_.HasBeenNotified()) cancelled_.Notify();
    absl::MutexLock lock(&mu_);
    deadline_ = parent_->deadline_;
  }
  if (kind_ == kRoot) return;
  const absl::Time own = context_.deadline();
  if (own == absl::InfiniteFuture()) return;
  // The timer cannot be given a time at or before the epoch: such a fiber is late already.
  if (own == absl::InfinitePast() || own <= absl::UnixEpoch()) {
    // Called without mu_, which CancelSubtree takes itself.
    CancelSubtree(this);
    return;
  }
  absl::MutexLock lock(&mu_);
  // A later deadline than the parent's needs no timer, as the parent's cancellation reaches this
  // fiber. With 10 s above and 12 s here, 10 s stays.
  if (!(own < deadline_)) return;
  deadline_ = own;
  if (!cancelled_.HasBeenNotified()) {
    deadline_timer_armed_ = true;
    deadline_timer_.Schedule([this] { OnDeadline(); }, false, SecondsSinceEpoch(own));
  }
}

void Fiber::AddChild(Fiber* child) {
  // A finished parent may already have fired done_, so it can take no more children.
  CHECK(state_ == RUNNING);
  if (first_child_ == nullptr) {
    child->next_sibling_ = child->prev_sibling_ = child;
    first_child_ = child;
    return;
  }
  // The list is circular, so the head's predecessor is the tail and appending needs no walk.
  Fiber* tail = first_child_->prev_sibling_;
  child->prev_sibling_ = tail;
  child->next_sibling_ = first_child_;
  tail->next_sibling_ = child;
  first_child_->prev_sibling_ = child;
}

absl::Time Fiber::deadline() const {
  absl::MutexLock lock(&mu_);
  return deadline_;
}

void Fiber::Start() {
  if (internal::fiber_domains_enabled.load(std::memory_order_acquire) &&
      tree_scheduler_ != nullptr) {
    base::scheduling::Domain* domain = tree_scheduler_->domain();
    base::scheduling::Schedulable* task = domain->CreateTask(tree_scheduler_, &Fiber::Run, this);
    // The flag must be set before Wake, after which the task may run and clear it at any time.
    uint32_t flags = task->flags.load(std::memory_order_relaxed);
    while ((flags & kCarriesFiber) == 0 &&
           !task->flags.compare_exchange_weak(flags, flags | kCarriesFiber)) {
    }
    base::scheduling::Wake(task);
    return;
  }
  if (internal::fiber_domains_enabled.load(std::memory_order_acquire)) ReportDomainMismatch();
  FiberThreadPool::Default()->RunOnThread(internal::StackClassFor(attributes_.stack_size),
                                          [this] { Run(this); });
}

// A tree has its scheduler from its root, so a tree made before the switch stays on the pool.
void Fiber::ReportDomainMismatch() {
  Fiber* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  // The flag sits on the root, so a tree logs this once however many of its fibers start.
  if (root->domain_mismatch_reported_.exchange(true)) return;
  LOG(ERROR) << "Fiber domains are on, but this fiber's tree was made before they were: its "
                "fibers run on the thread pool";
}

void Fiber::Run(void* argument) {
  auto* fiber = static_cast<Fiber*>(argument);
  void** slot = current_fiber.Address();
  // Kept to be put back, since the thread may have had a fiber of its own.
  void* const previous = *slot;
  *slot = fiber;
  const absl::string_view name = fiber->attributes_.Name();
  SetThreadFiberName(name.data(), name.size());
  {
    absl::MutexLock lock(&fiber->mu_);
    fiber->state_ = RUNNING;
  }
  fiber->context_.SwapWithCurrent();
  fiber->body_();
  // Destroys the captures while the fiber is still current and its context installed.
  fiber->body_ = nullptr;
  fiber->context_.SwapWithCurrent();
  *slot = previous;
  if (base::scheduling::Schedulable* task = base::scheduling::CurrentSchedulable()) {
    base::scheduling::ThreadStateLock lock(base::scheduling::CurrentThreadState());
    task->flags.fetch_and(~kCarriesFiber);
  }
  SetThreadFiberName(nullptr, 0);
  // Read before Finish, which may let a joiner go on and destroy the fiber. Only a detached one
  // may be used after that.
  const bool detached = fiber->detached_;
  fiber->Finish();
  if (detached) fiber->AwaitChildrenAndRelease(/*clear_context=*/true);
}

void Fiber::Finish() {
  absl::MutexLock lock(&mu_);
  // Makes a repeated call do nothing, so the scheduler reference is given back once.
  if (state_ != CREATED && state_ != RUNNING) return;
  if (parent_ == nullptr && tree_scheduler_ != nullptr) {
    tree_scheduler_->Unref();
    tree_scheduler_ = nullptr;
  }
  state_ = FINISHED;
  // With children left, the last one to be joined fires done_ instead.
  if (first_child_ == nullptr) {
    ThreadContext::ClearTracer(&context_);
    done_.Notify();
  }
}

void Fiber::MarkJoined() {
  {
    absl::MutexLock lock(&mu_);
    if (state_ == JOINED) return;
    state_ = JOINED;
  }
  if (parent_ == nullptr) return;
  // Taken only after the own mutex is released, because Init and CancelSubtree lock the parent
  // first.
  absl::MutexLock parent_lock(&parent_->mu_);
  // An only child is its own neighbour, so unlinking it empties the list.
  if (next_sibling_ == this) {
    parent_->first_child_ = nullptr;
  } else {
    prev_sibling_->next_sibling_ = next_sibling_;
    next_sibling_->prev_sibling_ = prev_sibling_;
    if (parent_->first_child_ == this) parent_->first_child_ = next_sibling_;
  }
  next_sibling_ = prev_sibling_ = nullptr;
  if (parent_->first_child_ == nullptr && parent_->state_ == FINISHED) parent_->done_.Notify();
}

void Fiber::AwaitChildrenAndRelease(bool clear_context) {
  Select(absl::InfiniteFuture(), {done_.Case()});
  if (clear_context) ThreadContext::ClearTracer(&context_);
  const bool detached = detached_;
  const Kind kind = kind_;
  MarkJoined();
  if (detached && kind != kRoot) delete this;
}

void Fiber::Join() {
  Fiber* const current = CurrentFiber();
  // A fiber waiting for its own done_ would never finish.
  CHECK(this != current) << "Fiber trying to join itself!";
  if (parent_ != nullptr) CHECK(parent_ == current) << "Join() called from non-parent fiber";
  AwaitChildrenAndRelease(/*clear_context=*/false);
}

void Fiber::CancelLocked() {
  if (cancelled_.HasBeenNotified()) return;
  if (deadline_timer_armed_) {
    // Does not wait for a running callback, since OnDeadline may itself be waiting for the mutex
    // held here.
    deadline_timer_.Schedule(nullptr, /*no_wait=*/true, TimedCall::kIdle);
    deadline_timer_armed_ = false;
  }
  cancelled_.Notify();
}

void Fiber::OnDeadline() { CancelSubtree(this); }

// Walks the tree without recursion, children before parents, holding the mutex of each fiber on
// the path from root. For a root R with children A and B, and C under A, the order is C, A, B, R.
void CancelSubtree(Fiber* root) ABSL_NO_THREAD_SAFETY_ANALYSIS {
  Fiber* fiber = root;
  fiber->mu_.Lock();
  for (;;) {
    // An already cancelled fiber is not descended into: its children were cancelled before it, and
    // later ones inherit the state in Init.
    while (!fiber->cancelled_.HasBeenNotified() && fiber->first_child_ != nullptr) {
      Fiber* child = fiber->first_child_;
      child->mu_.Lock();
      fiber = child;
    }
    for (;;) {
      fiber->CancelLocked();
      if (fiber == root) {
        fiber->mu_.Unlock();
        return;
      }
      Fiber* parent = fiber->parent_;
      // The sibling link is read under the parent's mutex, still held from the descent, so the
      // next fiber cannot be unlinked meanwhile.
      Fiber* next = fiber->next_sibling_;
      const bool exhausted = next == parent->first_child_;
      fiber->mu_.Unlock();
      fiber = exhausted ? parent : next;
      if (!exhausted) {
        fiber->mu_.Lock();
        break;
      }
    }
  }
}

Fiber* CurrentFiberOrThreadRoot() {
  void** slot = current_fiber.Address();
  if (*slot == nullptr) {
    // Found only through the thread's slot block, which the leak checker does not scan.
    auto* root = absl::IgnoreLeak(
        new Fiber(Fiber::kRoot, nullptr, Fiber::Attributes(), /*inherit_context=*/false));
    if (internal::fiber_domains_enabled.load(std::memory_order_acquire)) {
      auto* scheduler = new OrderedScheduler(DefaultDomain()->root_scheduler(), 1);
      // This reference is the one that Finish gives back for a fiber without parent.
      scheduler->Ref();
      scheduler->Shutdown(nullptr);
      root->tree_scheduler_ = scheduler;
    }
    root->Init();
    {
      absl::MutexLock lock(&root->mu_);
      // No Run is called for a root, so the state that AddChild requires is set here.
      root->state_ = Fiber::RUNNING;
    }
    *slot = root;
  }
  return static_cast<Fiber*>(*slot);
}

void DeleteThreadRootFiber(void* fiber) { delete static_cast<Fiber*>(fiber); }

std::unique_ptr<Fiber> MakeFiberScope() {
  Fiber* parent = CurrentFiberOrThreadRoot();
  std::unique_ptr<Fiber> scope(
      new Fiber(Fiber::kScope, parent, parent->attributes_, /*inherit_context=*/true));
  scope->Init();
  absl::MutexLock lock(&scope->mu_);
  // A scope has no body either; its maker's thread does the work and JoinFiberScope ends it.
  scope->state_ = Fiber::RUNNING;
  return scope;
}

void JoinFiberScope(Fiber* scope) {
  // Must come before Join, which would otherwise wait for a done_ that nothing fires.
  scope->Finish();
  scope->Join();
}

SelectCase CurrentFiberCancellationCase() { return CurrentFiberOrThreadRoot()->cancelled_.Case(); }

bool CurrentFiberCancelled() {
  // Creates no root, unlike the case above, which needs an event to wait on: a thread without a
  // fiber counts as not cancelled.
  Fiber* fiber = CurrentFiber();
  return fiber != nullptr && fiber->cancelled();
}

}  // namespace thread
