#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "absl/base/log_severity.h"
#include "absl/log/log_sink.h"
#include "absl/status/status.h"
#include "absl/time/time.h"
#include "util/ostringstream.h"
#include "util/source_location.h"

namespace util {

// Hands a status one level up: adds its own location to the trace and, on request, text to the
// message and a line to the log. For OK it does nothing and allocates nothing.
//
//   return util::StatusBuilder(std::move(status)).LogError() << "while opening " << path;
//
// Most code reaches it through status_macros.h.
class [[nodiscard]] StatusBuilder {
 public:
  // Takes a failure over; an OK status, even one passed with std::move, is left untouched.
  explicit StatusBuilder(absl::Status&& status, SourceLocation location = SourceLocation::Current())
      : location_(location), rep_(status.ok() ? nullptr : new Rep(std::move(status))) {}
  explicit StatusBuilder(const absl::Status& status,
                         SourceLocation location = SourceLocation::Current())
      : location_(location), rep_(status.ok() ? nullptr : new Rep(status)) {}

  bool ok() const { return rep_ == nullptr; }

  // When to log. A "site" is the builder's location.
  StatusBuilder&& Log(absl::LogSeverity severity);
  StatusBuilder&& LogError() { return Log(absl::LogSeverity::kError); }
  StatusBuilder&& VLog(int level);
  // The first failure at the site and every `n`-th after it; only the first if `n` is 0.
  StatusBuilder&& LogEveryN(absl::LogSeverity severity, uint32_t n);
  // At most once in `period` at the site.
  StatusBuilder&& LogEvery(absl::LogSeverity severity, absl::Duration period);

  // Adds the stack to the log line, which is logged at INFO unless something else was asked for.
  StatusBuilder&& EmitStackTrace();
  StatusBuilder&& AlsoOutputToSink(absl::LogSink* sink);
  StatusBuilder&& OnlyOutputToSink(absl::LogSink* sink);

  // Streamed text follows the message after "; ", unless it is to be joined to it directly.
  StatusBuilder&& SetAppend();
  StatusBuilder&& SetPrepend();
  template <typename T>
  StatusBuilder&& operator<<(const T& value) {
    return Change([&value](Rep& rep) { rep.stream << value; });
  }

  // Leaves the builder OK.
  operator absl::Status() && { return ok() ? absl::OkStatus() : CreateStatusAndConditionallyLog(); }

 private:
  enum class LoggingMode { kOff, kAlways, kVerbose, kEveryN, kEveryPeriod };
  enum class JoinStyle { kAnnotate, kAppend, kPrepend };

  struct Rep {
    explicit Rep(absl::Status failure);
    ~Rep();

    absl::Status status;
    LoggingMode logging_mode = LoggingMode::kOff;
    absl::LogSeverity severity = absl::LogSeverity::kInfo;
    int verbose_level = 0;
    uint32_t every_n = 0;
    absl::Duration period;
    std::string extra_message;
    strings::OStringStream stream{&extra_message};
    bool log_stack_trace = false;
    JoinStyle join_style = JoinStyle::kAnnotate;
    absl::LogSink* sink = nullptr;
    bool sink_also = true;
  };

  template <typename Function>
  StatusBuilder&& Change(Function change) {
    if (!ok()) change(*rep_);
    return std::move(*this);
  }

  absl::Status CreateStatusAndConditionallyLog();
  absl::Status JoinMessageToStatus() const;
  bool ShouldLog() const;
  void ConditionallyLog(const absl::Status& status) const;

  SourceLocation location_;
  std::unique_ptr<Rep> rep_;
};

}  // namespace util
