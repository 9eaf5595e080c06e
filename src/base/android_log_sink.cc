/*
 * Forwards Abseil's log entries to Android's system log. A constructor function registers a single
 * sink when the library is loaded, and Abseil then calls its Send, which picks a priority and
 * writes the text under one tag.
 */
#include <android/log.h>

#include "absl/base/no_destructor.h"
#include "absl/log/log_entry.h"
#include "absl/log/log_sink.h"
#include "absl/log/log_sink_registry.h"

namespace {

constexpr char kTag[] = "native";

int AndroidPriority(const absl::LogEntry& entry) {
  switch (entry.log_severity()) {
    case absl::LogSeverity::kFatal:
      return ANDROID_LOG_FATAL;
    case absl::LogSeverity::kError:
      return ANDROID_LOG_ERROR;
    case absl::LogSeverity::kWarning:
      return ANDROID_LOG_WARN;
    case absl::LogSeverity::kInfo:
      break;
  }
  // VLOG messages also have severity kInfo, so verbosity tells them apart: 1 becomes DEBUG, 2 and
  // above VERBOSE.
  if (entry.verbosity() <= 0) return ANDROID_LOG_INFO;
  return entry.verbosity() == 1 ? ANDROID_LOG_DEBUG : ANDROID_LOG_VERBOSE;
}

class AndroidLogSink final : public absl::LogSink {
 public:
  void Send(const absl::LogEntry& entry) override {
    // A fatal message is sent twice, the second time with its stack trace.
    if (!entry.stacktrace().empty()) return;
    const int priority = AndroidPriority(entry);
    __android_log_write(priority, kTag, entry.text_message_with_prefix_and_newline_c_str());
    if (priority == ANDROID_LOG_FATAL) __android_log_write(priority, kTag, "terminating.\n");
  }
};

[[gnu::constructor]] void InstallAndroidLogSink() {
  // Never destroyed, so messages logged during exit still find it.
  static absl::NoDestructor<AndroidLogSink> sink;
  absl::AddLogSink(sink.get());
}

}  // namespace
