/*
 * Keeps every live watchdog in one mutex-guarded table and finds those whose deadline has passed.
 * A check collects the expired ones under the mutex, runs their callbacks without it, then takes
 * it again to clear their firing marks. Those marks stop overlapping checks from running a
 * callback twice and make a destructor wait for a running one. Times come from a shared cached
 * clock reading, which construction, SetTimeout and each collection refresh and Alive merely
 * copies.
 */
#include "thread/watchdog.h"

#include <cstdio>
#include <string>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "base/current_thread_tid.h"
#include "base/proc_file.h"
#include "base/stack_trace.h"
#include "base/writers.h"
#include "thread/helper_threads.h"

namespace {

std::atomic<int64_t> cached_now_ns{0};
std::atomic<int64_t> slack_ns{4000000000};

int64_t RefreshCachedNow() {
  const int64_t now = absl::ToUnixNanos(absl::Now());
  cached_now_ns.store(now, std::memory_order_relaxed);
  return now;
}

// Zero means that the clock has not been read yet.
int64_t CachedNow() {
  const int64_t now = cached_now_ns.load(std::memory_order_relaxed);
  return now != 0 ? now : RefreshCachedNow();
}

// What a check needs once the mutex is released. The shared pointer keeps the callback alive if
// SetCallback replaces it meanwhile, and the serial tells the watchdog from a later one at the
// same address.
struct Expired {
  WatchDog* watchdog;
  int32_t index;
  uint32_t serial;
  std::shared_ptr<Callback1<WatchDog*>> callback;
};

struct DumpState {
  pid_t tid;
  bool found = false;
};

void DumpThread(pid_t tid) {
  // Read before the user stacks are walked, though printed last.
  std::string kernel_stack;
  const bool kernel_ok =
      base::ReadProcFileToString("/proc/%d/stack", tid, 1024, &kernel_stack) >= 0;
  ABSL_RAW_LOG(ERROR, "Stack trace of thread %d:", tid);
  DumpState state{tid};
  ThreadStackRequest request;
  // The lambda captures nothing, so the wanted id and the result travel through the argument.
  // Setting found here separates a missing thread from one that gave no snapshot.
  request.filter = [](void* argument, LiveThread* record) {
    auto* dump = static_cast<DumpState*>(argument);
    if (record->thread_id_ != dump->tid) return false;
    dump->found = true;
    return true;
  };
  request.filter_argument = &state;
  request.per_thread = [](void*, LiveThread*, const ThreadStackSnapshot* snapshot) {
    if (snapshot == nullptr) return;
    DumpSymbolizedPCs(nullptr, snapshot->return_addresses, snapshot->depth,
                      &WriteToStderrPreservingErrno, nullptr);
  };
  const int without_snapshot = ForEachThreadStack(request);
  if (state.found) {
    ABSL_RAW_LOG(ERROR, "Stack dump of thread %d done.", tid);
  } else {
    ABSL_RAW_LOG(ERROR, "Thread %d not found.", tid);
  }
  if (without_snapshot != 0)
    WriteToStderrPreservingErrno("Unable to extract user stack.\n", nullptr);
  if (kernel_ok) {
    WriteToStderrPreservingErrno("Kernel stack is:\n", nullptr);
    WriteToStderrPreservingErrno(kernel_stack.c_str(), nullptr);
  } else {
    WriteToStderrPreservingErrno("Kernel stack unavailable.\n", nullptr);
  }
}

}  // namespace

class WatchDogTable {
 public:
  // Also guards the callback, firing mark, serial and index of every watchdog in the table.
  static absl::Mutex mu;
  static std::vector<WatchDog*>* dogs ABSL_GUARDED_BY(mu);
  static uint32_t next_serial ABSL_GUARDED_BY(mu);

  static std::vector<Expired> Collect() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
  static void Settle(const std::vector<Expired>& expired) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);
};

// Constant initialization lets static constructors in other units create watchdogs.
ABSL_CONST_INIT absl::Mutex WatchDogTable::mu(absl::kConstInit);
std::vector<WatchDog*>* WatchDogTable::dogs = nullptr;
uint32_t WatchDogTable::next_serial = 0;

WatchDog::WatchDog(const char* name, absl::Duration timeout) : name_(name) { Init(timeout); }

