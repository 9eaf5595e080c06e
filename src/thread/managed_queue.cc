/*
 * Tasks enter through TMQueueAdd, which hands them to the manager's workers, holds them back when
 * max_running tasks are in flight, and refuses or blocks when the backlog is full too. When a
 * counted task ends, TMQueueTaskDone passes its running place to the oldest waiting task or gives
 * the place up. The queue's state can outlive the ManagedQueue object: the destructor or the last
 * task frees it, whichever finds nothing in flight, waiting or due later. Unlimited queues skip
 * the counting until the destructor catches up on it.
 */
#include <climits>
#include <memory>
#include <utility>

#include "absl/functional/function_ref.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/time/clock.h"
#include "base/thread_context.h"
#include "thread/callback_adapters.h"
#include "thread/thread_manager_internal.h"
#include "thread/timedcall.h"

namespace thread {
namespace {

constexpr int32_t kUnlimited = ThreadManager::QueueOptions::kUnlimited;

// Carries the submitter's context along with the task, and runs the task under it.
Executor::Task WithSubmittersContext(Executor::Task task) {
  return [task = std::move(task), context = ThreadContext(true)]() mutable {
    ScopedThreadContext scoped(context);
    std::move(task)();
    // Cleared inside the scope, so that the task's captures are destroyed under the submitter's
    // context too.
    task = nullptr;
  };
}

void TMQueueAddAfter(ThreadManager::Rep* rep, Closure* closure, ManagedQueue::Rep* queue) {
  CHECK(TMQueueAdd(rep, util::functional::FromCallback(closure), queue, INT_MAX, kDecAddAfter));
}

double SecondsSinceEpoch(absl::Time time) {
  return absl::ToDoubleSeconds(time - absl::UnixEpoch());
}

}  // namespace

bool TMQueueAdd(ThreadManager::Rep* rep, Executor::Task task, ManagedQueue::Rep* q, int32_t limit,
                int flags) {
  CHECK(task != nullptr) << "cb != nullptr";
  Executor::Task wrapped = WithSubmittersContext(std::move(task));
  // Delayed tasks take the counted path even on an unlimited queue, because pending_add_after must
  // fall and in_flight rise under one hold of q->mu; otherwise the state could be freed in
  // between.
  if ((flags & kDecAddAfter) == 0 && q->max_running == kUnlimited) {
    TMDispatch(rep, std::move(wrapped), q, /*counted=*/false);
    return true;
  }
  q->mu.Lock();
  if (flags & kDecAddAfter) --q->pending_add_after;
  for (;;) {
    if (q->in_flight < q->max_running) {
      // Tasks wait only while every running place is taken, since a finishing task hands its place
      // on.
      CHECK(q->queue_work.empty()) << "q_rep->queue_work.empty()";
      ++q->in_flight;
      q->mu.Unlock();
      TMDispatch(rep, std::move(wrapped), q, /*counted=*/true);
      return true;
    }
    // With a limit of 0 this is false, so TryScheduleNow either dispatches or fails.
    if (static_cast<int64_t>(q->queue_work.size()) < limit) {
      q->queue_work.push_back(std::move(wrapped));
      q->mu.Unlock();
      return true;
    }
    if ((flags & kWaitIfFull) == 0) {
      q->mu.Unlock();
      return false;
    }
    ++q->blocked_adders;
    // Wait gives up q->mu, and another adder may take the room first, so the loop tests again.
    q->space_available.Wait(&q->mu);
    --q->blocked_adders;
  }
}

bool TMQueueTaskDone(WorkItem* item) {
  ManagedQueue::Rep* q = item->queue;
  bool refilled = false;
  bool remove = false;
  q->mu.Lock();
  // With max_running 2, two in flight and one waiting, this item takes the waiting task and
  // in_flight stays 2.
  if (q->in_flight <= q->max_running && !q->queue_work.empty()) {
    item->task = std::move(q->queue_work.front());
    q->queue_work.pop_front();
    refilled = true;
  } else {
    --q->in_flight;
    remove = q->in_flight == 0 && q->queue_refcount == 0 && q->queue_work.empty() &&
             q->pending_add_after == 0;
  }
  if (q->blocked_adders > 0 && !(q->in_flight >= q->max_running &&
                                 static_cast<int64_t>(q->queue_work.size()) >= q->max_queued)) {
    q->space_available.Signal();
  }
  q->mu.Unlock();
  // Freed after Unlock, since q->mu lives inside q.
  if (remove) TMQueueRepDelete(q->manager, q);
  return refilled;
}

void TMQueueAccountInFlight(ManagedQueue::Rep* q) {
  ThreadManager::Rep* rep = q->manager;
  for (uint32_t i = 0; i < rep->num_shards; ++i) {
    Shard* shard = &rep->shards[i];
    // The shard's mutex comes first, then q->mu; taking them the other way round elsewhere could
    // deadlock.
    absl::MutexLock shard_lock(&shard->mu);
    int32_t newly_counted = 0;
    for (WorkItem& item : shard->work) {
      // The id guards against a freed queue's address being reused, and the mark against counting
      // an item twice.
      if (item.queue == q && item.queue_id == q->id && !item.counted) {
        item.counted = true;
        ++newly_counted;
      }
    }
    for (TMThread* worker : shard->workers) {
      if (worker->running_queue == q && worker->running_queue_id == q->id &&
          !worker->running_counted) {
        worker->running_counted = true;
        ++newly_counted;
      }
    }
    if (newly_counted != 0) {
      absl::MutexLock lock(&q->mu);
      q->in_flight += newly_counted;
    }
  }
}

void TMQueueRepDelete(ThreadManager::Rep* rep, ManagedQueue::Rep* q) {
  VLOG(3) << "TMQueueRepDelete entry.";
  {
    absl::MutexLock lock(&rep->mu);
    --rep->refcount;
    CHECK_GE(rep->refcount, 0) << "rep->refcount >= 0";
  }
  delete q;
  VLOG(3) << "TMQueueRepDelete exit.";
}

ManagedQueue::~ManagedQueue() {
  // Must come before the reference is dropped: uncounted tasks would otherwise be missed and the
  // state freed under them.
  TMQueueAccountInFlight(rep_);
  bool remove = false;
  {
    absl::MutexLock lock(&rep_->mu);
    --rep_->queue_refcount;
    CHECK_GE(rep_->queue_refcount, 0) << "q_rep->queue_refcount >= 0";
    remove = rep_->in_flight == 0 && rep_->queue_refcount == 0 && rep_->queue_work.empty() &&
             rep_->pending_add_after == 0;
  }
  if (remove) TMQueueRepDelete(rep_->manager, rep_);
}

void ManagedQueue::Add(Closure* closure) {
  CHECK(closure != nullptr) << "cb != nullptr";
  TMQueueAdd(rep_->manager, util::functional::FromCallback(closure), rep_, rep_->max_queued,
             kWaitIfFull);
}

void ManagedQueue::Schedule(Task&& task) {
  TMQueueAdd(rep_->manager, std::move(task), rep_, rep_->max_queued, kWaitIfFull);
}

bool ManagedQueue::TrySchedule(Task task) {
  return TMQueueAdd(rep_->manager, std::move(task), rep_, rep_->max_queued, 0);
}

bool ManagedQueue::TryScheduleNow(Task task) {
  return TMQueueAdd(rep_->manager, std::move(task), rep_, 0, 0);
}

namespace {

// The timed-call thread adds the task when it is due; until then it keeps the queue's state
// alive. `delay` is read once the queue counts the task.
void ScheduleDelayed(ManagedQueue::Rep* q, Executor::Task task,
                     absl::FunctionRef<absl::Duration()> delay) {
  CHECK(task != nullptr) << "cb != nullptr";
  Closure* closure = util::functional::ToCallback(std::move(task));
  Closure* add =
      new base::callback_internal::FunctionResultCallback_3_0<ThreadManager::Rep*, Closure*,
                                                              ManagedQueue::Rep*>(
          &TMQueueAddAfter, q->manager, closure, q);
  {
    absl::MutexLock lock(&q->mu);
    // If the queue is destroyed with one delayed task, this count of 1 keeps its state. When due,
    // the task moves from this count to in_flight or the backlog under one lock, and its end can
    // then free the state.
    ++q->pending_add_after;
  }
  // A time already past becomes a delay of zero.
  const absl::Time due = absl::Now() + std::max(delay(), absl::ZeroDuration());
  RunAtDeadline([add] { add->Run(); }, SecondsSinceEpoch(due));
}

}  // namespace

void ManagedQueue::ScheduleAfter(absl::Duration delay, Task task) {
  ScheduleDelayed(rep_, std::move(task), [delay] { return delay; });
}

void ManagedQueue::ScheduleAt(absl::Time time, Task task) {
  ScheduleDelayed(rep_, std::move(task), [time] { return time - absl::Now(); });
}

int32_t ManagedQueue::PendingEstimate() {
  int64_t estimate;
  {
    absl::MutexLock lock(&rep_->mu);
    estimate = static_cast<int64_t>(rep_->queue_work.size());
  }
  ThreadManager::Rep* manager = rep_->manager;
  for (uint32_t i = 0; i < manager->num_shards; ++i) {
    Shard* shard = &manager->shards[i];
    absl::MutexLock lock(&shard->mu);
    const size_t n = shard->work.size();
    if (n == 0) continue;
    size_t looked_at = 0;
    size_t matched = 0;
    size_t end = 0;
    for (size_t k = 0; k < 4 && end < n; ++k) {
      // Samples up to four runs of 64 that do not overlap. For n = 1000 they start at 0, 250, 500
      // and 750, and 32 matches among the 256 looked at scale to 125. Up to n = 256 every item is
      // looked at.
      const size_t start = std::max(n * k / 4, end);
      end = std::min(start + 64, n);
      for (size_t j = start; j < end; ++j) {
        ++looked_at;
        if (shard->work[j].queue == rep_) ++matched;
      }
    }
    if (matched > 0) {
      estimate += static_cast<int64_t>(static_cast<double>(n) / looked_at * matched);
    }
  }
  return static_cast<int32_t>(estimate);
}

void Executor::AddAfter(absl::Duration delay, Closure* closure) {
  CHECK(closure != nullptr) << "cb != nullptr";
  if (closure->IsRepeatable()) {
    ScheduleAt(absl::Now() + delay, util::functional::FromCallback(closure));
    return;
  }
  auto owner = std::make_shared<std::unique_ptr<Closure>>(closure);
  // release() gives up ownership before the run; if the task is dropped unrun, owner still frees
  // the closure.
  ScheduleAt(absl::Now() + delay, [owner]() mutable { owner->release()->Run(); });
}

}  // namespace thread
