// Gives Abseil's raw and internal messages the form of all other log lines.
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "absl/base/internal/raw_logging.h"
#include "absl/log/globals.h"
#include "absl/log/internal/globals.h"
#include "absl/log/internal/log_format.h"
#include "absl/log/log.h"
#include "absl/time/time.h"
#include "base/current_thread_tid.h"
#include "base/stack_trace.h"

namespace {

void LogInternalMessage(absl::LogSeverity severity, const char* file, int line,
                        const std::string& message) {
  LOG(LEVEL(absl::NormalizeLogSeverity(severity))).AtLocation(file, line) << message;
}

bool IsFiltered(absl::LogSeverity severity) {
  if (severity < absl::MinLogLevel()) return true;
  return severity < absl::LogSeverity::kError && severity < absl::StderrThreshold() &&
         absl::log_internal::IsInitialized();
}

// absl::Now takes a lock, which raw logging must not.
absl::Time SignalSafeNow() {
  timespec now;
  return clock_gettime(CLOCK_REALTIME, &now) == 0 ? absl::TimeFromTimespec(now) : absl::UnixEpoch();
}

bool RawLogPrefixHook(absl::LogSeverity severity, const char* file, int line, char** buffer,
                      int* size) {
  if (IsFiltered(severity)) return false;
  std::string_view base_name = file;
  base_name.remove_prefix(base_name.find_last_of("/\\") + 1);
  absl::Span<char> rest(*buffer, *size);
  absl::log_internal::FormatLogPrefix(severity, SignalSafeNow(), CurrentThreadTid(), base_name,
                                      line, absl::log_internal::PrefixFormat::kRaw, rest);
  *buffer = rest.data();
  *size = rest.size();
  return true;
}

void RawLogAbortHook(const char*, int, const char*, const char*, const char*) {
  DumpStackTraceToWriter(1, WriteToStderrPreservingErrno, nullptr);
  absl::log_internal::SetSuppressSigabortTrace(true);
  std::abort();
}

[[gnu::constructor]] void InstallLoggingHooks() {
  absl::raw_log_internal::RegisterInternalLogFunction(LogInternalMessage);
  absl::raw_log_internal::RegisterLogFilterAndPrefixHook(RawLogPrefixHook);
  absl::raw_log_internal::RegisterAbortHook(RawLogAbortHook);
  // Logging is never initialised, so that every line reaches standard error. Without a time zone
  // such lines would carry no date. Loading the zone may itself log a raw line, which the hooks
  // above must already prefix.
  absl::log_internal::SetTimeZone(absl::LocalTimeZone());
}

}  // namespace
