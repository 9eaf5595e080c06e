/*
 * Exercises the bulk runner directly and through the factory's stat, open and set-stat calls, on
 * both sides of the 100-slot boundary. Recorder notes what each slot saw and how many ran at once,
 * which lets the tests hold slots until a wanted number has started. ThreadRecordingFactory does
 * the same for the thread and deadline of single file calls. The last two tests block the workers
 * so that the caller has to stop halfway, and share ExpectStoppedSuffix to check the split between
 * slots that ran and slots that did not.
 */
#include "file/base/bulk.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "base/thread_context.h"
#include "file/base/deprecated.h"
#include "file/base/file_factory.h"
#include "file/base/testing/local_file_factory.h"
#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"
#include "thread/fiber/fiber.h"

namespace file {
namespace {

using ::file::testing::LocalFileFactory;
using ::file::testing::TempDir;

// Paths whose index is 3 modulo 7 are missing; file i holds i % 10 bytes.
std::vector<std::string> MakeFiles(const TempDir& dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const std::string name = absl::StrCat("f", i);
    // File 25 holds 5 bytes, file 10 is empty, and file 17 is not written because 17 % 7 is 3. Its
    // path is still listed, so indexes and paths stay aligned.
    if (i % 7 != 3) dir.Write(name, std::string(i % 10, 'x'));
    paths.push_back(dir.Path(name));
  }
  return paths;
}

TEST(BulkTest, StatsOpensAndSetsEveryPathInItsOwnSlot) {
  LocalFileFactory* factory = LocalFileFactory::Installed();
  // 0 and 1 need no fiber, 100 is the last count with a fiber per slot, 101 the first with a
  // channel, and 1000 exceeds the 300 indexes that the channel and its workers can hold together.
  for (const int count : {0, 1, 5, 100, 101, 1000}) {
    SCOPED_TRACE(count);
    TempDir dir;
    const std::vector<std::string> names = MakeFiles(dir, count);
    // These views point into `names`, which therefore has to stay alive and unchanged.
    const std::vector<absl::string_view> paths(names.begin(), names.end());
    const auto expected = [&](int i) {
      return i % 7 == 3 ? absl::StatusCode::kNotFound : absl::StatusCode::kOk;
    };
    // Index 3 is the first without a file, so counts 0 and 1 succeed and those from 5 up report
    // it.
    const absl::StatusCode first = count > 3 ? absl::StatusCode::kNotFound : absl::StatusCode::kOk;

    // Wrong sizes and failing statuses go in on purpose, to show that the call replaces old
    // contents instead of adding to them.
    std::vector<absl::Status> statuses(3, absl::CancelledError());
    std::vector<FileStat> stats(2);
    EXPECT_THAT(factory->BulkStat(paths, &statuses, &stats, DefaultOptions()), StatusIs(first));
    ASSERT_EQ(statuses.size(), paths.size());
    ASSERT_EQ(stats.size(), paths.size());
    for (int i = 0; i < count; ++i) {
      EXPECT_THAT(statuses[i], StatusIs(expected(i))) << i;
      if (statuses[i].ok()) {
        EXPECT_EQ(stats[i].length, i % 10) << i;
      }
    }

    // The bogus pointer must be overwritten; it would otherwise be taken for an open file below.
    std::vector<File*> files(1, reinterpret_cast<File*>(1));
    EXPECT_THAT(factory->BulkOpen(paths, "r", &statuses, &files, DefaultOptions()),
                StatusIs(first));
    ASSERT_EQ(files.size(), paths.size());
    for (int i = 0; i < count; ++i) {
      EXPECT_THAT(statuses[i], StatusIs(expected(i))) << i;
      // Checks both directions: a file for each success, and null for each failure.
      ASSERT_EQ(files[i] != nullptr, statuses[i].ok()) << i;
      if (files[i] == nullptr) continue;
      // Larger than the longest file, which has 9 bytes, so one read can return the whole content.
      char buffer[16];
      EXPECT_THAT(files[i]->Read(buffer, sizeof(buffer)), IsOkAndHolds(i % 10));
      EXPECT_OK(files[i]->Close(DefaultOptions()));
    }

    tech::file::StatProto stat;
    stat.set_permissions(0600);
    EXPECT_THAT(factory->BulkSetStat(paths, tech::file::STAT_PERMISSIONS, stat, &statuses,
                                     DefaultOptions()),
                StatusIs(first));
    ASSERT_EQ(statuses.size(), paths.size());
    for (int i = 0; i < count; ++i) {
      EXPECT_THAT(statuses[i], StatusIs(expected(i))) << i;
      tech::file::StatProto after;
      if (statuses[i].ok()) {
        // Reads the permissions back through a separate call, so an OK status alone does not pass.
        ASSERT_OK(factory->Stat(paths[i], &after, DefaultOptions()));
        EXPECT_EQ(after.permissions(), 0600u);
      }
    }
  }
}

// Slots 2 and 5 fail with different codes, so the result shows which one was chosen. It has to be
// slot 2 whichever finishes first, with a fiber per slot (7) and with the channel (150).
TEST(BulkRunNTest, ReturnsTheLowestFailingSlot) {
  for (const int count : {7, 150}) {
    std::vector<absl::Status> statuses(count);
    const absl::Status result = BulkRunN(&statuses, [](int i) {
      if (i == 2) return absl::NotFoundError("two");
      if (i == 5) return absl::AbortedError("five");
      return absl::OkStatus();
    });
    EXPECT_THAT(result, StatusIs(absl::StatusCode::kNotFound, "two"));
    EXPECT_THAT(statuses[2], StatusIs(absl::StatusCode::kNotFound, "two"));
    EXPECT_THAT(statuses[5], StatusIs(absl::StatusCode::kAborted, "five"));
    EXPECT_OK(statuses[0]);
    EXPECT_OK(statuses.back());
  }
}

// What each slot saw while it ran.
struct SlotRecord {
  bool ran = false;
  std::thread::id thread;
  std::string text;
  absl::Time deadline;
};

// Shared by all slots of a run, with one mutex over every field. A slot calls Record when it
// starts and Done when it ends, and may wait in AwaitRunning between the two.
class Recorder {
 public:
  explicit Recorder(int n) : slots_(n) {}

