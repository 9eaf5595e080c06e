/*
 * Checks threads from the outside: bodies running on real threads report what the kernel and the C
 * library say about them, and the tests compare that with the options asked for. Bodies write into
 * locals of the test by reference, so a Join or a notification has to come before those locals are
 * read. Misuse that ends the process is checked in death tests, whose statements run in a child
 * process and whose expected messages are regular expressions.
 */
#include "thread/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>

#include "absl/synchronization/notification.h"
#include "base/current_thread_tid.h"
#include "base/thread_context.h"
#include "gmock/gmock.h"
#include "thread/closure_thread.h"
#include "thread/live_thread.h"

namespace {

// What the kernel says about the thread that calls it.
struct KernelView {
  std::string name;
  int nice;
  int policy;
  size_t stack;
  size_t guard;
};

// Must run on the thread under test, as each query is about the caller. On Linux, getpriority with
// PRIO_PROCESS and a thread id gives the nice value of that one thread, and sched_getscheduler(0)
// means the calling thread.
KernelView LookAtSelf() {
  KernelView view;
  std::ifstream comm("/proc/self/task/" + std::to_string(CurrentThreadTid()) + "/comm");
  std::getline(comm, view.name);
  view.nice = getpriority(PRIO_PROCESS, CurrentThreadTid());
  view.policy = sched_getscheduler(0);
  pthread_attr_t attributes;
  // Fills in the attributes of a running thread, including memory of their own, hence the destroy
  // call below.
  pthread_getattr_np(pthread_self(), &attributes);
  pthread_attr_getstacksize(&attributes, &view.stack);
  pthread_attr_getguardsize(&attributes, &view.guard);
  pthread_attr_destroy(&attributes);
  return view;
}

KernelView StartAndLook(const ThreadOptions& options, const std::string& prefix) {
  KernelView view;
  ThreadOptions joinable = options;
  // Overrides the caller's choice: Join must return before view is read, and view must outlive the
  // body that writes it.
  joinable.joinable = true;
  ClosureThread thread(joinable, prefix, [&view] { view = LookAtSelf(); });
  thread.Start();
  thread.Join();
  return view;
}

// Finds out by trying: a probe thread is created under SCHED_FIFO at priority 1, and creation
// fails where the process lacks the right to use that policy.
bool CanUseRealtimePolicy() {
  sched_param param{};
  param.sched_priority = 1;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Without explicit scheduling the new thread would inherit its creator's policy, the two
  // settings below would be ignored, and the probe would succeed everywhere.
  pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
  pthread_attr_setschedparam(&attributes, &param);
  pthread_t probe;
  const int result = pthread_create(
      &probe, &attributes, [](void*) -> void* { return nullptr; }, nullptr);
  pthread_attr_destroy(&attributes);
  if (result == 0) pthread_join(probe, nullptr);
  return result == 0;
}

TEST(ThreadTest, KernelSeesTheNameNiceStackAndGuardAsked) {
  ThreadOptions options;
  options.stack_size = 256 * 1024;
  options.guard_size = 8192;
  options.nice_increment = 3;
  const KernelView view = StartAndLook(options, "lens-focus_2");
  const size_t multiplier = thread::internal::StackSizeMultiplier();
  EXPECT_EQ(view.name, "lens-focus_2");
  // The kernel caps nice values at 19, which a test run under nice may already be near.
  EXPECT_EQ(view.nice, std::min(getpriority(PRIO_PROCESS, CurrentThreadTid()) + 3, 19));
  EXPECT_EQ(view.policy, SCHED_OTHER);
  // The C library may hand over a cached stack of up to four times the size asked for, guard
  // included.
  EXPECT_GE(view.stack, 256 * 1024 * multiplier);
  // With a multiplier of 1 the limit is 4 * (262,144 + 8,192) = 1,081,344 bytes. That is below the
  // built-in 1,998,848, so a stack of the default size would fail here.
  EXPECT_LT(view.stack, 4 * (256 * 1024 * multiplier + 8192));
  EXPECT_EQ(view.guard, 8192u);
}

// Where the process may not use SCHED_FIFO, the thread still starts, under the ordinary policy.
TEST(ThreadTest, KernelSeesTheRealtimePolicyOrItsFallback) {
  const bool realtime = CanUseRealtimePolicy();
  ThreadOptions options;
  options.priority = ThreadOptions::kRealtimePriority;
  options.realtime_priority = 7;
  // Neither -1 is an expected result, so a body that never ran cannot pass.
  int priority = -1;
  int policy = -1;
  ThreadOptions joinable = options;
  joinable.joinable = true;
  ClosureThread thread(joinable, "rt", [&] {
    sched_param param;
    pthread_getschedparam(pthread_self(), &policy, &param);
    priority = param.sched_priority;
  });
  thread.Start();
  thread.Join();
  EXPECT_EQ(policy, realtime ? SCHED_FIFO : SCHED_OTHER);
  // Threads under SCHED_OTHER have the static priority 0, so the 7 shows only when the realtime
  // policy was granted.
  EXPECT_EQ(priority, realtime ? 7 : 0);
}

TEST(ThreadTest, LongAndEmptyPrefixesNameTheKernelThread) {
  // Linux keeps 15 characters of a thread name plus the ending null, so the 20 letters are cut
  // after "o".
  EXPECT_EQ(StartAndLook(ThreadOptions(), "abcdefghijklmnopqrst").name, "abcdefghijklmno");
  EXPECT_EQ(StartAndLook(ThreadOptions(), "").name, "unnamed");
}

TEST(ThreadTest, RecordNamesCarryThePrefixAndTheKernelId) {
  std::string name;
  int tid = 0;
  ThreadOptions options;
  options.joinable = true;
  ClosureThread thread(options, "abcdefghijklmnopqrst", [&] {
    // Read inside the body, because the record and the kernel id belong to the running thread.
    // Unlike the kernel's name, the record's is not cut: with id 4711 it would be
    // "abcdefghijklmnopqrst/4711".
    name = CurrentLiveThread()->name_;
    tid = CurrentThreadTid();
  });
  thread.Start();
  thread.Join();
  EXPECT_EQ(name, "abcdefghijklmnopqrst/" + std::to_string(tid));
}

TEST(ThreadTest, ValidatesNamePrefixes) {
  struct Case {
    const char* prefix;
    bool valid;
  } cases[] = {{"", true},     {"a9", true},   {"x-y_Z", true}, {"9abc", false},
               {"a b", false}, {"a/b", false}, {"Zz09", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(thread::IsValidThreadNamePrefix(c.prefix), c.valid) << c.prefix;
  }
}

TEST(ThreadTest, SizesStacksAndGuards) {
  ThreadOptions options;
  options.stack_size = 0;
  EXPECT_EQ(thread::internal::StackBytes(options, 1), 1998848u);
  // The multiplier applies to the built-in size too: 3 * 1,998,848 = 5,996,544.
  EXPECT_EQ(thread::internal::StackBytes(options, 3), 3 * 1998848u);
  options.stack_size = 1000;
  EXPECT_EQ(thread::internal::StackBytes(options, 1), 1000u);  // Start raises it to 16 KiB.
  options.guard_size = 0;
  EXPECT_EQ(thread::internal::GuardBytes(options), 1048576u);
  options.guard_size = 1;
  // A guard is rounded up to whole pages, so 1 byte becomes one page, 4,096 bytes where pages have
  // that size.
  EXPECT_EQ(thread::internal::GuardBytes(options), static_cast<size_t>(getpagesize()));
}

TEST(ThreadTest, TinyStacksAreRaisedToTheMinimum) {
  ThreadOptions options;
  options.stack_size = 1000;
  EXPECT_GE(StartAndLook(options, "tiny").stack, 16384u);
}

TEST(ThreadDeathTest, MisuseIsFatal) {
  EXPECT_DEATH(
      {
        ClosureThread thread(ThreadOptions(), "twice", [] {});
        thread.Start();
        thread.Start();
      },
      "Thread is not restartable");
  // Default options are not joinable, so Join fails although the thread was started.
  EXPECT_DEATH(
      {
        ClosureThread thread(ThreadOptions(), "detached", [] {});
        thread.Start();
        thread.Join();
      },
      "options_.joinable");
  // Joinable here, so the check on joinable passes and the one on starting is reached.
  EXPECT_DEATH(
      {
        ThreadOptions options;
        options.joinable = true;
        ClosureThread thread(options, "unstarted", [] {});
        thread.Join();
      },
      "Thread was not started before attempting to join");
  EXPECT_DEATH(
      {
        ThreadOptions options;
        options.joinable = true;
        ClosureThread* self = nullptr;
        absl::Notification ready;
        ClosureThread thread(options, "self", [&] {
          // Holds the body until Start has returned in the creating thread; self was set before
          // Start, so it is valid here.
          ready.WaitForNotification();
          self->Join();
        });
        self = &thread;
        thread.Start();
        ready.Notify();
        thread.Join();
      },
      "Maybe thread tries to join itself");
  EXPECT_DEATH(
      {
        ClosureThread thread(ThreadOptions(), "late", [] {});
        thread.Start();
        thread.SetNamePrefix("later");
      },
      "Only call SetNamePrefix\\(\\) \\*before\\* Start!");
  // The empty prefix given to the constructor is valid and the thread has not started, so the
  // leading digit alone is at fault.
  EXPECT_DEATH(
      {
        ClosureThread thread(ThreadOptions(), "", [] {});
        thread.SetNamePrefix("9lives");
      },
      "Thread name prefix \"9lives\" contains a disallowed character.");
}

// The pattern is anchored at the start of the error output and allows one line before "end". A
// second warning, or one from never_started, which is destroyed first, would break the match.
TEST(ThreadDeathTest, WarnsOnceAboutAThreadNeverJoined) {
  EXPECT_DEATH(
      {
        {
          ThreadOptions options;
          options.joinable = true;
          ClosureThread never_started(options, "quiet", [] {});
        }
        ThreadOptions options;
        options.joinable = true;
        auto* thread = new ClosureThread(options, "forgotten", [] {});
        thread->Start();
        pthread_join(thread->handle(), nullptr);  // Behind the object's back.
        delete thread;
        fprintf(stderr, "end\n");
        abort();
      },
      "^[^\n]*Joinable thread was not joined.  This will likely leak resources associated with "
      "the thread.\nend");
}

TEST(ThreadTest, ExitHandlersRunOnlyWhenAThreadLeavesThroughPthreadExit) {
  // Static, so that the lambda needs no capture and the counter still exists if the handler runs
  // after this test.
  static std::atomic<int> calls{0};
  RegisterThreadExitHandler([] { calls.fetch_add(1); });
  ThreadOptions options;
  options.joinable = true;
  ClosureThread ordinary(options, "returns", [] {});
  ordinary.Start();
  ordinary.Join();
  // Join has returned, so the body that ended by returning has had its chance to call the handler.
  EXPECT_EQ(calls.load(), 0);
  ClosureThread exiting(options, "exits", [] { pthread_exit(nullptr); });
  exiting.Start();
  exiting.Join();
  EXPECT_EQ(calls.load(), 1);
}

TEST(ThreadTest, DetachedThreadsRunUnderTheCallersContext) {
  ThreadContext::Current()->set_deadline(absl::UnixEpoch() + absl::Hours(1));
  absl::Notification done;
  absl::Time seen;
  StartDetachedThread("detached", [&] {
    seen = ThreadContext::Current()->deadline();
    // A detached thread cannot be joined; notifying after the write to seen makes it visible to
    // the waiting test.
    done.Notify();
  });
  done.WaitForNotification();
  EXPECT_EQ(seen, absl::UnixEpoch() + absl::Hours(1));
}

}  // namespace
