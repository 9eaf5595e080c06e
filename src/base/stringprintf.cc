/*
 * Formats into a stack buffer first and takes a second, heap-backed pass only when the text is too
 * long. StringPrintf and StringAppendF both go through StringAppendV.
 */
#include "base/stringprintf.h"

#include <cstdio>

namespace {

ABSL_PRINTF_ATTRIBUTE(3, 0)
int FormatCopy(char* buffer, size_t size, const char* format, va_list arguments) {
  // vsnprintf uses up its argument list, so each pass needs a fresh copy.
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(buffer, size, format, copy);
  va_end(copy);
  return length;
}

}  // namespace

void StringAppendV(std::string* out, const char* format, va_list arguments) {
  char buffer[1024];
  const int length = FormatCopy(buffer, sizeof(buffer), format, arguments);
  if (length < 0) return;
  // The length excludes the terminator: 1023 characters fit the buffer, 1024 do not.
  if (length < int{sizeof(buffer)}) {
    out->append(buffer, length);
    return;
  }
  // Not into `out` itself: an argument may point into it, and growing it would move that.
  std::string text(length, '\0');
  // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero.
  const int written = FormatCopy(text.data(), text.size() + 1, format, arguments);
  // Appends what the second pass wrote, and nothing if it failed or grew.
  if (written >= 0 && written <= length) out->append(text, 0, written);
}

std::string StringPrintf(const char* format, ...) {
  std::string text;
  va_list arguments;
  va_start(arguments, format);
  StringAppendV(&text, format, arguments);
  va_end(arguments);
  return text;
}

void StringAppendF(std::string* out, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  StringAppendV(out, format, arguments);
  va_end(arguments);
}
