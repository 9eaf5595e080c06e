/*
 * Checks the text and the truncation of end markers, then how often a failed open of the marker
 * file is logged. The format test never writes a marker, so it leaves the descriptor unopened for
 * the logging test. That order matters because the open is tried once per process.
 */
#include "vora/base/trace_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"

namespace vora {
namespace {

TEST(TraceMarkerTest, EndMarkersFitTheirBuffer) {
  char buffer[kTraceMarkerSize];
  const std::string prefix = absl::StrCat("|", getpid(), "|");

  size_t length = FormatTraceEnd("focus", buffer);
  EXPECT_EQ(std::string(buffer, length), "E" + prefix + "focus");
  length = FormatTraceAsyncEnd("focus", -7, buffer);
  EXPECT_EQ(std::string(buffer, length), "F" + prefix + "focus|-7");

  const std::string long_name(2000, 'n');
  EXPECT_EQ(FormatTraceEnd(long_name, buffer), kTraceMarkerSize);
  length = FormatTraceAsyncEnd(long_name, 12345, buffer);
  // The name is cut at byte 1009 and the six characters of "|12345" follow whole, giving 1015.
  EXPECT_EQ(std::string(buffer + length - 7, 7), "n|12345");
  EXPECT_EQ(length, 1009 + 6);
}

bool MarkerFileOpens() {
  for (const char* path :
       {"/sys/kernel/debug/tracing/trace_marker", "/sys/kernel/tracing/trace_marker"}) {
    const int descriptor = open(path, O_WRONLY | O_CLOEXEC);
    if (descriptor >= 0) {
      close(descriptor);
      return true;
    }
  }
  return false;
}

TEST(TraceMarkerTest, AMissingMarkerFileIsReportedOnce) {
  const stand_in::control::LogCapture log;
  TraceEnd("a");
  TraceAsyncEnd("b", 1);
  // The expected count depends on the machine: none where a marker file opens, otherwise one for
  // both markers together.
  EXPECT_EQ(log.Count("Failed to open trace fd!"), MarkerFileOpens() ? 0 : 1);
}

}  // namespace
}  // namespace vora
