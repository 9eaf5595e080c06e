/*
 * Pending calls sit in a binary min-heap ordered by deadline, and one detached thread sleeps until
 * the top is due, takes it off and runs its callback with the mutex released. A call's deadline_
 * doubles as its state: above 0 it is in the heap, otherwise it is running, fired or idle.
 * Schedule first takes the call out of the heap, then changes it and pushes it again. The module's
 * mutex guards all of this except scheduled_, which the destructor reads without it.
 */
#include "thread/timedcall.h"

#include <pthread.h>

#include <cmath>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/log/check.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "thread/closure_thread.h"

class TimedCallModule {
 public:
  static TimedCallModule& Get() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    static TimedCallModule* module = new TimedCallModule;
    return *module;
  }

  void Unschedule(TimedCall* call, bool no_wait) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void Push(TimedCall* call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  void Remove(TimedCall* call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  // Used when a call is destroyed by its own callback: Loop then finds running_ cleared and leaves
  // the freed call alone.
  void ForgetRunning(TimedCall* call) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu) {
    if (running_ == call) running_ = nullptr;
  }

  static absl::Mutex mu;

 private:
  TimedCallModule();
  void Loop();
  bool Earlier(int a, int b) const { return heap_[a]->deadline_ < heap_[b]->deadline_; }
  void Place(int index, TimedCall* call) {
    heap_[index] = call;
    call->heap_index_ = index;
  }
  void Swap(int a, int b) {
    TimedCall* call = heap_[a];
    Place(a, heap_[b]);
    Place(b, call);
  }
  void SiftUp(int index);
  void SiftDown(int index);

  // Meaningful only once started_ is true; Loop sets both under mu.
  pthread_t thread_handle_{};
  bool started_ = false;
  absl::CondVar wake_cv_;
  std::vector<TimedCall*> heap_;
  TimedCall* running_ = nullptr;
};

ABSL_CONST_INIT absl::Mutex TimedCallModule::mu(absl::kConstInit);

namespace {

absl::Time ToTime(double deadline) { return absl::UnixEpoch() + absl::Seconds(deadline); }

}  // namespace

TimedCallModule::TimedCallModule() {
  ThreadOptions options;
  options.stack_size = 65536;
  auto* thread = new ClosureThread(options, "timedcall", [this] { Loop(); });
  // The creator holds mu, so Loop cannot get past its lock until mu is released or waited on.
  thread->Start();
}

void TimedCallModule::SiftUp(int index) {
  while (index > 0 && Earlier(index, (index - 1) / 2)) {
    Swap(index, (index - 1) / 2);
    index = (index - 1) / 2;
  }
}

void TimedCallModule::SiftDown(int index) {
  const int size = static_cast<int>(heap_.size());
  for (;;) {
    const int left = 2 * index + 1;
    if (left >= size) return;
    const int right = left + 1;
    const int child = right < size && Earlier(right, left) ? right : left;
    if (!Earlier(child, index)) return;
    Swap(child, index);
    index = child;
  }
}

void TimedCallModule::Push(TimedCall* call) {
  heap_.push_back(call);
  call->heap_index_ = static_cast<int>(heap_.size()) - 1;
  SiftUp(call->heap_index_);
  // Only a new earliest call shortens the sleep; for others the thread already wakes in time.
  if (call->heap_index_ == 0) wake_cv_.Signal();
}

// The call must be in the heap. Its own deadline is not compared, so Loop may set it to kRunning
// first.
void TimedCallModule::Remove(TimedCall* call) {
  const int index = call->heap_index_;
  call->heap_index_ = -1;
  TimedCall* last = heap_.back();
  heap_.pop_back();
  if (last == call) return;
  Place(index, last);
  // The last call may come from another branch and be earlier than its new parent. Removing index
  // 3 from deadlines 0, 3, 1, 4, 5, 6, 2 puts 2 below 3, so it must rise to index 1.
  if (index != 0 && Earlier(index, (index - 1) / 2)) {
    SiftUp(index);
  } else {
    SiftDown(index);
  }
}

