/*
 * Builds end markers in a stack buffer and sends each to the kernel in one write. The text starts
 * with the kind and process id, then takes as much of the name as fits, and travels by length. The
 * descriptor is the only shared state, opened by the first marker written.
 */
#include "vora/base/trace_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "absl/log/log.h"

namespace vora {
namespace {

// Where the name of an asynchronous marker must end, to leave room for the cookie.
constexpr size_t kAsyncNameLimit = 1009;

// The static's initialiser runs once even when threads race, so a failure is logged once and the
// -1 is kept with no retry.
int TraceMarkerDescriptor() {
  static const int descriptor = [] {
    for (const char* path :
         {"/sys/kernel/debug/tracing/trace_marker", "/sys/kernel/tracing/trace_marker"}) {
      const int opened = open(path, O_WRONLY | O_CLOEXEC);
      if (opened >= 0) return opened;
    }
    LOG(ERROR) << "Failed to open trace fd!";
    return -1;
  }();
  return descriptor;
}

// Appends as much of `text` as fits before `limit`; returns the new length.
size_t Append(char* buffer, size_t length, size_t limit, absl::string_view text) {
  // Comparing first keeps the unsigned subtraction from wrapping when the limit is already
  // reached.
  const size_t count = std::min(text.size(), limit > length ? limit - length : 0);
  std::memcpy(buffer + length, text.data(), count);
  return length + count;
}

size_t AppendPrefix(char kind, char (&buffer)[kTraceMarkerSize]) {
  const int length = std::snprintf(buffer, kTraceMarkerSize, "%c|%d|", kind, getpid());
  return static_cast<size_t>(length);
}

}  // namespace

void WriteTraceMarker(const char* begin, const char* end) {
  const int descriptor = TraceMarkerDescriptor();
  if (descriptor > 0) {
    [[maybe_unused]] const ssize_t written = write(descriptor, begin, end - begin);
  }
}

// A long name fills the buffer to its last byte with no terminating null, so callers must go by
// the returned length.
size_t FormatTraceEnd(absl::string_view name, char (&buffer)[kTraceMarkerSize]) {
  return Append(buffer, AppendPrefix('E', buffer), kTraceMarkerSize, name);
}

size_t FormatTraceAsyncEnd(absl::string_view name, int32_t cookie,
                           char (&buffer)[kTraceMarkerSize]) {
  size_t length = Append(buffer, AppendPrefix('F', buffer), kAsyncNameLimit, name);
  // The 15 bytes left after the name hold the longest suffix, "|-2147483648" with 12 characters,
  // and the null that snprintf adds.
  length += std::snprintf(buffer + length, kTraceMarkerSize - length, "|%d", cookie);
  return length;
}

void TraceEnd(absl::string_view name) {
  char buffer[kTraceMarkerSize];
  const size_t length = FormatTraceEnd(name, buffer);
  WriteTraceMarker(buffer, buffer + length);
}

void TraceAsyncEnd(absl::string_view name, int32_t cookie) {
  char buffer[kTraceMarkerSize];
  const size_t length = FormatTraceAsyncEnd(name, cookie, buffer);
  WriteTraceMarker(buffer, buffer + length);
}

}  // namespace vora
