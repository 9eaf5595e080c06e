// A tree of named, weighted stages of a long operation. A node reports the progress of its tree
// to an optional callback, and, when diagnostics are on, opens a trace section for its lifetime,
// times itself and logs. The durations of a tree end up in the root's timing report, by path.
//
// A node is driven (started, reported, finished) by one thread at a time; children may be created
// from several threads. Trace sections nest per thread, so on one thread a child must finish
// before its parent.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/flags/declare.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "util/source_location.h"
#include "vora/lensform/utils/timing_report.pb.h"

// Tracing, timing and logging of every progress node. Off.
ABSL_DECLARE_FLAG(bool, progress_reporter_diagnostics);

namespace lensform {

class ProgressReporter {
 public:
  struct Options {
    float max_progress = 1.0f;                      // The progress at which the node is complete.
    std::function<void(float)> callback = nullptr;  // Receives the overall progress.
    std::string name = "";
    bool enable_trace = false;  // Trace and time the node.
    bool enable_logging = false;
  };

  // A complete node without callback, with the switches set by the diagnostics flag.
  static Options DefaultOptions(std::string name);

  // A root, started at once. Log lines of its events are attributed to `location`.
  explicit ProgressReporter(Options options,
                            util::SourceLocation location = util::SourceLocation::Current());
  // Finishes the node if that has not happened, then destroys its children, newest first.
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Starts a child that this node owns and returns it. The weight is its share of this node's
  // progress.
  ProgressReporter* CreateChild(std::string name, float weight,
                                util::SourceLocation location = util::SourceLocation::Current());
  ProgressReporter* CreateChild(std::string name,
                                util::SourceLocation location = util::SourceLocation::Current()) {
    return CreateChild(std::move(name), 0.0f, location);
  }

  // Finishes the node; later calls do nothing.
  void Finish(util::SourceLocation location = util::SourceLocation::Current());

  // Destroys one of this node's children, finishing it first if need be, so that a long-lived node
  // does not keep the stages of every operation that it has seen. What the child recorded stays at
  // the root.
  void DestroyChild(ProgressReporter* child);
  // The children, oldest first; valid until they are destroyed.
  std::vector<const ProgressReporter*> children() const;

  // The progress of the tree below, up to max_progress.
  float Progress() const;
  const std::string& name() const { return name_; }
  // What a root has recorded so far; empty in other nodes.
  TimingReport timing_report() const;

 private:
  ProgressReporter(ProgressReporter* parent, std::string name, float weight,
                   util::SourceLocation location);

  void Start(util::SourceLocation location);
  std::string Qualified(const std::string& event) const;
  void ReportEvent(const std::string& event, bool timed, util::SourceLocation location);
  void RecordStep(const std::string& step, absl::Duration duration, util::SourceLocation location);
  void ReportProgress(const std::string& event, util::SourceLocation location);

  const float max_progress_;
  const std::function<void(float)> callback_;
  const std::string name_;
  const bool enable_trace_;
  const bool enable_logging_;
  const float own_progress_ = 0.0f;
  bool finished_ = false;
  const float weight_;
  ProgressReporter* const parent_;
  std::string last_event_;
  absl::Time last_event_time_ = absl::InfinitePast();
  absl::Duration pending_time_;

  mutable absl::Mutex timing_mutex_;
  TimingReport timing_report_ ABSL_GUARDED_BY(timing_mutex_);
  mutable absl::Mutex children_mutex_;
  std::vector<std::unique_ptr<ProgressReporter>> children_ ABSL_GUARDED_BY(children_mutex_);
};

// The process-wide root, with an empty name, under which the engine hangs its stages. Never
// destroyed; safe to call from any thread.
ProgressReporter* GlobalProgressReporter();

// A root for the length of a scope, finished when the scope ends.
class ScopedProgressReporter {
 public:
  explicit ScopedProgressReporter(std::string name,
                                  util::SourceLocation location = util::SourceLocation::Current())
      : reporter_(ProgressReporter::DefaultOptions(std::move(name)), location) {}
  ~ScopedProgressReporter() { reporter_.Finish(); }
  ScopedProgressReporter(const ScopedProgressReporter&) = delete;
  ScopedProgressReporter& operator=(const ScopedProgressReporter&) = delete;

  ProgressReporter* get() { return &reporter_; }
  ProgressReporter* operator->() { return &reporter_; }

 private:
  ProgressReporter reporter_;
};

}  // namespace lensform
