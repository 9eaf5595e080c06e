#pragma once

#include <cstdarg>

#include "tensorflow/lite/core/api/error_reporter.h"

namespace lensform {

// Sends TensorFlow Lite's errors to the log at ERROR, cut to 2047 characters. Stateless.
class LoggingErrorReporter : public tflite::ErrorReporter {
 public:
  using tflite::ErrorReporter::Report;

  // What vsnprintf returned: the length of the whole text.
  int Report(const char* format, va_list arguments) override;
};

// The process-wide reporter, never destroyed.
LoggingErrorReporter* DefaultLoggingErrorReporter();

}  // namespace lensform
