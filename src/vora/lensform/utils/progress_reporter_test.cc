/*
 * Checks the progress tree from outside, through captured trace sections and log lines, the
 * callback's values and the root's timing report. Diagnosed switches tracing and logging on
 * directly, while the test that expects silence relies on the flag's default. Captures are
 * declared before the nodes, so they still record what the nodes' destructors report.
 */
#include "vora/lensform/utils/progress_reporter.h"

#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/trace_capture.h"

namespace lensform {
namespace {

using ::stand_in::control::LogCapture;
using ::stand_in::control::TraceCapture;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

ProgressReporter::Options Diagnosed(std::string name, std::function<void(float)> callback) {
  return {.max_progress = 1.0f,
          .callback = std::move(callback),
          .name = std::move(name),
          .enable_trace = true,
          .enable_logging = true};
}

TEST(ProgressReporterTest, TimesEveryNodeByItsPathAtTheRoot) {
  const TraceCapture trace;
  ProgressReporter root(Diagnosed("R", nullptr));
  root.CreateChild("A")->Finish();
  root.CreateChild("B")->Finish();
  root.Finish();

  EXPECT_THAT(trace.Sections(), ElementsAre("R", "R > A", "R > B"));
  // Depth counts the sections still open on this thread, so 0 means that each begin was met by an
  // end.
  EXPECT_EQ(TraceCapture::Depth(), 0);
  const TimingReport report = root.timing_report();
  std::vector<std::string> keys;
  for (const auto& [key, statistics] : report.statistics()) {
    keys.push_back(key);
    // With a single sample, the minimum, maximum, sum and last value must coincide.
    EXPECT_EQ(statistics.count(), 1);
    EXPECT_GE(statistics.last(), 0);
    EXPECT_EQ(statistics.min(), statistics.last());
    EXPECT_EQ(statistics.max(), statistics.last());
    EXPECT_EQ(statistics.sum(), statistics.last());
    EXPECT_EQ(statistics.samples_size(), 0);
  }
  EXPECT_THAT(keys, UnorderedElementsAre("R/A", "R/B", "R"));
  // R starts before A and finishes after it, so its time covers A's.
  EXPECT_LE(report.statistics().at("R/A").last(), report.statistics().at("R").last());
}

TEST(ProgressReporterTest, WeightedChildrenAddUpAndFinishOnce) {
  const LogCapture log;
  std::vector<float> seen;
  {
    // The callback also runs from the root's destructor, so the vector it fills is declared
    // outside the block.
    ProgressReporter root(Diagnosed("R", [&](float progress) { seen.push_back(progress); }));
    ProgressReporter* first = root.CreateChild("A", 0.5f);
    ProgressReporter* second = root.CreateChild("B", 0.5f);
    first->Finish();
    EXPECT_EQ(seen.back(), 0.5f);
    // A repeated finish reports nothing, which the count of 1 for "R/A/finish" below confirms.
    first->Finish();
    second->Finish();
    EXPECT_EQ(seen.back(), 1.0f);
    // Its weight is 0, so it leaves the progress at 1. The root finishes first, then destroys C,
    // which still reports "R/C/finish" through it.
    root.CreateChild("C");  // Finished by the destructors.
  }
  EXPECT_EQ(log.Count("Overall progress at 0.500 after R/A/finish"), 1);
  EXPECT_EQ(log.Count("Overall progress at 1.000 after R/B/finish"), 1);
  EXPECT_EQ(log.Count("after R/finish"), 1);
  EXPECT_EQ(log.Count("after R/C/finish"), 1);
  EXPECT_EQ(log.Count("R/A TIMES: [Curr: "), 1);
}

// A destroyed child leaves the tree but not the root's report; an unfinished one finishes first.
TEST(ProgressReporterTest, ADestroyedChildLeavesItsTimesBehind) {
  ProgressReporter root(Diagnosed("R", nullptr));
  ProgressReporter* finished = root.CreateChild("A");
  finished->Finish();
  ProgressReporter* running = root.CreateChild("B");
  const ProgressReporter* kept = root.CreateChild("C");
  root.DestroyChild(running);
  root.DestroyChild(finished);
  EXPECT_THAT(root.children(), ElementsAre(kept));
  const TimingReport report = root.timing_report();
  // On the map, count tells whether the key exists, not how many samples it holds.
  EXPECT_EQ(report.statistics().count("R/A"), 1);
  EXPECT_EQ(report.statistics().count("R/B"), 1);
}

TEST(ProgressReporterTest, AHeavyChildIsAllowedButLimited) {
  const LogCapture log;
  ProgressReporter root({.name = "R"});
  root.CreateChild("heavy", 2.0f)->Finish();
  EXPECT_TRUE(log.Contains(
      "Creating child with weight (2.000000) greater than parent's max progress (1.000000)"));
  // Progress() returns the plain weighted sum, 1 * 2; the cut to 1 is made in ReportProgress, for
  // the callback's value.
  EXPECT_EQ(root.Progress(), 2.0f);
}

TEST(ProgressReporterTest, WithoutDiagnosticsNothingShows) {
  const LogCapture log;
  const TraceCapture trace;
  {
    ScopedProgressReporter scoped("S");
    scoped->CreateChild("child")->Finish();
  }
  EXPECT_THAT(log.Lines(), testing::IsEmpty());
  EXPECT_THAT(trace.Sections(), testing::IsEmpty());
}

TEST(ProgressReporterTest, TheGlobalRootIsOneUnnamedNode) {
  std::vector<ProgressReporter*> roots(4);
  std::vector<std::thread> threads;
  threads.reserve(roots.size());
  // Each thread writes its own element and the vector does not grow meanwhile, so the captured
  // references stay valid without a lock.
  for (auto& root : roots) threads.emplace_back([&root] { root = GlobalProgressReporter(); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(roots, testing::Each(GlobalProgressReporter()));
  EXPECT_EQ(GlobalProgressReporter()->name(), "");
}

}  // namespace
}  // namespace lensform