void TimedCallModule::Unschedule(TimedCall* call, bool no_wait) {
  const bool running = running_ == call;
  // A call that was rescheduled and cancelled while its callback runs is idle but still running.
  if (call->deadline_ < 0 && !running) return;
  mu.Await(absl::Condition(&started_));
  // On the timer thread the running callback is the caller itself, so waiting for it would never
  // end.
  if (running && !no_wait && !pthread_equal(pthread_self(), thread_handle_)) {
    struct Waiting {
      TimedCallModule* module;
      TimedCall* call;
    } waiting{this, call};
    mu.Await(absl::Condition(
        +[](Waiting* w) { return w->module->running_ != w->call; }, &waiting));
  }
  // Tested after the wait, since the callback may have rescheduled the call meanwhile. A running
  // call at 0 is not in the heap and must not reach Remove.
  if (call->deadline_ > 0) {
    Remove(call);
    call->deadline_ = TimedCall::kIdle;
    // A callback that still runs keeps the flag until it returns, so that the destructor waits.
    if (running_ != call) call->scheduled_.store(0, std::memory_order_release);
  }
}

void TimedCallModule::Loop() {
  absl::MutexLock lock(&mu);
  thread_handle_ = pthread_self();
  started_ = true;
  for (;;) {
    absl::Time now = absl::Now();
    TimedCall* top = heap_.empty() ? nullptr : heap_[0];
    while (top != nullptr && now >= ToTime(top->deadline_)) {
      running_ = top;
      top->deadline_ = TimedCall::kRunning;
      // The callback is moved out and the call leaves the heap before mu is released, so the
      // callback may reschedule, or even delete, its own call.
      absl::AnyInvocable<void()> callback = std::move(top->callback_);
      top->callback_ = nullptr;
      Remove(top);
      mu.Unlock();
      if (callback != nullptr) callback();
      mu.Lock();
      if (running_ == top) {
        // Still kRunning means nobody rescheduled the call. A new deadline above 0 stays, and so
        // does the flag, as the call is pending again.
        if (top->deadline_ == TimedCall::kRunning) top->deadline_ = TimedCall::kFired;
        if (top->deadline_ <= 0) top->scheduled_.store(0, std::memory_order_release);
      }
      running_ = nullptr;
      // Read afresh, because the heap may have changed while mu was released.
      top = heap_.empty() ? nullptr : heap_[0];
      now = absl::Now();
      callback = nullptr;
    }
    wake_cv_.WaitWithDeadline(&mu,
                              top != nullptr ? ToTime(top->deadline_) : now + absl::Seconds(10));
  }
}

void TimedCall::Schedule(absl::AnyInvocable<void()> callback, bool no_wait, double deadline) {
  absl::MutexLock lock(&TimedCallModule::mu);
  TimedCallModule& module = TimedCallModule::Get();
  module.Unschedule(this, no_wait);
  // Changed only now that the call is out of the heap, whose order depends on it. NaN fails the
  // comparison and so schedules nothing.
  if (deadline > 0) deadline_ = deadline;
  callback_ = std::move(callback);
  if (deadline_ > 0) {
    scheduled_.store(1, std::memory_order_release);
    module.Push(this);
  }
}

TimedCall::~TimedCall() {
  // Zero means neither pending nor running. Loop clears the flag as its last access to the call,
  // so the lock can be skipped.
  if (scheduled_.load(std::memory_order_acquire) != 0) {
    absl::MutexLock lock(&TimedCallModule::mu);
    TimedCallModule& module = TimedCallModule::Get();
    module.Unschedule(this, /*no_wait=*/false);
    module.ForgetRunning(this);
  }
}

double TimedCall::deadline_for_testing() const {
  absl::MutexLock lock(&TimedCallModule::mu);
  return deadline_;
}

namespace {

struct OneShot {
  TimedCall call;
  absl::AnyInvocable<void()> callback;
};

}  // namespace

void RunAtDeadline(absl::AnyInvocable<void()> callback, double deadline) {
  CHECK(deadline > 0);
  auto* holder = new OneShot;
  holder->callback = std::move(callback);
  holder->call.Schedule(
      [holder] {
        std::move(holder->callback)();
        holder->callback = nullptr;
        // Runs on the timer thread inside the call's own callback, so the destructor does not
        // wait. This lambda survives because Loop moved it out of the call.
        delete holder;
      },
      false, deadline);
}
