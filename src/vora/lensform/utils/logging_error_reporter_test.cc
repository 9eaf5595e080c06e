/*
 * Checks, through the captured Android log, how long messages are cut and what Report returns.
 */
#include "vora/lensform/utils/logging_error_reporter.h"

#include <string>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"

namespace lensform {
namespace {

TEST(LoggingErrorReporterTest, LogsTheTextCutTo2047Characters) {
  const stand_in::control::LogCapture log;
  const std::string text(3000, 'x');
  // The return value is the full length, though only 2047 characters reach the log.
  EXPECT_EQ(DefaultLoggingErrorReporter()->Report("%s", text.c_str()), 3000);
  EXPECT_EQ(DefaultLoggingErrorReporter()->Report("tensor %d", 7), 8);

  ASSERT_EQ(log.Lines().size(), 2);
  // The logger puts a prefix ending in "] " before the text and a newline after it, so only the
  // end is compared.
  EXPECT_THAT(log.Lines()[0].text, testing::EndsWith("] " + text.substr(0, 2047) + "\n"));
  EXPECT_THAT(log.Lines()[1].text, testing::EndsWith("] tensor 7\n"));
  EXPECT_EQ(log.Lines()[1].priority, 6);
}

}  // namespace
}  // namespace lensform
