/*
 * Drives a tree of stages in which events and durations climb to the root while progress is
 * computed downwards. Start and Finish call ReportEvent, which passes the event to the parent
 * first, then lets RecordStep carry a measured time up and ReportProgress feed the callback. Each
 * named level puts its name in front, so the root sees paths such as "R/A/finish". A report can
 * take children_mutex_ of the nodes above, so children are built and destroyed with that lock
 * released.
 */
#include "vora/lensform/utils/progress_reporter.h"

#include <algorithm>
#include <utility>

#include "absl/base/no_destructor.h"
#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/memory/memory.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "vora/base/trace_section.h"

ABSL_FLAG(bool, progress_reporter_diagnostics, false, "Trace, time and log progress nodes");

namespace lensform {
namespace {

constexpr char kStart[] = "start";
constexpr char kFinish[] = "finish";

// A share of 0 to 1 of a node whose progress is `progress` out of `max_progress`.
float Share(float progress, float max_progress) {
  // Avoids a division by zero; a node with a maximum of 0 counts as 0 even when finished.
  if (max_progress == 0) return 0;
  return std::clamp(progress / max_progress, 0.0f, 1.0f);
}

void AddSample(double seconds, bool keep_samples, SummaryStatistics& statistics) {
  if (keep_samples) statistics.add_samples(seconds);
  // The first sample sets both bounds. Compared with an unset minimum of 0, a first time of 0.2 s
  // would leave the minimum at 0.
  if (statistics.has_count() && statistics.count() > 0) {
    statistics.set_min(std::min(statistics.min(), seconds));
    statistics.set_max(std::max(statistics.max(), seconds));
  } else {
    statistics.set_min(seconds);
    statistics.set_max(seconds);
  }
  statistics.set_last(seconds);
  statistics.set_sum(statistics.sum() + seconds);
  statistics.set_count(statistics.count() + 1);
}

}  // namespace

// The flag is read on each call, so a change affects only roots built afterwards; children copy
// their parent's switches.
ProgressReporter::Options ProgressReporter::DefaultOptions(std::string name) {
  const bool diagnostics = absl::GetFlag(FLAGS_progress_reporter_diagnostics);
  return {.max_progress = 1.0f,
          .callback = nullptr,
          .name = std::move(name),
          .enable_trace = diagnostics,
          .enable_logging = diagnostics};
}

ProgressReporter::ProgressReporter(Options options, util::SourceLocation location)
    : max_progress_(options.max_progress),
      callback_(std::move(options.callback)),
      name_(std::move(options.name)),
      enable_trace_(options.enable_trace),
      enable_logging_(options.enable_logging),
      weight_(1.0f),
      parent_(nullptr) {
  Start(location);
}

// A child gets no callback, so progress is delivered by its root alone. It keeps a plain pointer
// to the parent, which must outlive it.
ProgressReporter::ProgressReporter(ProgressReporter* parent, std::string name, float weight,
                                   util::SourceLocation location)
    : max_progress_(1.0f),
      name_(std::move(name)),
      enable_trace_(parent->enable_trace_),
      enable_logging_(parent->enable_logging_),
      weight_(weight),
      parent_(parent) {
  Start(location);
}

ProgressReporter::~ProgressReporter() {
  Finish();
  for (;;) {
    std::unique_ptr<ProgressReporter> newest;
    {
      const absl::MutexLock lock(&children_mutex_);
      if (children_.empty()) break;
      newest = std::move(children_.back());
      children_.pop_back();
    }
  }
}

void ProgressReporter::Start(util::SourceLocation location) {
  if (enable_trace_) {
    vora::BeginTraceSection(name_.c_str());
    pending_time_ = absl::ZeroDuration();
    last_event_time_ = absl::Now();
  }
  last_event_ = kStart;
  finished_ = false;
  ReportEvent(kStart, /*timed=*/false, location);
}

ProgressReporter* ProgressReporter::CreateChild(std::string name, float weight,
                                                util::SourceLocation location) {
  if (weight > max_progress_) {
    LOG(WARNING).AtLocation(location.file, location.line) << absl::StrFormat(
        "Creating child with weight (%f) greater than parent's max progress (%f)", weight,
        max_progress_);
  }
  // The child reports its start before it counts towards this node's progress.
  auto child = absl::WrapUnique(new ProgressReporter(this, std::move(name), weight, location));
  ProgressReporter* const pointer = child.get();
  const absl::MutexLock lock(&children_mutex_);
  children_.push_back(std::move(child));
  return pointer;
}

void ProgressReporter::Finish(util::SourceLocation location) {
  if (finished_) return;
  // Set before the report so that Progress() already counts this node as complete: a child of
  // weight 0.5 adds its 0.5 to the value sent with its own finish.
  finished_ = true;
  ReportEvent(kFinish, /*timed=*/enable_trace_, location);
  if (enable_trace_) vora::EndTraceSection();
}

void ProgressReporter::DestroyChild(ProgressReporter* child) {
  std::unique_ptr<ProgressReporter> owned;
  {
    const absl::MutexLock lock(&children_mutex_);
    const auto found = std::find_if(children_.begin(), children_.end(),
                                    [child](const auto& held) { return held.get() == child; });
    CHECK(found != children_.end()) << "Not a child of \"" << name_ << "\": " << child->name();
    owned = std::move(*found);
    children_.erase(found);
  }
  // Destroyed outside the lock: it reports its finish to this node.
}

std::vector<const ProgressReporter*> ProgressReporter::children() const {
  const absl::ReaderMutexLock lock(&children_mutex_);
  std::vector<const ProgressReporter*> nodes;
  nodes.reserve(children_.size());
  for (const auto& child : children_) nodes.push_back(child.get());
  return nodes;
}

// Adds each child's completed share times its weight, recursively, taking locks from parent to
// child. A finished node returns its maximum whatever state its children are in.
float ProgressReporter::Progress() const {
  if (finished_) return max_progress_;
  float progress = own_progress_;
  const absl::ReaderMutexLock lock(&children_mutex_);
  for (const auto& child : children_) {
    progress += Share(child->Progress(), child->max_progress_) * child->weight_;
  }
  return progress;
}

TimingReport ProgressReporter::timing_report() const {
  const absl::MutexLock lock(&timing_mutex_);
  return timing_report_;
}

// Adds a slash only between two non-empty parts: "R" and "A" give "R/A", while "R" with an empty
// event gives "R".
std::string ProgressReporter::Qualified(const std::string& event) const {
  if (name_.empty()) return event;
  if (event.empty()) return name_;
  return absl::StrCat(name_, "/", event);
}

void ProgressReporter::ReportEvent(const std::string& event, bool timed,
                                   util::SourceLocation location) {
  const std::string qualified = Qualified(event);
  // The parent is told first and untimed, so its own last_event_ and clock stay untouched. Time
  // spent in callbacks above falls into this node's step, since the clock is read afterwards.
  if (parent_ != nullptr) parent_->ReportEvent(qualified, /*timed=*/false, location);
  if (timed) {
    const absl::Time now = absl::Now();
    absl::Duration step = pending_time_;
    if (last_event_time_ != absl::InfinitePast()) step += now - last_event_time_;
    pending_time_ = absl::ZeroDuration();
    last_event_time_ = now;
    // From start straight to finish the step name is empty, so the time is filed under the node's
    // path alone, "R/A" and not "R/A/start->finish".
    const std::string step_name =
        last_event_ == kStart && event == kFinish ? "" : absl::StrCat(last_event_, "->", event);
    last_event_ = event;
    RecordStep(step_name, step, location);
  }
  ReportProgress(qualified, location);
}

void ProgressReporter::RecordStep(const std::string& step, absl::Duration duration,
                                  util::SourceLocation location) {
  const std::string qualified = Qualified(step);
  if (parent_ != nullptr) {
    // Only the root stores times: an empty step of A arrives there as "A" and is filed as "R/A",
    // under the root's mutex and logging switch.
    parent_->RecordStep(qualified, duration, location);
    return;
  }
  const absl::MutexLock lock(&timing_mutex_);
  const bool keep_samples = timing_report_.options().keep_samples();
  SummaryStatistics& statistics = (*timing_report_.mutable_statistics())[qualified];
  AddSample(absl::ToDoubleSeconds(duration), keep_samples, statistics);
  if (enable_logging_) {
    LOG(INFO).AtLocation(location.file, location.line) << absl::StrFormat(
        "%s TIMES: [Curr: %.2f ms, Avg: %.2f ms, Min: %.2f ms, %d calls]", qualified,
        statistics.last() * 1000, statistics.sum() / statistics.count() * 1000,
        statistics.min() * 1000, statistics.count());
  }
}

void ProgressReporter::ReportProgress(const std::string& event, util::SourceLocation location) {
  // Without a callback the tree is not walked and no progress line is logged, even with logging
  // on.
  if (!callback_) return;
  // Share cuts the sum at 1, so a finished child of weight 2 in a root of maximum 1 yields 1. A
  // node with a callback is a root, whose weight_ is 1.
  const float progress = Share(Progress(), max_progress_) * weight_;
  if (enable_logging_) {
    LOG(INFO).AtLocation(location.file, location.line)
        << absl::StrFormat("Overall progress at %.3f after %s", progress, event);
  }
  callback_(progress);
}

ProgressReporter* GlobalProgressReporter() {
  // A local static is initialized once even when several threads arrive together. The diagnostics
  // flag is read at that first call, so later changes do not reach this root.
  static absl::NoDestructor<ProgressReporter> root(ProgressReporter::DefaultOptions(""));
  return root.get();
}

}  // namespace lensform