  void Record(int i) {
    absl::MutexLock lock(&mutex_);
    SlotRecord& slot = slots_[i];
    // Fails if an index is handed out twice.
    EXPECT_FALSE(slot.ran) << i;
    slot.ran = true;
    slot.thread = std::this_thread::get_id();
    slot.text = GetThreadLocalString();
    slot.deadline = ThreadContext::Current()->deadline();
    ++running_;
    // A high-water mark that never falls. A slot that checks late still sees that the number was
    // reached, even if others have already called Done.
    max_running_ = std::max(max_running_, running_);
  }

  void Done() {
    absl::MutexLock lock(&mutex_);
    --running_;
  }

  // Until `count` slots run at once, or a generous time passes.
  bool AwaitRunning(int count) {
    absl::MutexLock lock(&mutex_);
    // The condition keeps a pointer to this lambda, so it needs a name and must outlive the wait.
    // It is evaluated with the mutex held.
    const auto enough = [this, count] { return max_running_ >= count; };
    // False after the timeout, which turns too little concurrency into a failed status instead of
    // a test that hangs.
    return mutex_.AwaitWithTimeout(absl::Condition(&enough), absl::Seconds(30));
  }

  // Returns a copy made under the lock, so the test can inspect it without holding the mutex.
  std::vector<SlotRecord> slots() {
    absl::MutexLock lock(&mutex_);
    return slots_;
  }
  int max_running() {
    absl::MutexLock lock(&mutex_);
    return max_running_;
  }

