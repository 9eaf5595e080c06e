/*
 * Start fixes the attributes, records the creator's stack and creates the POSIX thread, whose
 * StartRoutine builds and registers a LiveThread record and then calls Run. The two sides meet at
 * a semaphore: the new thread waits on it until handle_ is stored, and the creator leaves the
 * object alone after posting it, because a detached thread may delete itself. The name and
 * joinability can be set only before Start, and a joinable thread should be joined before its
 * object is destroyed.
 */
#include "thread/thread.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "absl/base/call_once.h"
#include "absl/base/const_init.h"
#include "absl/base/internal/raw_logging.h"
#include "absl/base/internal/spinlock.h"
#include "absl/base/internal/thread_identity.h"
#include "absl/debugging/leak_check.h"
#include "absl/debugging/stacktrace.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/escaping.h"
#include "absl/time/clock.h"
#include "base/malloc_extension.h"
#include "base/memory_map.h"
#include "base/scheduling/downcalls.h"
#include "base/stack_trace.h"
#include "base/thread_context.h"
#include "base/writers.h"
#include "thread/helper_threads.h"
#include "thread/live_thread.h"

namespace {

constexpr int64_t kDefaultStackBytes = 1998848;
constexpr int64_t kDefaultGuardBytes = 1 << 20;
constexpr size_t kMinimumStackBytes = 16384;

// With 4096-byte pages, 5000 becomes 8192, while 4096 and 0 stay as they are.
size_t RoundUpToPage(size_t bytes) {
  const size_t page = static_cast<size_t>(getpagesize());
  return (bytes + page - 1) / page * page;
}

// Sanitizers take their shadow and bookkeeping from thread stacks.
size_t SanitizerStackMultiplier() {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  return 4;
#else
  return 1;
#endif
}

ABSL_CONST_INIT absl::base_internal::SpinLock exit_handlers_lock(
    absl::kConstInit, absl::base_internal::SCHEDULE_KERNEL_ONLY);
std::vector<std::function<void()>>* exit_handlers = nullptr;

void RunExitHandlers() {
  absl::base_internal::SpinLockHolder hold(&exit_handlers_lock);
  if (exit_handlers == nullptr) return;
  // The spin lock is held throughout, so a handler must not register another or it would wait for
  // itself.
  for (const std::function<void()>& handler : *exit_handlers) handler();
}

// Runs only when the thread leaves its body through pthread_exit.
void AbnormalExit(void*) {
  // Goes out before the strings below are built, so stderr has the dump even if allocating or
  // logging fails.
  DumpStackTraceToWriter(0, &WriteToStderrPreservingErrno, nullptr);
  DumpMemoryMap(&WriteToStderrPreservingErrno, nullptr);
  std::string stack;
  DumpStackTraceToWriter(0, &AppendToStringWriter, &stack);
  std::string memory_map;
  DumpMemoryMap(&AppendToStringWriter, &memory_map);
  LOG(ERROR) << stack;
  LOG(ERROR) << memory_map;
  RunExitHandlers();
}

[[noreturn]] void FailCreate(int result) {
  ABSL_RAW_LOG(FATAL, "pthread_create: %s", strerror(result));
  abort();
}

// Lives on the heap and owns itself: Run deletes the object as its last act. The context is taken
// in the constructor, on the thread that asks for the work.
class DetachedThread final : public Thread {
 public:
  DetachedThread(absl::string_view name_prefix, absl::AnyInvocable<void()> body)
      : Thread(ThreadOptions(), name_prefix), body_(std::move(body)), context_(true) {}

 protected:
  void Run() override {
    {
      ScopedThreadContext scoped(context_);
      std::move(body_)();
      // Destroys the body's captures while the context is still in place.
      body_ = nullptr;
    }
    delete this;
  }

 private:
  absl::AnyInvocable<void()> body_;
  ThreadContext context_;
};

}  // namespace

namespace thread {

// An empty prefix passes. "io-2" is valid and "2io" is not, as a digit may not come first.
bool IsValidThreadNamePrefix(absl::string_view prefix) {
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = prefix[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
    const bool digit = c >= '0' && c <= '9' && i != 0;
    if (!letter && !digit) return false;
  }
  return true;
}

}  // namespace thread

namespace thread::internal {

// Zero means the built-in default. The value is copied when a ThreadOptions is made, so later
// changes leave existing options alone.
int32_t default_stack_size = 0;
int32_t default_guard_size = 0;

size_t StackSizeMultiplier() {
  size_t multiplier = 0;
  // The allocator's property wins over the build's own factor, unless it is missing or 0.
  if (base::MallocExtensionGetNumericProperty("dynamic_tool.stack_size_multiplier", &multiplier) &&
      multiplier > 0) {
    return multiplier;
  }
  return SanitizerStackMultiplier();
}

// A stack_size of 0 with a multiplier of 4 gives 4 * 1998848 = 7995392 bytes.
size_t StackBytes(const ThreadOptions& options, size_t multiplier) {
  const int64_t requested = options.stack_size == 0 ? kDefaultStackBytes : options.stack_size;
  return multiplier * static_cast<size_t>(requested);
}

size_t GuardBytes(const ThreadOptions& options) {
  return RoundUpToPage(options.guard_size == 0 ? kDefaultGuardBytes : options.guard_size);
}

}  // namespace thread::internal