WatchDog::WatchDog(const std::string& name, absl::Duration timeout) : name_(name) { Init(timeout); }

void WatchDog::Init(absl::Duration timeout) {
  CHECK(timeout >= absl::Seconds(1)) << timeout << " vs. " << absl::Seconds(1);
  thread_id_.store(CurrentThreadTid(), std::memory_order_relaxed);
  thread_handle_.store(pthread_self(), std::memory_order_relaxed);
  timeout_ns_.store(absl::ToInt64Nanoseconds(timeout), std::memory_order_relaxed);
  // Takes a fresh reading, as a stale one would shorten the first period. All times are set before
  // the table makes this watchdog visible to a check.
  last_alive_ns_.store(RefreshCachedNow(), std::memory_order_relaxed);
  absl::MutexLock lock(&WatchDogTable::mu);
  if (WatchDogTable::dogs == nullptr) WatchDogTable::dogs = new std::vector<WatchDog*>;
  dogs_index_ = static_cast<int32_t>(WatchDogTable::dogs->size());
  WatchDogTable::dogs->push_back(this);
  serial_ = WatchDogTable::next_serial++;
}

WatchDog::~WatchDog() {
  absl::MutexLock lock(&WatchDogTable::mu);
  const uint32_t me = CurrentThreadTid();
  // The mark is cleared by the thread that runs the callback, so waiting for it on that same
  // thread would never end. Await releases the mutex meanwhile, which lets Settle in.
  if (firing_thread_id_ != me) {
    WatchDogTable::mu.Await(absl::Condition(
        +[](WatchDog* dog) { return dog->firing_thread_id_ == 0; }, this));
  }
  std::vector<WatchDog*>& dogs = *WatchDogTable::dogs;
  CHECK((dogs)[dogs_index_] == this) << "Watchdog " << this << " not found";
  // Fills the gap with the last entry and corrects its index, so removal needs no search. For the
  // last entry itself this changes nothing.
  dogs[dogs_index_] = dogs.back();
  dogs[dogs_index_]->dogs_index_ = dogs_index_;
  dogs.pop_back();
}

void WatchDog::SetCallback(Callback1<WatchDog*>* callback) {
  CHECK(callback == nullptr || callback->IsRepeatable()) << "callback should be NULL or repeatable";
  // Declared before the lock, so the previous callback, swapped into it, is destroyed after the
  // mutex is released.
  std::shared_ptr<Callback1<WatchDog*>> owned(callback);
  absl::MutexLock lock(&WatchDogTable::mu);
  callback_.swap(owned);
}

absl::Duration WatchDog::SetTimeout(absl::Duration timeout) {
  CHECK(timeout > absl::ZeroDuration());
  // Restarts the period, so that a shorter time-out is not measured from an old sign of life.
  last_alive_ns_.store(RefreshCachedNow(), std::memory_order_relaxed);
  return absl::Nanoseconds(
      timeout_ns_.exchange(absl::ToInt64Nanoseconds(timeout), std::memory_order_relaxed));
}

absl::Duration WatchDog::GetTimeout() const {
  return absl::Nanoseconds(timeout_ns_.load(std::memory_order_relaxed));
}

void WatchDog::Alive() {
  const int64_t now = cached_now_ns.load(std::memory_order_relaxed);
  // The first call moves the watch from the constructing thread to the calling one. The flag is a
  // plain bool, so calls must come from one thread.
  if (!has_thread_) {
    thread_id_.store(CurrentThreadTid(), std::memory_order_relaxed);
    thread_handle_.store(pthread_self(), std::memory_order_relaxed);
    has_thread_ = true;
  }
  last_alive_ns_.store(now, std::memory_order_relaxed);
  // Pairs with the acquire load in Collect: a check that sees the watchdog armed again also sees
  // the new time.
  disarmed_.store(false, std::memory_order_release);
}