 private:
  absl::Mutex mutex_;
  std::vector<SlotRecord> slots_;
  int running_ = 0;
  int max_running_ = 0;
};

// Slots wait for each other, so running them one after another would time out for any count above
// 1. Each slot also records its text, deadline and thread for the checks after the run.
TEST(BulkRunNTest, RunsSlotsConcurrentlyOnFibersWithTheCallersStringAndDeadline) {
  const absl::Time deadline = absl::Now() + absl::Hours(1);
  ThreadContext context(/*inherit=*/true);
  context.set_deadline(deadline);
  const ScopedThreadContext scope(context);
  SetThreadLocalString("caller", 6);
  for (const int count : {1, 100, 101, 1000}) {
    SCOPED_TRACE(count);
    // Each slot waits until as many as can run together have started: all of them up to 100
    // slots, and the 100 channel workers above.
    const int together = std::min(count, 100);
    Recorder recorder(count);
    // Starts out failing, so a slot that never ran would surface as the result.
    std::vector<absl::Status> statuses(count, absl::UnknownError("not run"));
    ASSERT_OK(BulkRunN(&statuses, [&](int i) {
      recorder.Record(i);
      // With 1000 slots only the first 100 really wait; for later ones the high-water mark is
      // already at 100.
      const bool met = recorder.AwaitRunning(together);
      recorder.Done();
      return met ? absl::OkStatus() : absl::DeadlineExceededError("never met");
    }));
    // An exact match also rules out more than 100 slots at once.
    EXPECT_EQ(recorder.max_running(), together);
    const std::vector<SlotRecord> slots = recorder.slots();
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(slots[i].ran) << i;
      EXPECT_EQ(slots[i].text, "caller") << i;
      EXPECT_EQ(slots[i].deadline, deadline) << i;
      // Only up to 100 slots does the first run on the calling thread.
      EXPECT_EQ(slots[i].thread == std::this_thread::get_id(), i == 0 && count <= 100) << i;
    }
  }
  // The calling thread runs slot 0 itself for small counts, and must keep its text in every case.
  EXPECT_EQ(GetThreadLocalString(), "caller");
  // Clears the text so that later tests on this thread do not inherit it.
  SetThreadLocalString(nullptr, 0);
}

// Records where and under which deadline each path is statted or opened.
class ThreadRecordingFactory : public LocalFileFactory {
 public:
  using LocalFileFactory::Open;
  using LocalFileFactory::Stat;

  absl::Status Stat(absl::string_view path, tech::file::StatProto* stat,
                    const Options& options) override {
    Record(path);
    return LocalFileFactory::Stat(path, stat, options);
  }
  absl::Status Open(absl::string_view path, absl::string_view mode, File** file,
                    const Options& options) override {
    // Recorded before the real open, so paths without a file are counted too.
    Record(path);
    return LocalFileFactory::Open(path, mode, file, options);
  }

  struct Call {
    std::thread::id thread;
    absl::Time deadline;
  };
  // Hands over the calls and leaves the list empty, so a second call would return only newer ones.
  std::vector<Call> TakeCalls() {
    absl::MutexLock lock(&mutex_);
    return std::exchange(calls_, {});
  }

 private:
  // Runs on several worker threads at once, hence the lock. The order of the entries therefore
  // need not follow the order of the paths.
  void Record(absl::string_view) {
    absl::MutexLock lock(&mutex_);
    calls_.push_back({std::this_thread::get_id(), ThreadContext::Current()->deadline()});
  }

  absl::Mutex mutex_;
  std::vector<Call> calls_;
};

TEST(BulkTest, StatsAndOpensOnFibersUnderTheCallersDeadline) {
  LocalFileFactory::Installed();
  const absl::Time deadline = absl::Now() + absl::Hours(1);
  ThreadContext context(/*inherit=*/true);
  context.set_deadline(deadline);
  const ScopedThreadContext scope(context);
  ThreadRecordingFactory factory;
  TempDir dir;
  // 101 is the smallest count that uses the channel. With 100, slot 0 would run on the calling
  // thread and break the thread check below.
  const std::vector<std::string> names = MakeFiles(dir, 101);
  const std::vector<absl::string_view> paths(names.begin(), names.end());
  std::vector<absl::Status> statuses;
  std::vector<FileStat> stats;
  std::vector<File*> files;
  // Some paths have no file, so a failure is expected; only the recorded calls matter here.
  factory.BulkStat(paths, &statuses, &stats, DefaultOptions()).IgnoreError();
  factory.BulkOpen(paths, "r", &statuses, &files, DefaultOptions()).IgnoreError();
  const std::vector<ThreadRecordingFactory::Call> calls = factory.TakeCalls();
  // 101 stats and 101 opens, one for each path.
  ASSERT_EQ(calls.size(), 202u);
  for (const ThreadRecordingFactory::Call& call : calls) {
    EXPECT_NE(call.thread, std::this_thread::get_id());
    EXPECT_EQ(call.deadline, deadline);
  }
  // Null where the open failed; the others are the test's to close.
  for (File* file : files) {
    if (file != nullptr) {
      EXPECT_OK(file->Close(DefaultOptions()));
    }
  }
}

