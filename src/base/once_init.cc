#include "base/once_init.h"

#include "absl/base/call_once.h"
#include "base/scheduling/thread_state.h"

namespace {

void RunEither(void (*function)(), void (*function1)(void*), void* argument) {
  if (function != nullptr) {
    function();
  } else {
    function1(argument);
  }
}

}  // namespace

void OnceInit(std::atomic<uint32_t>* word, void (*function)()) {
  if (word->load(std::memory_order_acquire) == kOnceDone) return;
  absl::base_internal::CallOnceImpl(word, absl::base_internal::SCHEDULE_COOPERATIVE_AND_KERNEL,
                                    function);
}

void OnceInitInternal(std::atomic<uint32_t>* word, void (*function)(), void (*function1)(void*),
                      void* argument, absl::base_internal::SchedulingMode mode) {
  if (word->load(std::memory_order_acquire) == kOnceDone) return;
  absl::base_internal::CallOnceImpl(word, mode, [&] {
    if (mode == absl::base_internal::SCHEDULE_KERNEL_ONLY) {
      base::scheduling::ScopedReschedulingDisabled disabled;
      RunEither(function, function1, argument);
    } else {
      RunEither(function, function1, argument);
    }
  });
}
