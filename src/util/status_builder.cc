/*
 * Collects changes to a failure on its way up and, when the builder is converted, turns them into
 * a status and perhaps a log line. The setters go through Change, which skips an OK builder
 * because it has no Rep. Conversion joins the streamed text to the message, decides whether to
 * log, frees the Rep and finally adds the location. Rate limits live in process-wide maps keyed by
 * location, so successive builders at one place share them.
 */
#include "util/status_builder.h"

#include "absl/base/no_destructor.h"
#include "absl/container/flat_hash_map.h"
#include "absl/log/internal/vlog_config.h"
#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "base/stack_trace.h"
#include "util/error_space_status.h"
#include "util/status.h"

namespace util {
namespace {

// Runs `update` on the `State` that is kept for `site`, under the lock of that kind of state.
template <typename State, typename Update>
bool UpdateSite(SourceLocation site, Update update) {
  // Each instantiation of the template has its own mutex and map, so counts, times and verbosity
  // sites neither mix nor wait for one another.
  ABSL_CONST_INIT static absl::Mutex mutex(absl::kConstInit);
  static absl::NoDestructor<absl::flat_hash_map<std::pair<const void*, int>, State>> states;
  const absl::MutexLock lock(&mutex);
  // A site seen for the first time gets a value-initialised state: a count of 0, the Unix epoch or
  // a null pointer. The key compares the file's address, not its text.
  return update((*states)[{site.file, site.line}]);
}

bool IsNthOccurrence(SourceLocation site, uint32_t n) {
  return UpdateSite<uint32_t>(site, [n](uint32_t& count) {
    const uint32_t earlier = count++;
    // With n = 3 the first, fourth and seventh failures pass, `earlier` being 0, 3 and 6. Zero is
    // handled apart because the remainder would divide by it.
    return n == 0 ? earlier == 0 : earlier % n == 0;
  });
}

bool IsFirstInPeriod(SourceLocation site, absl::Duration period) {
  return UpdateSite<absl::Time>(site, [period, now = absl::Now()](absl::Time& earliest) {
    // Only a failure that passes moves `earliest`, so a steady stream still logs once per period
    // instead of being silenced for good.
    if (now < earliest) return false;
    earliest = now + period;
    return true;
  });
}

bool IsVerbose(const char* file, int level) {
  using absl::log_internal::VLogSite;
  return UpdateSite<VLogSite*>({file, 0}, [file, level](VLogSite*& site) {
    if (site == nullptr) site = new VLogSite(file);  // Abseil keeps it listed for good.
    return site->IsEnabled(level);
  });
}

}  // namespace

StatusBuilder::Rep::Rep(absl::Status failure) : status(std::move(failure)) {}

StatusBuilder::Rep::~Rep() = default;

StatusBuilder&& StatusBuilder::Log(absl::LogSeverity severity) {
  return Change([&](Rep& rep) {
    rep.logging_mode = LoggingMode::kAlways;
    rep.severity = severity;
  });
}

StatusBuilder&& StatusBuilder::VLog(int level) {
  // Log has to come first, since it sets the mode to kAlways, which is then replaced. LogEveryN
  // and LogEvery work the same way.
  return Log(absl::LogSeverity::kInfo).Change([&](Rep& rep) {
    rep.logging_mode = LoggingMode::kVerbose;
    rep.verbose_level = level;
  });
}

StatusBuilder&& StatusBuilder::LogEveryN(absl::LogSeverity severity, uint32_t n) {
  return Log(severity).Change([&](Rep& rep) {
    rep.logging_mode = LoggingMode::kEveryN;
    rep.every_n = n;
  });
}

StatusBuilder&& StatusBuilder::LogEvery(absl::LogSeverity severity, absl::Duration period) {
  return Log(severity).Change([&](Rep& rep) {
    rep.logging_mode = LoggingMode::kEveryPeriod;
    rep.period = period;
  });
}

StatusBuilder&& StatusBuilder::EmitStackTrace() {
  return Change([](Rep& rep) {
    // Keeps a mode chosen earlier. A later Log or VLog changes the mode but not the stack flag, so
    // the calls can come in either order.
    if (rep.logging_mode == LoggingMode::kOff) rep.logging_mode = LoggingMode::kAlways;
    rep.log_stack_trace = true;
  });
}

StatusBuilder&& StatusBuilder::AlsoOutputToSink(absl::LogSink* sink) {
  return Change([&](Rep& rep) {
    rep.sink = sink;
    rep.sink_also = true;
  });
}

StatusBuilder&& StatusBuilder::OnlyOutputToSink(absl::LogSink* sink) {
  return AlsoOutputToSink(sink).Change([](Rep& rep) { rep.sink_also = false; });
}

StatusBuilder&& StatusBuilder::SetAppend() {
  return Change([](Rep& rep) { rep.join_style = JoinStyle::kAppend; });
}

StatusBuilder&& StatusBuilder::SetPrepend() {
  return Change([](Rep& rep) { rep.join_style = JoinStyle::kPrepend; });
}

absl::Status StatusBuilder::CreateStatusAndConditionallyLog() {
  absl::Status status = JoinMessageToStatus();
  // Logs before this location joins the trace; the log line carries it as its own file and line.
  ConditionallyLog(status);
  // ok() tests this pointer, so the builder now counts as OK and a second conversion neither logs
  // nor fails.
  rep_.reset();
  return AddSourceLocation(std::move(status), location_);
}

absl::Status StatusBuilder::JoinMessageToStatus() const {
  const absl::Status& status = rep_->status;
  const absl::string_view message = status.message();
  const absl::string_view extra = rep_->extra_message;
  if (extra.empty()) return status;
  if (rep_->join_style == JoinStyle::kPrepend) {
    return WithMessage(status, absl::StrCat(extra, message));
  }
  // Message "a" and text "b" give "a; b" by default, "ab" with SetAppend and "ba" with SetPrepend.
  // An empty message gets no separator.
  const bool separate = rep_->join_style == JoinStyle::kAnnotate && !message.empty();
  return WithMessage(status, absl::StrCat(message, separate ? "; " : "", extra));
}

// Although const, this advances the site's count or time in the two rate-limited modes, so it must
// be called just once for each conversion.
bool StatusBuilder::ShouldLog() const {
  switch (rep_->logging_mode) {
    case LoggingMode::kOff:
      break;
    case LoggingMode::kAlways:
      return true;
    case LoggingMode::kVerbose:
      return IsVerbose(location_.file, rep_->verbose_level);
    case LoggingMode::kEveryN:
      return IsNthOccurrence(location_, rep_->every_n);
    case LoggingMode::kEveryPeriod:
      return IsFirstInPeriod(location_, rep_->period);
  }
  return false;
}

void StatusBuilder::ConditionallyLog(const absl::Status& status) const {
  if (!ShouldLog()) return;
  // The entry is sent when `line` is destroyed at the end of the function, so the status and the
  // stack below land in one entry.
  absl::log_internal::LogMessage line(location_.file, location_.line,
                                      absl::NormalizeLogSeverity(rep_->severity));
  if (rep_->logging_mode == LoggingMode::kVerbose) line.WithVerbosity(rep_->verbose_level);
  if (rep_->sink != nullptr) {
    rep_->sink_also ? line.ToSinkAlso(rep_->sink) : line.ToSinkOnly(rep_->sink);
  }
  line << StatusToString(status);
  if (rep_->log_stack_trace) {
    std::string stack;
    CurrentStackTraceString(&stack);
    line << "\n" << stack;
  }
}

}  // namespace util
