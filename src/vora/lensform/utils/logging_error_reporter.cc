/*
 * Formats TensorFlow Lite's printf-style messages into a stack buffer and logs them through one
 * shared reporter.
 */
#include "vora/lensform/utils/logging_error_reporter.h"

#include <cstdio>

#include "absl/base/no_destructor.h"
#include "absl/log/log.h"

namespace lensform {

int LoggingErrorReporter::Report(const char* format, va_list arguments) {
  char text[2048] = "";
  // Always ends the text with a zero byte, yet returns the uncut length: 3000 for a text logged as
  // 2047 characters.
  const int length = std::vsnprintf(text, sizeof(text), format, arguments);
  LOG(ERROR) << text;
  return length;
}

LoggingErrorReporter* DefaultLoggingErrorReporter() {
  static absl::NoDestructor<LoggingErrorReporter> reporter;
  return reporter.get();
}

}  // namespace lensform