ThreadOptions::ThreadOptions()
    : stack_size(thread::internal::default_stack_size),
      guard_size(thread::internal::default_guard_size) {}

Thread::Thread() : Thread(ThreadOptions(), "") {}

Thread::Thread(const ThreadOptions& options, absl::string_view name_prefix)
    : name_prefix_(name_prefix), options_(options) {
  // Starts at 0, so the new thread blocks until Create posts.
  CHECK(0 == sem_init(&tid_set_sem_, 0, 0)) << errno;
  // A bad prefix is only logged here, whereas SetNamePrefix ends the process.
  if (!thread::IsValidThreadNamePrefix(name_prefix)) {
    ABSL_RAW_LOG(ERROR,
                 "Thread name prefix \"%s\" contains a disallowed character: names may contain "
                 "only A-Z, a-z, 0-9, - and _ and may not start with a digit.",
                 absl::CEscape(name_prefix).c_str());
  }
}

Thread::~Thread() {
  // Nothing here stops or joins the thread; a joinable one still pending only gets this message.
  if (created_ && join_pending_) {
    ABSL_RAW_LOG(ERROR,
                 "Joinable thread was not joined.  This will likely leak resources associated "
                 "with the thread.");
  }
  sem_destroy(&tid_set_sem_);
}

void Thread::SetJoinable(bool joinable) {
  // Start copies the setting into the attributes, so a later change would disagree with the real
  // thread.
  ABSL_RAW_CHECK(!created_, "Only call SetJoinable() *before* Start!");
  options_.joinable = joinable;
}

void Thread::SetNamePrefix(absl::string_view name_prefix) {
  CHECK(!created_) << "Only call SetNamePrefix() *before* Start!";
  CHECK(thread::IsValidThreadNamePrefix(name_prefix))
      << "Thread name prefix \"" << absl::CEscape(name_prefix)
      << "\" contains a disallowed character.";
  name_prefix_ = std::string(name_prefix);
}

