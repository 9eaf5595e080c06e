// For tests: the log lines written while an object of this class lives.
#pragma once

#include <string>
#include <vector>

#include "absl/base/log_severity.h"
#include "absl/log/log_entry.h"
#include "absl/log/log_sink.h"
#include "absl/log/log_sink_registry.h"
#include "absl/synchronization/mutex.h"

namespace file::testing {

class LogCapture : public absl::LogSink {
 public:
  LogCapture() { absl::AddLogSink(this); }
  ~LogCapture() override { absl::RemoveLogSink(this); }

  void Send(const absl::LogEntry& entry) override {
    absl::MutexLock lock(&mutex_);
    lines_.push_back({entry.log_severity(), std::string(entry.text_message())});
  }

  // The messages of `severity`, in order.
  std::vector<std::string> Messages(absl::LogSeverity severity) const {
    absl::MutexLock lock(&mutex_);
    std::vector<std::string> messages;
    for (const Line& line : lines_) {
      if (line.severity == severity) messages.push_back(line.text);
    }
    return messages;
  }

 private:
  struct Line {
    absl::LogSeverity severity;
    std::string text;
  };
  mutable absl::Mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace file::testing