// Above 100 slots, what is not yet handed out when the caller must stop is never run; the first
// `handed_out` slots were.
void ExpectStoppedSuffix(const std::vector<absl::Status>& statuses,
                         const std::vector<SlotRecord>& slots, absl::StatusCode code,
                         size_t handed_out) {
  // Relies on operations that return OK themselves, so the first failing status marks the first
  // index that was not handed out.
  size_t first_stopped = statuses.size();
  for (size_t i = 0; i < statuses.size(); ++i) {
    if (!statuses[i].ok()) {
      first_stopped = i;
      break;
    }
  }
  ASSERT_LT(first_stopped, statuses.size());
  // Only a lower bound, since the exact number depends on how many indexes the workers took before
  // the caller stopped.
  ASSERT_GE(first_stopped, handed_out);
  for (size_t i = 0; i < statuses.size(); ++i) {
    const bool stopped = i >= first_stopped;
    // Every slot before the boundary must have run, including those still queued when the caller
    // gave up, and none after it.
    EXPECT_EQ(slots[i].ran, !stopped) << i;
    if (stopped) {
      EXPECT_THAT(statuses[i], StatusIs(code, "BulkRunN")) << i;
    }
  }
}

// Every operation lasts until a second after the deadline, so no worker returns for another index
// while the caller waits. The caller therefore fills the channel, blocks, and is released only by
// the deadline. Queued indexes taken after that second has passed do not sleep.
TEST(BulkRunNTest, StopsHandingOutWhenTheDeadlinePassesWhileTheChannelIsFull) {
  const absl::Time deadline = absl::Now() + absl::Milliseconds(200);
  ThreadContext context(/*inherit=*/true);
  context.set_deadline(deadline);
  const ScopedThreadContext scope(context);
  Recorder recorder(1000);
  std::vector<absl::Status> statuses(1000);
  const absl::Status result = BulkRunN(&statuses, [&](int i) {
    recorder.Record(i);
    // Hold every worker until well after the caller, blocked on the full channel, gave up.
    absl::SleepFor(deadline + absl::Seconds(1) - absl::Now());
    recorder.Done();
    return absl::OkStatus();
  });
  EXPECT_THAT(result, StatusIs(absl::StatusCode::kDeadlineExceeded, "BulkRunN"));
  // The full channel holds 200 indexes, and the 100 workers one each once they have started,
  // which on a loaded machine not all of them may have done by the deadline.
  ExpectStoppedSuffix(statuses, recorder.slots(), absl::StatusCode::kDeadlineExceeded, 200);
  // At most 200 queued and 100 running indexes, 0 to 299, can be handed out, so 300 is the first
  // that is certain to be stopped.
  EXPECT_THAT(statuses[300], StatusIs(absl::StatusCode::kDeadlineExceeded));
}

// Slot 0 cancels the very fiber that is inside BulkRunN. The deadline plays no part, so the
// stopped slots must report cancellation instead.
TEST(BulkRunNTest, StopsHandingOutWhenTheCallingFiberIsCancelled) {
  Recorder recorder(1000);
  std::vector<absl::Status> statuses(1000);
  absl::Status result;
  std::unique_ptr<thread::Fiber> scope = thread::MakeFiberScope();
  absl::Notification cancelled;
  thread::Fiber* caller = nullptr;
  absl::Notification started;
  caller = new thread::Fiber(
      scope.get(),
      [&] {
        // Holds the fiber until the assignment to `caller` is complete, because slot 0 uses that
        // pointer.
        started.WaitForNotification();
        result = BulkRunN(&statuses, [&](int i) {
          recorder.Record(i);
          // Index 0 goes into the channel first, so it is sure to be handed out and the
          // cancellation is sure to happen. This is also why at least 1 slot is expected to have
          // run.
          if (i == 0) {
            thread::CancelSubtree(caller);
            cancelled.Notify();
          }
          // No slot ends before the cancellation, so at most 300 of the 1000 indexes can be out by
          // then and some remain to be stopped.
          cancelled.WaitForNotification();
          recorder.Done();
          return absl::OkStatus();
        });
      },
      scope->attributes());
  started.Notify();
  // The fiber writes `result` and the statuses, so they may be read only after this join.
  thread::JoinFiberScope(scope.get());
  EXPECT_THAT(result, StatusIs(absl::StatusCode::kCancelled, "BulkRunN"));
  // Cancellation is seen before the next write, full channel or not.
  ExpectStoppedSuffix(statuses, recorder.slots(), absl::StatusCode::kCancelled, 1);
}

}  // namespace
}  // namespace file
