/*
 * Hands each piece of work to a pool thread over an unbuffered channel and keeps the threads in
 * idle and active lists by stack class. A thread runs its work, marks itself idle and waits for
 * more; once enough are idle, one of them starts a reaper that stops the longest idle. The lists
 * and their counts change only under `lock_`, while the relaxed totals let MaybeStartReaper decide
 * without it.
 */
#include "thread/fiber/fiber_thread_pool.h"

#include <cmath>

#include "absl/base/internal/raw_logging.h"
#include "absl/log/check.h"
#include "absl/time/clock.h"

namespace thread {
namespace {

using Pooled = CommonFiberNoncooperativeThread;

// Circular lists; `*head` is the front.
void PushFront(Pooled** head, Pooled* thread) {
  // A lone thread is its own neighbour, so the other branch needs no null checks. There the new
  // front goes between the old front and the tail, which `(*head)->prev` reaches directly.
  if (*head == nullptr) {
    thread->next = thread->prev = thread;
  } else {
    thread->next = *head;
    thread->prev = (*head)->prev;
    (*head)->prev->next = thread;
    (*head)->prev = thread;
  }
  *head = thread;
}

// `thread` must be in the list of `head`; nothing here checks that.
void Unlink(Pooled** head, Pooled* thread) {
  if (thread->next == thread) {
    *head = nullptr;
  } else {
    thread->prev->next = thread->next;
    thread->next->prev = thread->prev;
    if (*head == thread) *head = static_cast<Pooled*>(thread->next);
  }
  thread->next = thread->prev = nullptr;
}

ThreadOptions OptionsForClass(int stack_class) {
  ThreadOptions options;
  options.stack_size = internal::StackClassBytes(stack_class);
  return options;
}

}  // namespace

CommonFiberNoncooperativeThread::CommonFiberNoncooperativeThread(const ThreadOptions& options,
                                                                 absl::string_view name_prefix,
                                                                 FiberThreadPool* pool)
    : CommonFiberThread(options, name_prefix),
      pool_(pool),
      stack_class_(internal::StackClassFor(options.stack_size)) {}

CommonFiberNoncooperativeThread::~CommonFiberNoncooperativeThread() {
  stop_.Close();
  work_.Close();
  pool_->RemoveThread(this);
}

void CommonFiberNoncooperativeThread::Post(const std::function<void()>& work) { work_.Write(work); }

void CommonFiberNoncooperativeThread::Stop() { stop_.Write(true); }

void CommonFiberNoncooperativeThread::Run() {
  for (;;) {
    // Declared inside the loop so that finished work and its captures are destroyed before the
    // next wait, not held while idle.
    std::function<void()> work;
    bool stop = false;
    bool ok = false;
    SelectCase cases[] = {work_.ReadCase(&work, &ok), stop_.ReadCase(&stop, &ok)};
    const int32_t picked = Select(nullptr, absl::InfiniteFuture(), cases);
    // Only the destructor closes the channels, so a read cannot fail while this loop runs.
    CHECK(ok) << "thread::Select() failed to read message.";
    if (picked == 1) break;
    work();
    // From here another caller may take this thread and post to it; that write simply waits until
    // the loop is back at Select.
    pool_->MarkIdle(this);
    pool_->MaybeStartReaper();
  }
  delete this;
}

FiberThreadPool::FiberThreadPool(std::string name, Settings settings)
    : name_(std::move(name)), settings_(settings) {}

FiberThreadPool* FiberThreadPool::Default() {
  static FiberThreadPool* pool = new FiberThreadPool("default-preemptive-thread-pool");
  return pool;
}

void FiberThreadPool::RunOnThread(int stack_class, const std::function<void()>& work) {
  Pooled* thread = TakeIdleThread(stack_class);
  if (thread == nullptr) {
    thread = new Pooled(OptionsForClass(stack_class), "noncooperative-fiber", this);
    // Comes before any work is posted, because MarkIdle and RemoveThread expect to find the thread
    // in the active list.
    AddActiveThread(thread);
    thread->Start();
  }
  // Blocks until the thread reads, and so stays outside `lock_`.
  thread->Post(work);
}

// Call with `lock_` held and the thread in the opposite list. Pushing to the front keeps the idle
// list ordered, with the longest idle thread at its tail.
void FiberThreadPool::MoveThread(Pooled* thread, bool to_active) {
  List& list = lists_[thread->stack_class()];
  if (to_active) {
    Unlink(&list.idle, thread);
    PushFront(&list.active, thread);
    --list.num_idle;
    ++list.num_active;
    total_idle_.fetch_sub(1, std::memory_order_relaxed);
    total_active_.fetch_add(1, std::memory_order_relaxed);
  } else {
    Unlink(&list.active, thread);
    PushFront(&list.idle, thread);
    ++list.num_idle;
    --list.num_active;
    total_idle_.fetch_add(1, std::memory_order_relaxed);
    total_active_.fetch_sub(1, std::memory_order_relaxed);
  }
  ABSL_RAW_CHECK(list.num_idle >= 0, "corrupt thread_list");
  ABSL_RAW_CHECK(list.num_active >= 0, "corrupt thread_list");
}

Pooled* FiberThreadPool::TakeIdleThread(int stack_class) {
  return lock_.Run([&]() -> Pooled* {
    Pooled* thread = lists_[stack_class].idle;
    if (thread != nullptr) MoveThread(thread, /*to_active=*/true);
    return thread;
  });
}

void FiberThreadPool::AddActiveThread(Pooled* thread) {
  lock_.Run([&] {
    List& list = lists_[thread->stack_class()];
    PushFront(&list.active, thread);
    ++list.num_active;
    total_active_.fetch_add(1, std::memory_order_relaxed);
  });
}

void FiberThreadPool::MarkIdle(Pooled* thread) {
  lock_.Run([&] {
    MoveThread(thread, /*to_active=*/false);
    // Set under the same lock as the move, so the reaper cannot judge the thread by the deadline
    // of an earlier idle spell.
    thread->idle_deadline = absl::Now() + settings_.idle_timeout;
  });
}

void FiberThreadPool::RemoveThread(Pooled* thread) {
  lock_.Run([&] {
    List& list = lists_[thread->stack_class()];
    Unlink(&list.active, thread);
    --list.num_active;
    total_active_.fetch_sub(1, std::memory_order_relaxed);
    ABSL_RAW_CHECK(list.num_active >= 0, "corrupt thread_list_");
  });
}

int FiberThreadPool::idle_count(int stack_class) {
  return lock_.Run([&] { return lists_[stack_class].num_idle; });
}

int FiberThreadPool::active_count(int stack_class) {
  return lock_.Run([&] { return lists_[stack_class].num_active; });
}

void FiberThreadPool::MaybeStartReaper() {
  // This total spans all classes, while the reaper's limit holds per class: three idle in each of
  // two classes start a reaper that finds nothing to stop.
  if (total_idle_.load(std::memory_order_relaxed) <
      static_cast<uint32_t>(settings_.min_idle_threads)) {
    return;
  }
  // Of several threads arriving together, only the one that flips the flag starts a reaper.
  if (reaper_running_.exchange(true, std::memory_order_acq_rel)) return;
  StartDetachedThread(name_ + "-fiber_thread_reaper", [this] { ReaperLoop(); });
}

bool FiberThreadPool::ReaperPass(absl::Duration* pause) {
  *pause = settings_.reaper_pass_pause;
  return lock_.Run([&] {
    bool surplus = false;
    for (List& list : lists_) {
      // Trims about a thousandth per pass, but at least one thread above the minimum. With a
      // minimum of 5, seven idle give 6.993, cut to 6, so one may go; six give 5; five stay.
      const int32_t limit = std::max(settings_.min_idle_threads,
                                     static_cast<int>(static_cast<float>(list.num_idle) * 0.999f));
      while (list.num_idle > limit) {
        surplus = true;
        Pooled* longest = static_cast<Pooled*>(list.idle->prev);
        // The tail has been idle longest, so if it is not due, no other is. `surplus` stays true,
        // which keeps the reaper running.
        if (absl::Now() < longest->idle_deadline) break;
        // Back in the active list, the thread cannot be taken for new work, and its destructor
        // finds it where RemoveThread looks.
        MoveThread(longest, /*to_active=*/true);
        // Waits for the thread with `lock_` held, so MaybeStartReaper, which runs between MarkIdle
        // and the next Select, must not take that lock.
        longest->Stop();
        *pause = settings_.reaper_period;
      }
    }
    return surplus;
  });
}

void FiberThreadPool::ReaperLoop() {
  ABSL_RAW_CHECK(reaper_running_.load(std::memory_order_acquire),
                 "wrong running_ flag value on start");
  // Never reset: the reaper ends at its second pass without surplus, even if passes with surplus
  // lay between.
  bool quiet_seen = false;
  for (;;) {
    absl::Duration pause;
    const bool surplus = ReaperPass(&pause);
    if (!surplus && quiet_seen) break;
    quiet_seen = quiet_seen || !surplus;
    absl::MutexLock lock(&reaper_mu_);
    reaper_cv_.WaitWithTimeout(&reaper_mu_, surplus ? pause : settings_.reaper_idle_pause);
  }
  absl::MutexLock lock(&reaper_mu_);
  // Clearing the flag lets a later MaybeStartReaper start a new reaper.
  ABSL_RAW_CHECK(reaper_running_.exchange(false, std::memory_order_acq_rel),
                 "wrong running_ flag value on stop");
}

}  // namespace thread
