/*
 * Checks who owns what as contexts are made, captured, swapped, restored and destroyed. The fake
 * tracer, census and attachment report their deletion to a Counts owned by the test, which shows
 * when the last reference goes. Tests that need a thread without earlier state start a new one,
 * because a context made on the main thread stays there from one test to the next.
 */
#include "base/thread_context.h"

#include <thread>

#include "gmock/gmock.h"

namespace {

// The fakes write here from their destructors, so a test declares its Counts before the contexts
// that hold them; it is then destroyed after them.
struct Counts {
  int tracer_deleted = 0;
  int tracer_finished = 0;
  int census_deleted = 0;
  int attached_deleted = 0;
};

class FakeTracer final : public ThreadContext::Tracer {
 public:
  explicit FakeTracer(Counts* counts) : counts_(counts) { value = 42; }
  ~FakeTracer() override { ++counts_->tracer_deleted; }
  void Finish() override { ++counts_->tracer_finished; }
  void FinishUnlinked() override { link = this; }  // Linked from now on.

 private:
  Counts* counts_;
};

class FakeCensus final : public ThreadContext::Census {
 public:
  explicit FakeCensus(Counts* counts) : counts_(counts) {}
  ~FakeCensus() override { ++counts_->census_deleted; }

 private:
  Counts* counts_;
};

class FakeAttached final : public ThreadContext::Attached {
 public:
  explicit FakeAttached(Counts* counts) : counts_(counts) {}
  ~FakeAttached() override { ++counts_->attached_deleted; }

 private:
  Counts* counts_;
};

TEST(ThreadContextTest, AThreadHasNoContextUntilItAsks) {
  std::thread([] {
    EXPECT_EQ(ThreadContext::CurrentIfExists(), nullptr);
    EXPECT_EQ(ThreadContext::CurrentDescription(), nullptr);
    // Asking for the census root must not make a context, which the next line checks.
    EXPECT_EQ(CurrentCensusRootIdentifier(), 0u);
    EXPECT_EQ(ThreadContext::CurrentIfExists(), nullptr);
    ThreadContext* context = ThreadContext::Current();
    EXPECT_EQ(ThreadContext::CurrentIfExists(), context);
    EXPECT_EQ(context->deadline(), absl::InfiniteFuture());
  }).join();
}

// What a thread pool does with queued work.
TEST(ThreadContextTest, WorkRunsUnderItsSubmittersContext) {
  const absl::Time deadline = absl::FromUnixSeconds(1'000'000);
  Counts counts;
  ThreadContext* submitter = ThreadContext::Current();
  submitter->set_deadline(deadline);
  submitter->set_description("submitter");
  submitter->AdoptAttachment(new FakeAttached(&counts));
  // The copy takes a second reference to the attachment, so the queued work no longer depends on
  // the submitter's context.
  ThreadContext queued((ThreadContext(true)));

  std::thread([&] {
    ThreadContext* own = ThreadContext::Current();
    own->set_description("worker");
    queued.SwapWithCurrent();
    EXPECT_EQ(ThreadContext::Current()->deadline(), deadline);
    EXPECT_STREQ(ThreadContext::CurrentDescription(), "submitter");
    queued.RestoreAsCurrent();
    // Swapping exchanges contents, not objects: the thread keeps the same context pointer
    // throughout, and its own fields come back into it.
    EXPECT_EQ(ThreadContext::Current(), own);
    EXPECT_EQ(own->deadline(), absl::InfiniteFuture());
    EXPECT_EQ(own->attachment(), nullptr);
    EXPECT_STREQ(ThreadContext::CurrentDescription(), "worker");
  }).join();

  EXPECT_EQ(queued.deadline(), deadline);
  // Gives the submitter a new attachment around null, which takes the count on the fake's
  // attachment from 2 to 1.
  ThreadContext::Current()->AdoptAttachment(nullptr);
  EXPECT_EQ(counts.attached_deleted, 0);  // `queued` still holds it.
}

TEST(ThreadContextTest, ScopedContextRestoresTheThreadsOwn) {
  const absl::Time deadline = absl::FromUnixSeconds(77);
  ThreadContext captured(false);
  captured.set_deadline(deadline);
  std::thread([&] {
    {
      ScopedThreadContext scope(captured);
      EXPECT_EQ(ThreadContext::Current()->deadline(), deadline);
    }
    EXPECT_EQ(ThreadContext::Current()->deadline(), absl::InfiniteFuture());
  }).join();
}

TEST(ThreadContextTest, BuilderNarrowsOnlyTheDeadline) {
  Counts counts;
  ThreadContext base(false);
  base.set_description("base");
  base.set_deadline(absl::FromUnixSeconds(10));
  base.AdoptAttachment(new FakeAttached(&counts));

  ThreadContextBuilder builder(&base);
  // With no deadline set, the builder keeps the base's. This temporary dies with the statement, so
  // it does not show in the reference count checked at the end.
  EXPECT_EQ(builder.Build().deadline(), absl::FromUnixSeconds(10));
  builder.SetDeadline(absl::FromUnixSeconds(5));
  std::unique_ptr<ThreadContext> built(builder.BuildNew());
  EXPECT_EQ(built->deadline(), absl::FromUnixSeconds(5));
  EXPECT_STREQ(built->description(), "base");
  EXPECT_EQ(built->attachment(), base.attachment());
  EXPECT_EQ(base.attachment()->references.load(), 2);
}

TEST(ThreadContextTest, LastReferencesReleaseWhatTheContextCarries) {
  Counts counts;
  {
    ThreadContext context(false);
    context.AdoptTracer(new FakeTracer(&counts));
    context.AdoptCensus(new FakeCensus(&counts));
    context.AdoptAttachment(new FakeAttached(&counts));
    // The tracer's count rises to 2 with this copy, stays 2 through the move and falls to 1 when
    // `moved` releases it. Locals are destroyed in reverse order, so `context` goes last and drops
    // the final reference, which finishes and deletes the tracer.
    ThreadContext copy(context);
    ThreadContext moved(std::move(copy));
    // A moved-from context carries nothing.
    // NOLINTNEXTLINE(bugprone-use-after-move)
    EXPECT_EQ(copy.tracer(), nullptr);
    EXPECT_EQ(copy.census(), nullptr);
    EXPECT_EQ(moved.tracer(), context.tracer());
    ThreadContext::ReleaseTracer(&moved);
    EXPECT_EQ(moved.tracer_value(), 42);
    EXPECT_EQ(counts.tracer_deleted, 0);
  }
  // The unlinked tracer was asked to finish once, then deleted.
  EXPECT_EQ(counts.tracer_finished, 1);
  EXPECT_EQ(counts.tracer_deleted, 1);
  EXPECT_EQ(counts.census_deleted, 1);
  EXPECT_EQ(counts.attached_deleted, 1);
}

TEST(ThreadContextTest, ClearTracerKeepsTheDeadline) {
  Counts counts;
  ThreadContext context(false);
  context.set_deadline(absl::FromUnixSeconds(3));
  context.set_description("x");
  context.AdoptCensus(new FakeCensus(&counts));
  // The context holds the only reference to the census, so clearing deletes it at once.
  ThreadContext::ClearTracer(&context);
  EXPECT_EQ(context.census(), nullptr);
  EXPECT_EQ(context.description(), nullptr);
  EXPECT_EQ(context.deadline(), absl::FromUnixSeconds(3));
  EXPECT_EQ(counts.census_deleted, 1);
}

}  // namespace
