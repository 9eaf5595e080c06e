/*
 * Checks the form of log lines and where they go: to standard error, to the captured Android log
 * and, for fatal ones, out through the abort path. Ordinary, verbose, internal and raw messages
 * are covered, with one shared pattern for the prefix. Fatal cases run as death tests, so the
 * process that ends is a child.
 */
#include <unistd.h>

#include <csignal>
#include <string_view>

#include "absl/base/internal/raw_logging.h"
#include "absl/log/check.h"
#include "absl/log/globals.h"
#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "base/current_thread_tid.h"
#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"

namespace {

using ::stand_in::control::LogCapture;
using ::stand_in::control::LogLine;
using ::testing::ContainsRegex;
using ::testing::MatchesRegex;

// Runs inside a signal handler, hence plain write instead of streams. A write may take only part
// of the text, so the loop goes on with the rest and gives up on an error.
void WriteToStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(written);
  }
}

// `text` is spliced in as a regular expression, so special characters in it keep their meaning.
// The thread id is padded to seven columns.
std::string LinePattern(char letter, const char* text) {
  return absl::StrFormat(
      "%c(0[1-9]|1[0-2])[0-3][0-9] [0-9:]{8}\\.[0-9]{6} %7d logging_test\\.cc:[0-9]+\\] %s\n",
      letter, CurrentThreadTid(), text);
}

TEST(LoggingTest, ALineReachesStandardErrorOnceAndTheAndroidLog) {
  LOG(INFO) << "The first line is preceded by Abseil's own notice.";
  const LogCapture log;
  testing::internal::CaptureStderr();
  LOG(WARNING) << "lens cap on";
  const std::string printed = testing::internal::GetCapturedStderr();

  EXPECT_THAT(printed, MatchesRegex(LinePattern('W', "lens cap on")));
  EXPECT_THAT(log.Lines(), testing::ElementsAre(testing::FieldsAre(5, "native", printed)));
}

TEST(LoggingTest, SeveritiesBecomeAndroidPriorities) {
  const LogCapture log;
  // Without this level the two VLOG lines would not be emitted, and priorities 2 and 3 would be
  // missing.
  absl::SetGlobalVLogLevel(2);
  VLOG(2) << "a";
  VLOG(1) << "b";
  LOG(INFO) << "c";
  ABSL_INTERNAL_LOG(WARNING, "d");
  LOG(ERROR) << "e";
  std::vector<int> priorities;
  for (const LogLine& line : log.Lines()) priorities.push_back(line.priority);
  EXPECT_THAT(priorities, testing::ElementsAre(2, 3, 4, 5, 6));
}

TEST(LoggingTest, AFailedCheckEndsTheAndroidLog) {
  // Static, because a signal handler must be a lambda without captures, and never deleted, so it
  // is still there when the handler runs.
  static const LogCapture* const log = new LogCapture;
  const auto fail = [] {
    std::signal(SIGABRT, [](int) {
      for (const LogLine& line : log->LinesWithoutCopying()) {
        const char priority[] = {'<', static_cast<char>('0' + line.priority), ' '};
        WriteToStderr(std::string_view(priority, sizeof(priority)));
        WriteToStderr(line.text);
        WriteToStderr(">");
      }
      std::_Exit(1);
    });
    CHECK(log == nullptr);
  };
  // Expects exactly two entries of priority 7, the failed check and then "terminating.", each
  // wrapped in angle brackets by the handler.
  EXPECT_DEATH(fail(), "<7 F[^<]*Check failed: log == nullptr[^<]*><7 terminating.\n>$");
}

TEST(LoggingTest, RawLinesHaveThePrefixAndDieWithAStack) {
  testing::internal::CaptureStderr();
  ABSL_RAW_LOG(ERROR, "raw %d", 7);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              ContainsRegex(LinePattern('E', "RAW: raw 7")));
  EXPECT_DEATH(ABSL_RAW_LOG(FATAL, "the end"), "the end.*@ .*RawLinesHaveThePrefix");
}

}  // namespace
