/*
 * Checks the operation's life cycle, its conversions to and from options and thread contexts, and
 * the joining of texts. Fatal paths run as death tests in a child process, so the parent's objects
 * keep the state they had before the statement. Thread deadlines are installed through a scoped
 * context, and logged errors are read back through LogCapture. The priority setting is shared by
 * the whole process, so the test that changes it puts it back.
 */
#include "file/base/operation.h"

#include <string>

#include "absl/flags/declare.h"
#include "absl/flags/flag.h"
#include "absl/status/status.h"
#include "absl/time/clock.h"
#include "base/thread_context.h"
#include "file/base/tavrin_equal.h"
#include "file/base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"
#include "util/error_space.h"
#include "util/error_space_status.h"

ABSL_DECLARE_FLAG(std::string, fileops_default_priority);

namespace file {
namespace {

using ::file::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tavrins made here differ in `string_2` alone, so the text decides whether two of them compare
// equal.
tavrin::Tavrin MakeTavrin(const std::string& text) {
  tavrin::Tavrin tavrin;
  tavrin.set_string_2(text);
  tavrin.add_string_1("x");
  return tavrin;
}

TEST(FileOperationTest, StartsEmptyAndConvertsToEmptyOptions) {
  const FileOperation op;
  EXPECT_EQ(op.priority(), 10);
  EXPECT_OK(op.status());
  EXPECT_EQ(op.deadline(), absl::InfiniteFuture());
  EXPECT_EQ(op.state(), FileOperation::NOT_STARTED);
  // Zero bytes shows that the default priority of 10 is not written out: it was not set through
  // options.
  EXPECT_EQ(OptionsFromOperation(&op).ByteSizeLong(), 0u);
  EXPECT_EQ(OptionsFromOperation(nullptr).ByteSizeLong(), 0u);
}

TEST(FileOperationTest, TakesItsPriorityFromTheSetting) {
  // Saved for the last line of the test, since other tests expect the priority that the setting
  // gives at the outset.
  const std::string setting = absl::GetFlag(FLAGS_fileops_default_priority);
  absl::SetFlag(&FLAGS_fileops_default_priority, "expedited");
  EXPECT_EQ(FileOperation().priority(), 50);
  // The temporary lives until the end of the full expression, so the pointer stays valid during
  // the conversion.
  EXPECT_EQ(OptionsFromOperation(&*std::make_unique<FileOperation>()).has_priority(), false);
  // Setting the flag succeeds with any string; the name is looked up when an operation is
  // constructed.
  absl::SetFlag(&FLAGS_fileops_default_priority, "urgent");
  EXPECT_DEATH(FileOperation(), "Unknown priority urgent");
  absl::SetFlag(&FLAGS_fileops_default_priority, setting);
}

TEST(FileOperationTest, StartsAgainAfterFinishingButNeverTwice) {
  FileOperation op;
  // Gives Start a failure to clear; otherwise the OK check below would pass without it.
  op.set_status(absl::NotFoundError("gone"));
  op.Start("Stat", "/a");
  EXPECT_OK(op.status());
  op.Finish();
  op.Start("Stat", "/a");
  EXPECT_DEATH(op.Start("Stat", "/a"), "restarting active operation");
  // The fatal Start happened in the child, so here the operation is still ACTIVE. It must be
  // finished, both for the check below and because destroying it while ACTIVE is fatal.
  op.Finish();
  EXPECT_DEATH(op.Finish(), "finishing operation that was not started");
}

TEST(FileOperationTest, KeepsTheCodeAndMessageInTheGenericSpace) {
  FileOperation op;
  op.set_status(absl::PermissionDeniedError("no"));
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kPermissionDenied, "no"));
  // The code and message alone would not show that the status was moved to the generic space.
  EXPECT_EQ(util::RetrieveErrorSpaceAndCode(op.status()).space, util::ErrorSpace::Generic());
}

