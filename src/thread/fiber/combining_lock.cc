/*
 * Serialises short functions by letting the thread that holds the lock run those queued by others.
 * RunLocked either takes a free lock together with its whole queue, or pushes a request from its
 * own stack and waits until it is done. The holder works through the queue in RunPending, and
 * Release then frees the lock and wakes sleepers. One atomic word holds both the lock bit and the
 * list, so taking both is a single step.
 */
#include "thread/fiber/combining_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock_wait.h"

namespace thread::internal {
namespace {

constexpr int kSpinsBeforeSleeping = 10001;
constexpr int kMaxCombined = 16;

}  // namespace

CombiningLock::~CombiningLock() {
  // Zero means neither held nor with requests queued, as both live in this word.
  ABSL_RAW_CHECK(queue_.load(std::memory_order_relaxed) == 0, "queue not empty");
}

int CombiningLock::RunPending(uintptr_t list) {
  int ran = 0;
  int looks = 0;
  Request* request = reinterpret_cast<Request*>(list & ~uintptr_t{1});
  for (;;) {
    while (request != nullptr) {
      Request* next = request->next;  // The request's owner may leave once it is done.
      request->result = request->function(request->argument);
      // Publishes the result to the owner's acquiring load. The request must not be touched
      // afterwards.
      request->done.store(true, std::memory_order_release);
      request = next;
      ++ran;
    }
    // Bounds the time one thread works for others: at most two more looks at the queue, and none
    // once 16 have run. A list already taken is always finished.
    if (ran == 0 || ran >= kMaxCombined || looks == 2) return ran;
    ++looks;
    // Takes the newly queued list and leaves bit 0 set, so the lock stays held.
    request =
        reinterpret_cast<Request*>(queue_.exchange(1, std::memory_order_acq_rel) & ~uintptr_t{1});
    if (request == nullptr) return ran;
  }
}

void CombiningLock::Release(int ran) {
  // Clears only the lock bit; requests still queued stay for whoever takes the lock next.
  const uintptr_t left = queue_.fetch_and(~uintptr_t{1}, std::memory_order_release);
  if ((left & ~uintptr_t{1}) == 0 && ran <= 1) return;
  uint32_t word = wake_.load(std::memory_order_relaxed);
  // Adding 2 changes the word even if no sleeper bit was set: 5 becomes 6, so a thread about to
  // sleep on 5 does not.
  while (!wake_.compare_exchange_weak(word, (word + 2) & ~uint32_t{1}, std::memory_order_release,
                                      std::memory_order_relaxed)) {
  }
  if ((word & 1) != 0) {
    syscall(SYS_futex, &wake_, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
  }
}

void CombiningLock::Sleep(int spins) {
  uint32_t word = wake_.load(std::memory_order_relaxed);
  if ((word & 1) == 0 &&
      !wake_.compare_exchange_strong(word, word | 1, std::memory_order_relaxed)) {
    return;
  }
  // A release may fall between the caller's last look and the load above; the timeout ends a sleep
  // that no wake would end.
  const int64_t delay = absl::base_internal::SpinLockSuggestedDelayNS(spins);
  timespec timeout{static_cast<time_t>(delay / 1000000000), static_cast<long>(delay % 1000000000)};
  syscall(SYS_futex, &wake_, FUTEX_WAIT_PRIVATE, word | 1, &timeout, nullptr, 0);
}

intptr_t CombiningLock::RunLocked(intptr_t (*function)(void*), void* argument) {
  Request request;
  request.function = function;
  request.argument = argument;
  bool queued = false;
  int spins = 0;
  for (;;) {
    if (queued && request.done.load(std::memory_order_acquire)) return request.result;
    uintptr_t word = queue_.load(std::memory_order_acquire);
    if ((word & 1) == 0) {
      // Takes the lock and the whole list at once. A queued request that is not done yet is in
      // that list, since a holder finishes what it took before releasing.
      if (queue_.compare_exchange_weak(word, 1, std::memory_order_acquire)) {
        const int ran = RunPending(word);
        intptr_t result = 0;
        if (!queued) result = function(argument);
        Release(queued ? ran : ran + 1);
        return queued ? request.result : result;
      }
      continue;
    }
    if (!queued) {
      request.next = reinterpret_cast<Request*>(word & ~uintptr_t{1});
      // Fails if the lock was released meanwhile, so a request is only queued behind a holder.
      if (queue_.compare_exchange_weak(word, reinterpret_cast<uintptr_t>(&request) | 1,
                                       std::memory_order_release)) {
        queued = true;
      }
      continue;
    }
    if (++spins > kSpinsBeforeSleeping) Sleep(spins);
  }
}

}  // namespace thread::internal
