/*
 * Runs tasks on worker threads split into shards, with one process-wide overseer thread that
 * starts, retires and joins the workers. TMDispatch puts a task on one shard and either wakes an
 * idle worker or, if needed, pokes the overseer; TMWorker takes items from the front and runs
 * them. The overseer visits the shards of registered managers, asks the policy through TMDecide,
 * and creates workers or queues exit tokens. Departing workers put themselves on the shard's
 * exited list for the overseer to join and delete. Where both locks are needed, global_mu is taken
 * before a shard's mu.
 */
#include "thread/thread_manager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/base/call_once.h"
#include "absl/base/const_init.h"
#include "absl/base/internal/sysinfo.h"
#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/internal/per_thread_sem.h"
#include "absl/time/clock.h"
#include "base/process_info.h"
#include "base/runtime_settings.h"
#include "thread/callback_adapters.h"
#include "thread/thread_manager_internal.h"
#include "thread/watchdog.h"

ABSL_FLAG(int32_t, default_thread_manager_shards, 0,
          "Shards of the default thread manager; 0 derives them from the CPU count");
ABSL_FLAG(bool, thread_manager_cpu_subcontainers, false, "Managers ask for a CPU subcontainer");
ABSL_FLAG(bool, use_thread_subcontainers, false, "Allows CPU subcontainers for threads");
ABSL_FLAG(bool, overseer_watchdog, true, "The thread manager's overseer runs under a watchdog");
ABSL_FLAG(int32_t, overseer_watchdog_seconds, 120,
          "The overseer's allowed silence before its watchdog fires");

