/*
 * Checks how a failure gathers text, source locations and log output on its way through
 * StatusBuilder and the early-return macros. Each case builds a status, runs it through one or
 * more builders and compares the resulting text or the captured log. Convert serves the cases that
 * drop the result, such as those that look only at the log. Some expectations depend on line
 * numbers or on counts kept for a call site, so moving or merging lines can change a result.
 */
#include "util/status_builder.h"

#include "absl/log/globals.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "tests/support/status_matchers.h"
#include "util/error_space_status.h"
#include "util/status_macros.h"

namespace util {
namespace {

using ::absl::LogSeverity;
using ::stand_in::control::LogCapture;
using ::testing::ElementsAre;
using ::testing::FieldsAre;
using ::testing::HasSubstr;

void Convert(StatusBuilder&& builder) { absl::Status(std::move(builder)).IgnoreError(); }

absl::Status ThroughTwoBuilders(absl::Status status) {
  // The inner builder turns back into a status before the outer one takes it, so the locations
  // stack in the order a:1, b:2, c:3. SetAppend without any text leaves the message as it was.
  return StatusBuilder(StatusBuilder(std::move(status), {"b", 2}).SetAppend(), {"c", 3});
}

TEST(StatusBuilderTest, TracesTheWayOfAFailure) {
  EXPECT_EQ(StatusToString(ThroughTwoBuilders(NotFoundError("no lens", {"a", 1}))),
            "NOT_FOUND: no lens\n=== Source Location Trace: ===\na:1\nb:2\nc:3\n");
  // With an empty message no trace appears, neither from the creation nor from the two builders.
  EXPECT_EQ(StatusToString(ThroughTwoBuilders(NotFoundError("", {"a", 1}))), "NOT_FOUND: ");
  EXPECT_EQ(StatusToString(ThroughTwoBuilders(absl::OkStatus())), "OK");
  EXPECT_THAT(AbortedError("x", {"a", 1}).ToString(), HasSubstr("Trace: ===\na:1\n"));
}

absl::StatusOr<int> Doubled(const absl::StatusOr<int>& input) {
  VORA_ASSIGN_OR_RETURN(const int value, input);
  // The streamed value is used only on failure: -4 gives "negative; -4", while 4 passes and the
  // function returns 8.
  VORA_RETURN_IF_ERROR(value < 0 ? OutOfRangeError("negative") : absl::OkStatus()) << value;
  return 2 * value;
}
// The line of VORA_ASSIGN_OR_RETURN in Doubled, four lines up. A line added or removed between the
// two breaks the trace expectation that uses it.
constexpr int kLineOfAssignment = __LINE__ - 4;

TEST(StatusBuilderTest, LeavesAnOkStatusUntouched) {
  absl::Status ok;
  Convert(StatusBuilder(std::move(ok)).LogError());
  EXPECT_TRUE(ok.ok());  // NOLINT(bugprone-use-after-move): an OK status is not taken.
  // From a const status the builder can only copy, so the source keeps its message.
  const absl::Status failure = InternalError("M");
  Convert(StatusBuilder(failure));
  EXPECT_EQ(failure.message(), "M");
}

TEST(StatusBuilderTest, MacrosReturnEarlyFromWhereTheyStand) {
  EXPECT_THAT(Doubled(4), IsOkAndHolds(8));
  EXPECT_THAT(Doubled(-4), StatusIs(absl::StatusCode::kOutOfRange, "negative; -4"));
  EXPECT_THAT(StatusToString(Doubled(absl::AbortedError("x")).status()),
              HasSubstr(absl::StrCat("\nutil/status_builder_test.cc:", kLineOfAssignment, "\n")));
}

TEST(StatusBuilderTest, JoinsTextAndKeepsAllElse) {
  // EPERM in the POSIX space replaces the internal code by permission denied. The payload is there
  // to show that builders carry it along.
  absl::Status failure = StatusInErrorSpace(InternalError("M", {"a", 1}), PosixErrorSpace(), EPERM);
  failure.SetPayload("extra", absl::Cord("1"));
  // Both modes join without a separator. The default mode puts "; " between the texts, except
  // after an empty message.
  EXPECT_EQ(absl::Status(StatusBuilder(failure).SetAppend() << "E").message(), "ME");
  EXPECT_EQ(absl::Status(StatusBuilder(failure).SetPrepend() << "E").message(), "EM");
  EXPECT_EQ(absl::Status(StatusBuilder(absl::InternalError("")) << "E").message(), "E");

  const absl::Status annotated = StatusBuilder(failure, {"b", 2}) << 'E' << 1;
  EXPECT_EQ(annotated.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(ErrorSpaceStatusString(annotated),
            "util::PosixErrorSpace::Operation not permitted: M; E1 [extra='1']");
  EXPECT_THAT(StatusToString(annotated), testing::EndsWith("\na:1\nb:2\n"));
}

TEST(StatusBuilderTest, LogsFromItsOwnSite) {
  const LogCapture log;
  const absl::Status failure = InternalError("M");
  Convert(StatusBuilder(failure));
  Convert(StatusBuilder(absl::OkStatus()).LogError());
  Convert(StatusBuilder(failure).VLog(1));
  // The level is looked up by the builder's location, not by the running file: VLog(1) stays
  // silent above and logs below, where the location is dir/loud.cc.
  absl::SetVLogLevel("loud", 1);
  Convert(StatusBuilder(failure, {"dir/loud.cc", 5}).VLog(1));
  // A stack trace alone is enough to log, at 4; after LogError the same trace comes at 6.
  Convert(StatusBuilder(failure).EmitStackTrace());
  Convert(StatusBuilder(failure).LogError().EmitStackTrace());
  EXPECT_THAT(log.Lines(), ElementsAre(FieldsAre(3, "native", HasSubstr(" loud.cc:5] INTERNAL: M")),
                                       FieldsAre(4, "native", HasSubstr("\nStack trace:\n")),
                                       FieldsAre(6, "native", HasSubstr("\nStack trace:\n"))));
}

// A logged failure shows its trace once, in the trace form, and not again inside the payloads.
TEST(StatusBuilderTest, LogsTheTraceInItsOwnForm) {
  const LogCapture log;
  Convert(StatusBuilder(InternalError("M", {"a", 1}), {"b", 2}).LogError());
  EXPECT_THAT(
      log.Lines(),
      ElementsAre(FieldsAre(
          6, "native",
          testing::AllOf(HasSubstr("b:2] INTERNAL: M\n=== Source Location Trace: ===\na:1\n"),
                         testing::Not(HasSubstr("["))))));
}

TEST(StatusBuilderTest, ThinsOutTheLinesOfEachSite) {
  struct Sink : absl::LogSink {
    void Send(const absl::LogEntry& entry) override { absl::StrAppend(&got, entry.text_message()); }
    std::string got;
  } third, once, hourly, always;
  const LogCapture log;
  for (int i = 1; i <= 7; ++i) {
    const absl::Status failure = absl::UnknownError(absl::StrCat(i));
    constexpr LogSeverity kInfo = LogSeverity::kInfo;
    // Over seven rounds, 3 lets through rounds 1, 4 and 7, while 0 lets through only the first.
    Convert(StatusBuilder(failure).OnlyOutputToSink(&third).LogEveryN(kInfo, 3));
    Convert(StatusBuilder(failure).OnlyOutputToSink(&once).LogEveryN(kInfo, 0));
    Convert(StatusBuilder(failure).OnlyOutputToSink(&hourly).LogEvery(kInfo, absl::Hours(1)));
    // A negative period has always elapsed, so no round is held back. Only this builder also
    // writes to the ordinary log, hence the 7 lines counted there.
    Convert(StatusBuilder(failure).AlsoOutputToSink(&always).LogEvery(kInfo, -absl::Hours(1)));
  }
  EXPECT_EQ(third.got, "UNKNOWN: 1UNKNOWN: 4UNKNOWN: 7");
  EXPECT_EQ(once.got, "UNKNOWN: 1");
  EXPECT_EQ(hourly.got, "UNKNOWN: 1");
  EXPECT_THAT(always.got, HasSubstr("UNKNOWN: 6UNKNOWN: 7"));
  EXPECT_EQ(log.Count("UNKNOWN"), 7);
}

}  // namespace
}  // namespace util
