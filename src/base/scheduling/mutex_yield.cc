// Abseil's spinning mutex code yields here: a thread that runs a schedulable lets its scheduler
// run another in its slot meanwhile.
#include <sched.h>

#include "absl/synchronization/mutex.h"
#include "base/scheduling/downcalls.h"
#include "base/scheduling/thread_state.h"

extern "C" void ABSL_INTERNAL_C_SYMBOL(AbslInternalMutexYield)() {
  base::scheduling::ThreadState* state = base::scheduling::CurrentThreadStateIfPresent();
  if (state != nullptr && state->current.load(std::memory_order_relaxed) != nullptr &&
      state->rescheduling_disabled == 0) {
    base::scheduling::Reschedule(true, absl::InfiniteFuture());
  } else {
    sched_yield();
  }
}