void Thread::ConfigureAttributes(pthread_attr_t* attributes) const {
  CHECK(pthread_attr_init(attributes) == 0);
  pthread_attr_setscope(attributes, PTHREAD_SCOPE_SYSTEM);
  const int detach = options_.joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED;
  CHECK(pthread_attr_setdetachstate(attributes, detach) == 0);

  const size_t stack =
      thread::internal::StackBytes(options_, thread::internal::StackSizeMultiplier());
  VLOG(2) << "Thread stack size: " << stack;
  int err =
      pthread_attr_setstacksize(attributes, RoundUpToPage(std::max(stack, kMinimumStackBytes)));
  if (err != 0) {
    ABSL_RAW_LOG(FATAL,
                 "pthread_attr_setstacksize: (%s) required_stack = %zu, PTHREAD_STACK_MIN= %zu",
                 strerror(err), stack, kMinimumStackBytes);
  }
  err = pthread_attr_setguardsize(attributes, thread::internal::GuardBytes(options_));
  if (err != 0) ABSL_RAW_LOG(FATAL, "pthread_attr_setguardsize: (%s)", strerror(err));

  if (options_.priority == ThreadOptions::kRealtimePriority) {
    CHECK(subcontainer_ == nullptr);
    sched_param param{};
    // A negative setting means one below the maximum, which is 98 on Linux, where SCHED_FIFO goes
    // up to 99.
    param.sched_priority = options_.realtime_priority >= 0 ? options_.realtime_priority
                                                           : sched_get_priority_max(SCHED_FIFO) - 1;
    // Without explicit scheduling glibc takes the creator's policy and ignores these.
    pthread_attr_setinheritsched(attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(attributes, SCHED_FIFO);
    pthread_attr_setschedparam(attributes, &param);
  }
}

void Thread::Start() {
  CHECK(!created_) << "Thread is not restartable! Do not call Start() more than once.";
  created_ = true;
  join_pending_ = options_.joinable;
  thread::internal::RunHelperThreadStartHooks();

  pthread_attr_t attributes;
  ConfigureAttributes(&attributes);
  // Taken here because the new thread's own stack would not show who created it.
  creator_depth_ = absl::GetStackTrace(creator_stack_, kMaxCreatorFrames, 0);
  Create(&attributes);
  ABSL_RAW_CHECK(pthread_attr_destroy(&attributes) == 0, "pthread_attr_destroy failed");
}

void Thread::Create(pthread_attr_t* attributes) {
  int result = pthread_create(&handle_, attributes, &StartRoutine, this);
  // Realtime scheduling needs privileges: without root the thread falls back to SCHED_OTHER, while
  // a refusal to root is fatal.
  if (result == EPERM && options_.priority == ThreadOptions::kRealtimePriority) {
    if (geteuid() == 0) FailCreate(result);
    ABSL_RAW_LOG(INFO, "###### Warning: not running as root -- can't use high-priority threads");
    pthread_attr_setschedpolicy(attributes, SCHED_OTHER);
    sched_param param{};  // SCHED_OTHER takes priority 0 only.
    pthread_attr_setschedparam(attributes, &param);
    result = pthread_create(&handle_, attributes, &StartRoutine, this);
  }
  if (result == EAGAIN) {
    // Waits 0.1 s, 1.1 s and so on up to 19.1 s, about 192 s in all, before giving up with a fatal
    // error.
    for (int i = 0; i < 20 && result == EAGAIN; ++i) {
      result = pthread_create(&handle_, attributes, &StartRoutine, this);
      if (result == EAGAIN) {
        ABSL_RAW_LOG(INFO, "pthread_create returned EAGAIN, trying again.");
        absl::SleepFor(absl::Milliseconds(100) + absl::Seconds(i));
      }
    }
    if (result == EAGAIN) {
      ABSL_RAW_LOG(FATAL,
                   "pthread_create failed due to being unable to allocate resources (e.g. memory, "
                   "tid) to construct the thread. This generally indicates that you are trying to "
                   "create too many threads; either by implementation error (leaking threads, "
                   "unbounded thread creation) or specification error (memory or address space "
                   "limits).");
    }
  }
  if (result != 0) FailCreate(result);
  // The creator's last use of this object: a detached thread may finish and delete it as soon as
  // it wakes.
  sem_post(&tid_set_sem_);
}

void* Thread::StartRoutine(void* argument) {
  auto* self = static_cast<Thread*>(argument);
  pthread_cleanup_push(&AbnormalExit, nullptr);
  // Built on the new thread, since the record takes the calling thread's handle and id.
  auto* record = new LiveThread(self->name_prefix_, self->creator_stack_,
                                std::min(self->creator_depth_, kMaxCreatorFrames));
  // A signal can interrupt the wait; going on early could let Run start before handle_ is stored.
  while (sem_wait(&self->tid_set_sem_) != 0 && errno == EINTR) {
  }
  char kernel_name[16] = {};
  // Linux allows 15 characters and a terminator, so "background-compactor" becomes
  // "background-comp"; the 16th byte stays zero.
  strncpy(kernel_name, record->name_prefix_, 15);
  if (const int err = pthread_setname_np(pthread_self(), kernel_name); err != 0) {
    LOG_FIRST_N(INFO, 1) << "Can't set pthread names: name: \"" << record->name_prefix_
                         << "\"; error: " << err;
  }
  // Comes before Run, so that walks see the thread and its body finds its own record; from here
  // thread exit frees it.
  RegisterLiveThread(record);
  if (const int increment = self->options_.nice_increment; increment != 0) {
    // nice can return -1 as a valid new level, so only errno, cleared first, tells a failure.
    errno = 0;
    if (nice(increment) == -1 && errno != 0) {
      LOG(ERROR) << "Error : " << strerror(errno) << "\n"
                 << "Could not change the nice priority level by " << increment;
    } else {
      LOG(INFO) << "Changed the nice priority level by " << increment;
    }
  }
  // Run may delete self, so nothing after it may use the object.
  self->Run();
  // Removes AbnormalExit without running it. Push and pop are macros that must pair in one scope,
  // so no return may stand between them.
  pthread_cleanup_pop(0);
  return nullptr;
}

void Thread::Join() {
  CHECK(options_.joinable);
  CHECK(created_) << "Thread was not started before attempting to join";
  absl::base_internal::ThreadIdentity* identity =
      absl::base_internal::CurrentThreadIdentityIfPresent();
  std::atomic<int>* blocked = identity == nullptr ? nullptr : identity->blocked_count_ptr;
  // Raised for the length of the wait and lowered through the same pointer; a thread without an
  // identity is skipped.
  if (blocked != nullptr) blocked->fetch_add(1, std::memory_order_relaxed);
  int result;
  {
    base::scheduling::BlockingRegion region;
    result = pthread_join(handle_, nullptr);
  }
  if (blocked != nullptr) blocked->fetch_sub(1, std::memory_order_relaxed);
  CHECK(0 == result) << ": Error code returned was " << result << ". "
                     << (result == EDEADLK ? "(Maybe thread tries to join itself?) " : "")
                     << "See the pthread_join man page for error codes.";
  join_pending_ = false;
}

// Handlers are copied, kept for the rest of the process and run in the order registered.
void RegisterThreadExitHandler(const std::function<void()>& handler) {
  CHECK(handler != nullptr);
  absl::base_internal::SpinLockHolder hold(&exit_handlers_lock);
  if (exit_handlers == nullptr) exit_handlers = new std::vector<std::function<void()>>;
  exit_handlers->push_back(handler);
}

void StartDetachedThread(absl::string_view name_prefix, absl::AnyInvocable<void()> body) {
  auto* thread = absl::IgnoreLeak(new DetachedThread(name_prefix, std::move(body)));
  // The thread deletes the object, so the pointer must not be used after this call.
  thread->Start();
}