std::string WatchDog::Report() const {
  const absl::Time now = absl::Now();
  const absl::Time last_alive = absl::FromUnixNanos(last_alive_ns_.load(std::memory_order_relaxed));
  const absl::CivilSecond civil = absl::ToCivilSecond(last_alive, absl::LocalTimeZone());
  char report[456];
  const int head = snprintf(
      report, sizeof(report), "Watchdog: %s (pthread id: %lx, tid: %u) expired; ", name_.c_str(),
      static_cast<unsigned long>(thread_handle_.load(std::memory_order_relaxed)), thread_id());
  // snprintf returns the length it wanted, so a name too long for the buffer leaves a truncated
  // first part and no second.
  if (head > 0 && static_cast<size_t>(head) < sizeof(report)) {
    snprintf(report + head, sizeof(report) - head,
             "Thread id %d last called Alive() %ds ago (%02d:%02d:%02d); timeout is %ds; "
             "cached_time_diff=%dms\n",
             static_cast<int>(thread_id()),
             static_cast<int>(absl::ToInt64Seconds(now - last_alive)), civil.hour(), civil.minute(),
             civil.second(), static_cast<int>(absl::ToInt64Seconds(GetTimeout())),
             static_cast<int>(absl::ToInt64Milliseconds(
                 now - absl::FromUnixNanos(cached_now_ns.load(std::memory_order_relaxed)))));
  }
  return report;
}

// Collect calls this with the mutex held, so nothing here may take it.
void WatchDog::Expire() {
  const std::string report = Report();
  ABSL_RAW_LOG(ERROR, "%s", report.c_str());
  DumpThread(static_cast<pid_t>(thread_id()));
  last_report_ = report;
  LOG(FATAL) << report;
  abort();
}

std::vector<Expired> WatchDogTable::Collect() {
  // This reading predates the check, usually left by the previous one, so an expiry may be noticed
  // one check late.
  const int64_t now = CachedNow();
  const uint32_t me = CurrentThreadTid();
  const int64_t slack = slack_ns.load(std::memory_order_relaxed);
  std::vector<Expired> expired;
  for (WatchDog* dog : *dogs) {
    if (dog->disarmed_.load(std::memory_order_acquire)) continue;
    const int64_t due = dog->last_alive_ns_.load(std::memory_order_relaxed) +
                        dog->timeout_ns_.load(std::memory_order_relaxed) + slack;
    // With a time-out of 1 s, a slack of 4 s and the last sign of life at 10 s, a reading of 15 s
    // passes and a later one expires. A watchdog whose callback still runs is skipped.
    if (!(due < now) || dog->firing_thread_id_ != 0) continue;
    // Does not return, so each record below has a callback.
    if (dog->callback_ == nullptr) dog->Expire();
    dog->firing_thread_id_ = me;
    expired.push_back({dog, dog->dogs_index_, dog->serial_, dog->callback_});
  }
  RefreshCachedNow();
  return expired;
}

void WatchDogTable::Settle(const std::vector<Expired>& expired) {
  for (const Expired& record : expired) {
    WatchDog* dog = nullptr;
    // The pointer is only compared until the table proves that the watchdog still exists; only
    // then may its serial be read. The search handles entries moved by a removal.
    if (record.index < static_cast<int32_t>(dogs->size()) &&
        (*dogs)[record.index] == record.watchdog) {
      dog = record.watchdog;
    } else {
      for (WatchDog* candidate : *dogs) {
        if (candidate == record.watchdog) dog = candidate;
      }
    }
    if (dog != nullptr && dog->serial_ == record.serial) dog->firing_thread_id_ = 0;
  }
}

void WatchDog::CheckAll() {
  // Outlives both locks, so a callback whose last reference is here is destroyed without the
  // mutex.
  std::vector<Expired> expired;
  {
    absl::MutexLock lock(&WatchDogTable::mu);
    if (WatchDogTable::dogs == nullptr) return;
    expired = WatchDogTable::Collect();
  }
  const int64_t reading = CachedNow();
  for (const Expired& record : expired) {
    record.callback->Run(record.watchdog);
    // Must come before Settle, since clearing the mark lets a waiting destructor finish. It also
    // starts a new period, so the next check does not fire at once.
    record.watchdog->last_alive_ns_.store(reading, std::memory_order_relaxed);
  }
  absl::MutexLock lock(&WatchDogTable::mu);
  WatchDogTable::Settle(expired);
}

namespace thread::internal {

void SetWatchDogSlack(absl::Duration slack) {
  slack_ns.store(absl::ToInt64Nanoseconds(slack), std::memory_order_relaxed);
}

}  // namespace thread::internal