TEST(FileOperationTest, PrefersTheCopyThenTheSnapshotTavrin) {
  // The first three flags say which options carry a tavrin. `rename_differs` gives the rename
  // options a text that no other option has, which should produce the error in `errors`.
  struct Case {
    bool copy, snapshot, rename;
    bool rename_differs;
    std::string winner;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {true,
       false,
       true,
       true,
       "copy",
       {"Copy and Rename options have different tavrins. Preferring Copy to Rename."}},
      {true, true, true, false, "copy", {}},
      {true, true, false, false, "copy", {}},
      {false,
       true,
       true,
       true,
       "snapshot",
       {"Snapshot and Rename options have different tavrins. Preferring Snapshot to Rename."}},
      {false, false, true, false, "rename", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.winner);
    Options options;
    if (c.copy) *options.mutable_copy_options()->mutable_tavrin() = MakeTavrin("copy");
    // Beside a copy tavrin the snapshot one is equal to it and logs nothing; without one, it gets
    // its own text just below.
    if (c.snapshot) *options.mutable_snapshot_options()->mutable_tavrin() = MakeTavrin("copy");
    if (c.snapshot && !c.copy) {
      *options.mutable_snapshot_options()->mutable_tavrin() = MakeTavrin("snapshot");
    }
    if (c.rename) {
      *options.mutable_rename_options()->mutable_tavrin() =
          MakeTavrin(c.rename_differs ? "rename-other" : (c.copy ? "copy" : "rename"));
    }
    LogCapture log;
    FileOperation op;
    SetFromOptions(&op, options);
    ASSERT_NE(op.copy_tavrin(), nullptr);
    EXPECT_EQ(op.copy_tavrin()->string_2(), c.winner == "rename" ? "rename" : c.winner);
    // Compares the whole list, so a case with no expected errors also fails on an unexpected one.
    EXPECT_EQ(log.Messages(absl::LogSeverity::kError), c.errors);
  }
}

// The table above has no snapshot tavrin that differs from the copy one. Here both losers differ,
// and the snapshot is compared before the rename, which fixes the order of the messages.
TEST(FileOperationTest, LogsBothLosersOfTheCopyTavrin) {
  Options options;
  *options.mutable_copy_options()->mutable_tavrin() = MakeTavrin("copy");
  *options.mutable_snapshot_options()->mutable_tavrin() = MakeTavrin("snapshot");
  *options.mutable_rename_options()->mutable_tavrin() = MakeTavrin("rename");
  LogCapture log;
  FileOperation op;
  SetFromOptions(&op, options);
  EXPECT_THAT(log.Messages(absl::LogSeverity::kError),
              ElementsAre("Copy and Snapshot options have different tavrins. Preferring Copy to "
                          "Snapshot.",
                          "Copy and Rename options have different tavrins. Preferring Copy to "
                          "Rename."));
}

TEST(FileOperationTest, RoundTripsThroughOptions) {
  Options options;
  *options.mutable_tavrin() = MakeTavrin("own");
  *options.mutable_copy_options()->mutable_tavrin() = MakeTavrin("copy");
  options.set_network_bucket(tech::file::NetworkBucket::BUCKET_7);
  options.set_priority(50);
  options.mutable_write_options()->set_data_crc(1234);
  // Just one of the two options behind the flag is set; both are expected in the result.
  options.mutable_stat_options()->set_bool_3(true);
  FileOperation op;
  SetFromOptions(&op, options);
  EXPECT_EQ(op.priority(), 50);
  EXPECT_EQ(op.data_crc(), 1234u);

  const Options back = OptionsFromOperation(&op);
  EXPECT_TRUE(TavrinEquals(back.tavrin(), MakeTavrin("own")));
  // The copy tavrin comes back under the rename and snapshot options instead, so `back` is not
  // equal to `options`.
  EXPECT_FALSE(back.has_copy_options());
  EXPECT_TRUE(TavrinEquals(back.rename_options().tavrin(), MakeTavrin("copy")));
  EXPECT_TRUE(TavrinEquals(back.snapshot_options().tavrin(), MakeTavrin("copy")));
  EXPECT_EQ(back.priority(), 50);
  EXPECT_EQ(back.network_bucket(), tech::file::NetworkBucket::BUCKET_7);
  EXPECT_EQ(back.resources().network_bucket().enum_1(), tech::file::NetworkBucket::BUCKET_7);
  EXPECT_EQ(back.write_options().data_crc(), 1234u);
  EXPECT_TRUE(back.open_options().bool_10());
  EXPECT_TRUE(back.stat_options().bool_3());

  // After that first change of place the conversion is stable: a second pass through an operation
  // yields the same bytes.
  FileOperation again;
  SetFromOptions(&again, back);
  EXPECT_EQ(OptionsFromOperation(&again).SerializeAsString(), back.SerializeAsString());
}

TEST(FileOperationTest, CopiesEverythingButTheState) {
  Options options;
  *options.mutable_tavrin() = MakeTavrin("own");
  options.set_priority(100);
  FileOperation source;
  SetFromOptions(&source, options);
  // Start clears this failure before the copy is taken, which is why the copy's status is expected
  // to be OK.
  source.set_status(absl::AbortedError("stop"));
  source.Start("Stat", "/a");
  FileOperation copy;
  // Taken while the source is ACTIVE. The copy stays NOT_STARTED and can be destroyed without a
  // Finish, whereas the source needs one.
  copy.CopyFrom(source);
  source.Finish();
  EXPECT_EQ(copy.state(), FileOperation::NOT_STARTED);
  EXPECT_THAT(copy.status(), StatusIs(absl::StatusCode::kOk));
  EXPECT_EQ(copy.priority(), 100);
  ASSERT_NE(copy.tavrin(), nullptr);
  // Different addresses with equal contents: each operation owns its tavrin.
  EXPECT_NE(copy.tavrin(), source.tavrin());
  EXPECT_TRUE(TavrinEquals(*copy.tavrin(), MakeTavrin("own")));
}

