/*
 * Implements the Android log calls by handing each line to the live LogCapture objects and echoing
 * it to standard error. The print variants format their text and end in __android_log_write, so
 * that is the one place where lines are recorded.
 */
#include <android/log.h>

#include <cstdio>
#include <cstdlib>

#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/recordings.h"

namespace {

using LogRecordings = stand_in::Recordings<stand_in::control::LogLine>;

// Whoever logs under this tag has written the line to standard error already.
constexpr std::string_view kSelfPrintingTag = "native";

char PriorityLetter(int priority) {
  // Clamping keeps the index inside the six letters: priority 9 becomes 7 and gives 'F', priority
  // 0 becomes 2 and gives 'V'.
  return "VDIWEF"[std::clamp<int>(priority, ANDROID_LOG_VERBOSE, ANDROID_LOG_FATAL) -
                  ANDROID_LOG_VERBOSE];
}

}  // namespace

int __android_log_write(int priority, const char* tag, const char* text) {
  LogRecordings::Get().Append({priority, tag, text});
  // Compares the characters, not the pointers, because one side is a string_view. The line has
  // been recorded either way.
  if (tag != kSelfPrintingTag) {
    const std::string_view line = text;
    // Adds a newline only where the text lacks one, so no blank lines appear.
    const char* end = !line.empty() && line.back() == '\n' ? "" : "\n";
    std::fprintf(stderr, "%c/%s: %s%s", PriorityLetter(priority), tag, text, end);
  }
  return 1;
}

int __android_log_vprint(int priority, const char* tag, const char* format, va_list arguments) {
  char* text = nullptr;
  // On failure the content of text is undefined, so it must not be freed.
  if (vasprintf(&text, format, arguments) < 0) return -1;
  const int result = __android_log_write(priority, tag, text);
  std::free(text);
  return result;
}

int __android_log_print(int priority, const char* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int result = __android_log_vprint(priority, tag, format, arguments);
  va_end(arguments);
  return result;
}

namespace stand_in::control {

// Registers the address of lines_, so the capture must stay where it is until the destructor
// withdraws it.
LogCapture::LogCapture() { LogRecordings::Get().Start(&lines_); }

LogCapture::~LogCapture() { LogRecordings::Get().Stop(&lines_); }

std::vector<LogLine> LogCapture::Lines() const { return LogRecordings::Get().Read(lines_); }

int LogCapture::Count(std::string_view text) const {
  const std::vector<LogLine> lines = Lines();
  // Counts lines, so a line that contains the text twice counts once.
  return std::count_if(lines.begin(), lines.end(), [text](const LogLine& line) {
    return line.text.find(text) != std::string::npos;
  });
}

}  // namespace stand_in::control