namespace thread {
namespace {

constexpr int32_t kNever = ThreadManager::QueueOptions::kUnlimited;

// A traced process may sit still in a debugger for as long as it likes.
const bool overseer_silence_fixed = [] {
  // Runs before main, so a value that main parses from the command line replaces this one.
  const int32_t seconds = base::IsBeingTraced() ? 100000000 : 120;
  absl::SetFlag(&FLAGS_overseer_watchdog_seconds, seconds);
  return true;
}();

ABSL_CONST_INIT absl::Mutex global_mu(absl::kConstInit);
std::vector<ThreadManager::Rep*>* managers ABSL_GUARDED_BY(global_mu) = nullptr;
int32_t default_shard_count ABSL_GUARDED_BY(global_mu) = 0;

ABSL_CONST_INIT absl::Mutex wake_mu(absl::kConstInit);
// Stays set until the overseer clears it, so a poke that arrives while the overseer is busy is not
// lost. It has its own mutex because global_mu is held for a whole round of visits, which
// dispatchers would otherwise wait out.
bool wake_flag ABSL_GUARDED_BY(wake_mu) = false;

int64_t NowMs() { return absl::ToUnixMillis(absl::Now()); }

void PokeOverseer() {
  absl::MutexLock lock(&wake_mu);
  wake_flag = true;
}

void RunTask(Executor::Task& task) {
  std::move(task)();
  // Destroys the task's captures while no shard lock is held. Left to the end of TMWorker's loop
  // body, a capture's destructor would run under shard->mu and deadlock if it dispatched to the
  // same shard.
  task = nullptr;
}

void TMWorker(ThreadManager::Rep* rep, Shard* shard, TMThread* self) {
  VLOG(1) << "TMWorker entry. self=" << self << " rep=" << rep
          << " name_prefix=" << shard->name_prefix;
  WatchDog watchdog("threadpool worker " + shard->name_prefix, absl::Seconds(kNever));
  if (rep->watchdog_callback != nullptr) {
    watchdog.SetCallback(
        new base::callback_internal::MemberResultCallback_0_1(rep->watchdog_callback));
  }
  watchdog.Disarm();
  int32_t watched_seconds = kNever;

  shard->mu.Lock();
  ++shard->started;
  shard->being_created = std::max(shard->being_created, 1) - 1;
  // Abseil raises this counter while the thread blocks in its synchronization, which includes the
  // idle wait below. Idle workers are therefore part of shard->blocked as well as of shard->idle.
  absl::synchronization_internal::PerThreadSem::SetThreadBlockedCounter(&shard->blocked);
  while (!self->exit_requested) {
    if (shard->work.empty()) {
      // Whoever clears waiting has already taken this worker off the idle list under the same
      // lock. The worker then goes back to the loop test, since it may have been told to exit or
      // another worker may have taken the item.
      shard->idle.push_back(self);
      self->idle_since_ms = 0;
      self->waiting = true;
      while (self->waiting) self->wake.Wait(&shard->mu);
      continue;
    }
    WorkItem item = std::move(shard->work.front());
    shard->work.pop_front();
    self->running_queue = item.queue;
    self->running_queue_id = item.queue_id;
    self->running_counted = item.counted;
    // An item without a task is an exit token. exit_tokens falls here and exited_count rises below
    // under one hold of the lock, so a visit cannot see the worker half gone.
    if (item.task == nullptr) {
      self->exit_requested = true;
      --shard->exit_tokens;
      break;
    }
    const int32_t task_seconds = item.queue != nullptr ? item.queue->task_watchdog_seconds : kNever;
    shard->mu.Unlock();
    if (task_seconds != kNever) {
      if (task_seconds != watched_seconds) watchdog.SetTimeout(absl::Seconds(task_seconds));
      watched_seconds = task_seconds;
      watchdog.Alive();
      RunTask(item.task);
      watchdog.Disarm();
    } else {
      RunTask(item.task);
    }
    shard->mu.Lock();
    if (!item.counted && !self->running_counted) {
      self->running_queue = nullptr;
      ++shard->completed;
      continue;
    }
    // Counted from the start, or since the queue's last handle went away during the run.
    shard->mu.Unlock();
    item.counted = true;
    // Called without shard->mu. On true the item goes behind the work already waiting, so other
    // items get their turn first. No wake-up is needed, because this worker loops back to the
    // deque itself.
    const bool refilled = TMQueueTaskDone(&item);
    shard->mu.Lock();
    self->running_queue = nullptr;
    self->running_counted = false;
    ++shard->completed;
    if (refilled) shard->work.push_back(std::move(item));
  }
  ++shard->exited_count;
  // The overseer may collect this worker as soon as the lock is released, but its Join waits for
  // this function to return before self is deleted.
  shard->exited.push_back(self);
  VLOG(1) << "TMWorker exit. TMThread=" << self << " rep=" << rep;
  shard->mu.Unlock();
}

void TMCreateWorker(ThreadManager::Rep* rep, Shard* shard)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(global_mu, shard->mu) {
  auto* worker = new TMThread;
  worker->thread = new ClosureThread(rep->thread_options, shard->name_prefix,
                                     [rep, shard, worker] { TMWorker(rep, shard, worker); });
  if (rep->subcontainer != nullptr) worker->thread->SetSubcontainer(rep->subcontainer);
  worker->thread->SetJoinable(true);
  // The new thread blocks on shard->mu, which the caller holds, so it cannot count itself in
  // started before created and being_created include it.
  worker->thread->Start();
  ++shard->created;
  ++shard->being_created;
  shard->workers.insert(worker);
  VLOG(3) << "TMCreateWorker exit. t=" << worker;
}

// Removes entry i by moving the last entry into its place, so a caller that walks the list must
// look at i again. The worker leaves at its loop test without taking an item, so no exit token is
// needed.
void TMKillIdleThread(Shard* shard, int32_t i) ABSL_EXCLUSIVE_LOCKS_REQUIRED(shard->mu) {
  TMThread* worker = shard->idle[i];
  VLOG(3) << "TMKillIdleThread entry. thread_to_kill=" << worker;
  shard->idle[i] = shard->idle.back();
  shard->idle.pop_back();
  worker->exit_requested = true;
  worker->waiting = false;
  worker->wake.SignalAll();
  shard->next_visit_ms = 0;
  shard->created_at_last_kill = shard->created;
}

}  // namespace

// Needs shard->mu held. The first scan that finds a worker idle only stamps the time; one stamped
// at 100000 ms can be retired from 120000 ms on. A scan retires at most one worker, and only from
// a list of six or more, so at least five stay.
void TMIdleScan(Shard* shard, int64_t now) {
  if (shard->last_idle_scan_ms + 1000 >= now) return;
  shard->last_idle_scan_ms = now;
  bool retired = false;
  for (size_t j = 0; j < shard->idle.size(); ++j) {
    TMThread* worker = shard->idle[j];
    if (worker->idle_since_ms + 20000 > now) continue;
    if (worker->idle_since_ms == 0) {
      worker->idle_since_ms = now;
    } else if (!retired && shard->idle.size() >= 6) {
      TMKillIdleThread(shard, static_cast<int32_t>(j));
      retired = true;
      // Slot j now holds the former last worker, which still has to be looked at. At j = 0 the
      // unsigned index wraps, and the loop's increment brings it back to 0.
      --j;
    }
  }
}

namespace {

// Tokens go to the front so that they are taken before waiting tasks. The visits subtract
// exit_tokens from their thread count, so a later visit does not ask for the same reduction again.
void PushExitTokens(Shard* shard, int32_t count) ABSL_EXCLUSIVE_LOCKS_REQUIRED(shard->mu) {
  shard->exit_tokens += count;
  for (int32_t i = 0; i < count; ++i) TMShardPush(shard, WorkItem{}, /*front=*/true);
}

using ReapList = std::vector<std::pair<TMThread*, Shard*>>;

void CollectExited(Shard* shard, ReapList* reap) ABSL_EXCLUSIVE_LOCKS_REQUIRED(shard->mu) {
  while (!shard->exited.empty()) {
    TMThread* worker = shard->exited.back();
    shard->exited.pop_back();
    shard->workers.erase(worker);
    reap->emplace_back(worker, shard);
  }
}

void VisitOnDemand(ThreadManager::Rep* rep, Shard* shard, int64_t now, bool* any, ReapList* reap)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(global_mu) {
  absl::MutexLock lock(&shard->mu);
  if (shard->next_visit_ms > now) return;
  shard->overseer_requested = false;
  int64_t next_visit;
  if (shard->work.empty() || !shard->idle.empty()) {
    TMIdleScan(shard, now);
    next_visit = shard->quiet_seen ? now + 50 : 0;
    shard->quiet_seen = true;
  } else {
    shard->quiet_seen = false;
    // A worker already created has not begun yet and may take the waiting item, so creating
    // another is put off for 2 ms.
    if (shard->started != shard->created) {
      *any = true;
      next_visit = now + 2;
    } else {
      ThreadManagerAction action;
      TMDecide(rep, shard, now, &action);
      next_visit = now + action.delay_ms;
      if (action.create) {
        TMCreateWorker(rep, shard);
        *any = true;
      } else if (action.desired_threads >= 0) {
        const int32_t current =
            shard->created + shard->being_created - shard->exited_count - shard->exit_tokens;
        for (int32_t i = current; i < action.desired_threads; ++i) TMCreateWorker(rep, shard);
        if (current > action.desired_threads)
          PushExitTokens(shard, current - action.desired_threads);
        *any = true;
      }
    }
  }
  CollectExited(shard, reap);
  shard->next_visit_ms = next_visit;
}

void VisitPeriodically(ThreadManager::Rep* rep, Shard* shard, int64_t now, bool* any,
                       ReapList* reap) ABSL_EXCLUSIVE_LOCKS_REQUIRED(global_mu) {
  absl::MutexLock lock(&shard->mu);
  if (now < shard->next_visit_ms) return;
  if (shard->work.empty() || !shard->idle.empty()) TMIdleScan(shard, now);
  ThreadManagerAction action;
  TMDecide(rep, shard, now, &action);
  const int32_t running = std::max(
      0, shard->started - shard->exited_count - shard->blocked.load(std::memory_order_relaxed));
  // Workers blocked inside a task are left out. With 10 started, 2 exited and 5 blocked, 3 of them
  // idle, running is 3 and current is 3 + 3 = 6 when none is being created and no token is out.
  const int32_t current = shard->being_created + static_cast<int32_t>(shard->idle.size()) -
                          shard->exit_tokens + running;
  if (action.desired_threads >= 1 && action.desired_threads != current) {
    if (current < action.desired_threads) {
      for (int32_t i = current; i < action.desired_threads; ++i) TMCreateWorker(rep, shard);
    } else {
      int32_t excess = current - action.desired_threads;
      // Idle workers go first because they can leave at once; tokens cover the rest. An excess of
      // 5 with 3 idle retires three here and pushes two tokens.
      while (excess > 0 && !shard->idle.empty()) {
        TMKillIdleThread(shard, 0);
        --excess;
      }
      PushExitTokens(shard, excess);
    }
  } else if (action.create) {
    TMCreateWorker(rep, shard);
    *any = true;
  }
  CollectExited(shard, reap);
  shard->next_visit_ms = action.delay_ms > 0 ? now + action.delay_ms : now + 1000;
}

}  // namespace

void internal::TMOverseerWatchdogFired(WatchDog* watchdog) {
  const std::string hint =
      absl::GetFlag(FLAGS_mlock_style) == "executable"
          ? ""
          : "  This usually indicates thrashing of the application's text pages, and is "
            "typically fixed with the flag -mlock_style=executable";
  LOG(ERROR) << "ThreadManager overseer was not scheduled for "
             << absl::ToInt64Seconds(watchdog->GetTimeout()) << " seconds." << hint;
  watchdog->Expire();
}

namespace {

void TMOverseer() {
  VLOG(3) << "TMOverseer entry.";
  std::unique_ptr<WatchDog> watchdog;
  if (absl::GetFlag(FLAGS_overseer_watchdog)) {
    watchdog = std::make_unique<WatchDog>("ThreadManager overseer", absl::Seconds(300));
    watchdog->SetCallback(new base::callback_internal::FunctionResultCallback_0_1(
        &internal::TMOverseerWatchdogFired));
  }
  ReapList reap;
  for (;;) {
    if (watchdog != nullptr) {
      // Read anew each round so that a changed flag takes effect. The extra second covers the wait
      // at the end of the round, which is at most 1000 ms.
      watchdog->SetTimeout(absl::Seconds(internal::OverseerWatchdogSeconds() * 1.0) +
                           absl::Seconds(1));
    }
    const int64_t now = NowMs();
    int64_t next = now + 1000;
    bool any = false;
    global_mu.Lock();
    for (ThreadManager::Rep* rep : *managers) {
      for (uint32_t i = 0; i < rep->num_shards; ++i) {
        Shard* shard = &rep->shards[i];
        if (rep->policy->demand_driven) {
          VisitOnDemand(rep, shard, now, &any, &reap);
        } else {
          VisitPeriodically(rep, shard, now, &any, &reap);
        }
        absl::MutexLock lock(&shard->mu);
        // A next_visit_ms of 0 means that the shard asks for no particular time, so it does not
        // shorten the wait.
        if (shard->next_visit_ms != 0) next = std::min(next, shard->next_visit_ms);
      }
    }
    global_mu.Unlock();
    for (auto& [worker, shard] : reap) {
      // Joined with no lock held, because the worker may still be on its way out and would hold up
      // registrations. Reporting after each join keeps a long list from looking like silence.
      worker->thread->Join();
      if (watchdog != nullptr) watchdog->Alive();
      delete worker->thread;
      delete worker;
    }
    reap.clear();
    const absl::Duration wait = absl::Milliseconds(next - now);
    // After a change the overseer sleeps the time out; otherwise a poke ends the wait early.
    // LockWhenWithTimeout holds the lock on return even after a timeout, so both branches reach
    // the unlock owning wake_mu.
    if (any) {
      absl::SleepFor(wait);
      wake_mu.Lock();
    } else {
      wake_mu.LockWhenWithTimeout(absl::Condition(&wake_flag), wait);
    }
    wake_flag = false;
    wake_mu.Unlock();
    if (watchdog != nullptr) watchdog->Alive();
  }
}

int32_t CpuCount() { return absl::base_internal::NumCPUs(); }

}  // namespace

namespace internal {

// The result is a power of two from 1 to 16, which the mask in TMDispatch depends on. A request is
// rounded up, so 5 gives 8 and 100 gives 16; below 1 the CPU count decides, so 8 CPUs give 2.
int32_t ShardCountFor(int32_t requested, int32_t cpus) {
  if (requested < 1) {
    if (cpus < 5) return 1;
    if (cpus < 9) return 2;
    if (cpus < 17) return 4;
    if (cpus <= 32) return 8;
    return 16;
  }
  int32_t shards = 1;
  while (shards < requested && shards < 16) shards *= 2;
  return shards;
}

int32_t OverseerWatchdogSeconds() { return absl::GetFlag(FLAGS_overseer_watchdog_seconds); }

int32_t ManagerShardCount(const ThreadManager& manager) {
  return static_cast<int32_t>(manager.rep()->num_shards);
}

}  // namespace internal

ThreadManager::ThreadManager(absl::string_view name, const Options& options) : rep_(new Rep) {
  (void)overseer_silence_fixed;
  int32_t default_shards;
  {
    absl::MutexLock lock(&global_mu);
    if (default_shard_count == 0) default_shard_count = internal::ShardCountFor(0, CpuCount());
    default_shards = default_shard_count;
  }
  rep_->num_shards =
      options.num_shards >= 1 ? internal::ShardCountFor(options.num_shards, 0) : default_shards;
  rep_->shard_seed.store(reinterpret_cast<uintptr_t>(rep_), std::memory_order_relaxed);
  rep_->thread_options = options.thread_options;
  rep_->watchdog_callback = options.watchdog_callback;
  rep_->owns_policy = options.policy == nullptr;
  rep_->policy =
      options.policy != nullptr ? options.policy : new ThreadManagerPolicyDefault(&CpuCount);
  if (absl::GetFlag(FLAGS_thread_manager_cpu_subcontainers) &&
      !absl::GetFlag(FLAGS_use_thread_subcontainers)) {
    LOG(WARNING) << "Attempt to use CPU subcontainers but the "
                 << "--use_thread_subcontainers flag is not set";
  }
  for (uint32_t i = 0; i < rep_->num_shards; ++i) {
    rep_->shards[i].index = static_cast<int32_t>(i);
    rep_->shards[i].name_prefix = absl::StrFormat("%s-%d", name, i);
  }
}

ThreadManager::~ThreadManager() {
  {
    absl::MutexLock lock(&global_mu);
    // The overseer's list keeps a raw pointer to a registered rep and goes on visiting it, so the
    // rep and its policy outlive the manager object.
    if (rep_->overseer_index != -1) return;
  }
  if (rep_->owns_policy) delete rep_->policy;
  delete rep_;
}

// The first call also makes the list and starts the overseer, whose first round has to wait for
// global_mu and so finds this rep in place. Repeated calls for one rep change nothing.
void TMRegisterWithOverseer(ThreadManager::Rep* rep) {
  absl::MutexLock lock(&global_mu);
  if (managers == nullptr) {
    managers = new std::vector<ThreadManager::Rep*>;
    ThreadOptions options;
    options.stack_size = 131072;
    auto* overseer = new ClosureThread(options, "thread_manager_overseer", &TMOverseer);
    overseer->Start();
  }
  if (rep->overseer_index == -1) {
    rep->overseer_index = static_cast<int32_t>(managers->size());
    managers->push_back(rep);
  }
}

void TMDispatch(ThreadManager::Rep* rep, Executor::Task task, ManagedQueue::Rep* queue,
                bool counted) {
  Shard* shard = &rep->shards[0];
  if (rep->num_shards > 1) {
    // Higher bits choose the shard, because the low bits of such a multiply-and-add sequence
    // repeat in short cycles; with 8 shards the mask is 7. Two dispatchers may load the same seed
    // and pick the same shard, which affects only how evenly work spreads.
    const uint64_t seed = rep->shard_seed.load(std::memory_order_relaxed) * 25214903917ull + 11;
    rep->shard_seed.store(seed, std::memory_order_relaxed);
    shard = &rep->shards[(seed >> 32) & (rep->num_shards - 1)];
  }
  WorkItem item{std::move(task), queue, queue != nullptr ? queue->id : 0, counted};
  shard->mu.Lock();
  const bool need = TMShardPush(shard, std::move(item), /*front=*/false);
  // Once overseer_requested is set, further dispatches stay quiet until VisitOnDemand clears it,
  // and none pokes while a visit is scheduled for later. The poke follows the unlock, so wake_mu
  // is not taken under a shard lock.
  if (need && !shard->overseer_requested && shard->next_visit_ms <= NowMs()) {
    shard->overseer_requested = true;
    shard->mu.Unlock();
    PokeOverseer();
  } else {
    shard->mu.Unlock();
  }
}

bool TMShardPush(Shard* shard, WorkItem item, bool front) {
  const bool was_empty = shard->work.empty();
  if (front) {
    shard->work.push_front(std::move(item));
  } else {
    shard->work.push_back(std::move(item));
  }
  if (!shard->idle.empty()) {
    // Takes the end that workers join, so recently idle ones are reused while others can reach the
    // age limit of TMIdleScan.
    TMThread* worker = shard->idle.back();
    shard->idle.pop_back();
    worker->waiting = false;
    worker->wake.SignalAll();
    return false;
  }
  return was_empty && shard->started == shard->created - shard->exited_count;
}

// Gives the policy a snapshot of the shard taken under its lock, then bounds the answer. A
// negative delay, or a thread count together with create, is fatal.
void TMDecide(ThreadManager::Rep* rep, Shard* shard, int64_t now_ms, ThreadManagerAction* action) {
  shard->mu.AssertHeld();
  ShardStats stats;
  stats.num_shards = static_cast<int32_t>(rep->num_shards);
  stats.shard_index = shard->index;
  stats.now_ms = now_ms;
  stats.completed = static_cast<int64_t>(shard->completed);
  stats.pending = static_cast<int32_t>(shard->work.size());
  stats.threads = shard->created - shard->exited_count;
  stats.blocked = shard->blocked.load(std::memory_order_relaxed);
  stats.running = std::max(0, shard->started - shard->exited_count - stats.blocked);
  stats.exit_tokens = shard->exit_tokens;
  stats.being_created = shard->being_created;
  stats.idle = static_cast<int32_t>(shard->idle.size());
  stats.created_since_last_kill = shard->created - shard->created_at_last_kill;
  *action = ThreadManagerAction{true, -1, 20};
  rep->policy->Decide(stats, action);
  CHECK_GE(action->delay_ms, 0) << "action->delay_ms >= 0";
  CHECK_EQ(action->desired_threads >= 0 && action->create, false)
      << "action->desired_threads >= 0 && action->create == false";
  if (action->delay_ms > 1000) action->delay_ms = 1000;
  // Without a pause the overseer would spin on this shard. A delay of 0 is kept only beside a
  // thread count.
  if (action->delay_ms == 0 && action->desired_threads < 0) action->delay_ms = 1;
}

ManagedQueue* ThreadManager::AddQueue(absl::string_view name, const QueueOptions& options) {
  // Puts the rep on the overseer's list; from then on the manager's destructor no longer frees it.
  TMRegisterWithOverseer(rep_);
  auto* queue = new ManagedQueue::Rep;
  queue->name = std::string(name);
  queue->max_running = options.max_running;
  queue->max_queued = options.max_queued;
  queue->task_watchdog_seconds = options.task_watchdog_seconds;
  queue->manager = rep_;
  absl::MutexLock lock(&rep_->mu);
  queue->id = rep_->next_queue_id++;
  ++rep_->refcount;
  return new ManagedQueue(queue);
}

ManagedQueue* DefaultThreadManagerQueue() {
  static absl::once_flag once;
  static ThreadManager* manager = nullptr;
  static ManagedQueue* queue = nullptr;
  // The shard flag is read on the first call only, and its default of 0 selects the count derived
  // from the CPUs. Manager and queue are not deleted here, so callers share one lasting queue.
  absl::call_once(once, [] {
    ThreadManager::Options options;
    options.thread_options.stack_size = 65536;
    options.num_shards = absl::GetFlag(FLAGS_default_thread_manager_shards);
    manager = new ThreadManager("default_ThreadManager", options);
    queue = manager->AddQueue("default_queue", ThreadManager::QueueOptions());
  });
  return queue;
}

}  // namespace thread