TEST(FileOperationTest, TakesTheThreadDeadline) {
  const absl::Time deadline = absl::Now() + absl::Hours(1);
  ThreadContext context(/*inherit=*/true);
  context.set_deadline(deadline);
  // Declared after `context`, so it is destroyed first and the context outlives its installation.
  const ScopedThreadContext scope(context);
  FileOperation op;
  // The options are empty, so the deadline can come from the thread alone.
  SetFromOptions(&op, Options());
  EXPECT_EQ(op.deadline(), deadline);
}

TEST(FileOperationTest, OptionsWithStatMaskSignExtends) {
  EXPECT_EQ(OptionsWithStatMask(tech::file::STAT_TYPE).stat_options().stat_mask(), 4u);
  // -2 has every bit set but the lowest. Widening without the sign would give 4294967294 instead.
  EXPECT_EQ(OptionsWithStatMask(static_cast<tech::file::StatMask>(-2)).stat_options().stat_mask(),
            ~uint64_t{1});
}

TEST(FileOperationTest, ContextEndsAtTheEarlierDeadline) {
  // One reading of the clock serves all the deadlines, so they can be compared exactly.
  const absl::Time now = absl::Now();
  ThreadContext context(/*inherit=*/true);
  context.set_deadline(now + absl::Minutes(1));
  const ScopedThreadContext scope(context);
  FileOperation later;
  later.set_deadline(now + absl::Minutes(2));
  FileOperation earlier;
  earlier.set_deadline(now + absl::Seconds(1));
  // The thread's one minute beats the operation's two; one second beats the thread's minute;
  // without an operation the minute stays.
  EXPECT_EQ(BuildThreadContextForOperation(&later).deadline(), now + absl::Minutes(1));
  EXPECT_EQ(BuildThreadContextForOperation(&earlier).deadline(), now + absl::Seconds(1));
  EXPECT_EQ(BuildThreadContextForOperation(nullptr).deadline(), now + absl::Minutes(1));
  ThreadContext* owned = NewThreadContextForOperation(&earlier);
  EXPECT_EQ(owned->deadline(), now + absl::Seconds(1));
  // The New variant returns a heap object that the caller must delete.
  delete owned;
}

TEST(FileOperationTest, RecordsInTheOperationOrLogsFailures) {
  LogCapture log;
  RecordStatus(absl::OkStatus(), nullptr);
  EXPECT_THAT(log.Messages(absl::LogSeverity::kError), IsEmpty());
  RecordStatus(absl::NotFoundError("missing"), nullptr);
  // A substring suffices, because the logged text is rendered together with the error space.
  EXPECT_THAT(log.Messages(absl::LogSeverity::kError),
              ElementsAre(::testing::HasSubstr("missing")));
  FileOperation op;
  RecordStatus(absl::NotFoundError("kept"), &op);
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kNotFound, "kept"));
  // Still the one message from before: a failure stored in an operation is not logged as well.
  EXPECT_EQ(log.Messages(absl::LogSeverity::kError).size(), 1u);
}

TEST(JoinedTextTest, JoinsThreePartsAndCapsTheLength) {
  JoinedText text;
  text.JoinThreeParts("a", "", "");
  EXPECT_EQ(text.text(), "a++");
  // The second part would start after "a+", at 2, and the third after "a++", at 3. That equals the
  // length, so the third part is empty.
  EXPECT_EQ(text.second_offset(), 2);
  EXPECT_EQ(text.third_offset(), 3);
  text.JoinThreeParts("", "", "");
  EXPECT_EQ(text.text(), "++");
  // The offsets are 20001 and 30002 and the full length would be 40000. The cut at 32767 leaves
  // the first two parts whole and 2765 characters of the third.
  text.JoinThreeParts(std::string(20000, 'a'), std::string(10000, 'b'), std::string(9998, 'c'));
  EXPECT_EQ(text.text().size(), 32767u);
  EXPECT_EQ(text.second(), std::string(10000, 'b'));
  // The copy is joined anew from the three parts, so this also checks that they add up to the cut
  // text.
  const JoinedText copy = text;
  EXPECT_EQ(copy.text(), text.text());
}

}  // namespace
}  // namespace file
