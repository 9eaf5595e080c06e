/*
 * Checks sampling, the contention profile, the recorder lists and the trace writer through the
 * unit's internal entry points. The sampling and histogram tests call functions that keep no state
 * of their own. The others change tables, lists, flags or the trace switch, which last as long as
 * the process, so each runs its body in a fresh one. They feed in samples with made-up waits, then
 * read back a copy of the table, a detached collection or the trace file.
 */
#include "base/synchronization_profiling.h"

#include <fstream>
#include <sstream>

#include "absl/flags/flag.h"
#include "base/testing/fresh_process.h"
#include "gmock/gmock.h"
#include "tests/support/process.h"

namespace {

using base::internal::Sample;

TEST(SamplingTest, FollowsTheGenerator) {
  std::atomic<uint32_t> generator{1};
  EXPECT_FALSE(Sample(&generator, 100));  // 1 is not a multiple of 100.
  EXPECT_EQ(generator.load(), 2u);
  EXPECT_FALSE(Sample(&generator, 0));
  EXPECT_EQ(generator.load(), 2u);  // Period 0 does not advance it.
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(Sample(&generator, 1));
  // Doubling 0x80000000 in 32 bits would give 0, which doubles to itself; the step must give
  // 0x400007 instead.
  generator = 0x80000000u;
  Sample(&generator, 1);
  EXPECT_EQ(generator.load(), 0x400007u);
}

TEST(HistogramTest, BucketsAreDecades) {
  // Upper bounds are inclusive: 1'000'000 stays in bucket 0 and one cycle more falls in bucket 1.
  // Bounds grow tenfold, so 100'000'000 still belongs to bucket 2, and waits above 10'000'000'000
  // share bucket 5.
  const struct {
    int64_t cycles;
    int bucket;
  } kCases[] = {{0, 0},           {1'000'000, 0},      {1'000'001, 1}, {100'000'000, 2},
                {999'999'999, 3}, {10'000'000'001, 5}, {INT64_MAX, 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cycles);
    EXPECT_EQ(base::internal::HistogramBucket(c.cycles), c.bucket);
  }
}

TEST(ContentionTableTest, CountsNegativeWaitsApart) {
  test::InFreshProcess([&] {
    // A wait of -5 only raises negative_waits. It makes no site and stays out of the total, which
    // is why the sum below is 14 and not 9.
    base::internal::RecordContention(-5);
    const base::ContentionProfile profile = base::internal::ContentionTable();
    EXPECT_EQ(profile.negative_waits, 1u);
    EXPECT_TRUE(profile.sites.empty());
    base::internal::RecordContention(7);
    base::internal::RecordContention(7);  // The same stack: one site.
    const base::ContentionProfile later = base::internal::ContentionTable();
    EXPECT_EQ(later.total_cycles, 14u);
  });
}

TEST(ContentionTableTest, SitesWithoutCensusLandInTheFirstHalf) {
  test::InFreshProcess([&] {
    // One call in a loop gives all three samples the same return address and so one stack; the
    // volatile counter keeps the compiler from unrolling it into three calls. The thread has no
    // census, so half 0 gets them.
    for (volatile int i = 0; i < 3; i = i + 1) base::internal::RecordContention(10);
    const base::ContentionProfile profile = base::internal::ContentionTable();
    ASSERT_EQ(profile.sites.size(), 1u);
    EXPECT_EQ(profile.sites[0].count[0], 3u);
    EXPECT_EQ(profile.sites[0].count[1], 0u);
    EXPECT_EQ(profile.sites[0].cycles[0], 30u);
  });
}

// Distinct call stacks, one for each `path`: each two bits pick one of four functions at one
// level, and six levels fit in the frames that a sample keeps.
ABSL_ATTRIBUTE_NOINLINE void RecordAlongPath(uint32_t path, int levels, int64_t cycles);
// The call below returns into Step<kStep>, and that return address is what tells the stacks of
// different picks apart.
template <int kStep>
ABSL_ATTRIBUTE_NOINLINE void Step(uint32_t path, int levels, int64_t cycles) {
  RecordAlongPath(path >> 2, levels - 1, cycles);
  asm volatile("");  // Keeps the call from becoming a jump.
}
// Picks by the low two bits, which Step then shifts out. Path 6, binary 0110, goes through
// Step<2>, then Step<1>, then Step<0> four times. Six levels tell 4^6 = 4096 paths apart and add
// two frames each, one here and one in Step.
void RecordAlongPath(uint32_t path, int levels, int64_t cycles) {
  constexpr void (*kSteps[])(uint32_t, int, int64_t) = {Step<0>, Step<1>, Step<2>, Step<3>};
  if (levels == 0) {
    base::internal::RecordContention(cycles);
  } else {
    kSteps[path & 3](path, levels, cycles);
  }
  asm volatile("");
}

TEST(ContentionTableTest, EvictionKeepsEveryCycleAndCount) {
  test::InFreshProcess([&] {
    constexpr int kStacks = 2048;  // Twice what the table holds.
    uint64_t cycles = 0;
    for (int path = 0; path < kStacks; ++path) {
      RecordAlongPath(path, 6, path + 1);
      cycles += path + 1;
    }
    const base::ContentionProfile profile = base::internal::ContentionTable();
    // At most 1024 sites fit, so at least 1024 of the 2048 stacks must have been evicted. Their
    // cycles still count in total_cycles.
    EXPECT_LE(profile.sites.size(), 128u * 8);
    EXPECT_GT(profile.sites.size(), 512u);
    EXPECT_GT(profile.evicted_count[0], 0u);
    uint64_t kept_cycles = 0;
    uint64_t kept_count = 0;
    for (const base::ContentionSite& site : profile.sites) {
      kept_cycles += site.cycles[0];
      kept_count += site.count[0];
    }
    EXPECT_EQ(profile.total_cycles, cycles);
    EXPECT_EQ(kept_cycles + profile.evicted_cycles[0], cycles);
    EXPECT_EQ(kept_count + profile.evicted_count[0], uint64_t{kStacks});
  });
}

TEST(RecorderTest, EachListHoldsTwo) {
  test::InFreshProcess([&] {
    // The unit's own are there from load, one in each list.
    const auto recorder = [](const void*, int32_t, int64_t) {};
    EXPECT_TRUE(base::internal::AddMutexLockProfilingHook(recorder));
    EXPECT_FALSE(base::internal::AddMutexLockProfilingHook(recorder));
    EXPECT_TRUE(base::internal::AddMutexUnlockProfilingHook(recorder));
    EXPECT_FALSE(base::internal::AddMutexUnlockProfilingHook(recorder));
  });
}

TEST(RecorderTest, RecordsIntoAttachedCollectionsByHistogramBucket) {
  test::InFreshProcess([&] {
    // Static storage keeps hundreds of kilobytes of tables off the stack and starts them zeroed,
    // as AttachProfileCollection requires.
    static base::ProfileCollection collection{};
    base::RecordMutexLockProfileData(nullptr, 1, 5);  // Nothing attached: ignored.
    ASSERT_TRUE(base::internal::AttachProfileCollection(&collection));
    base::RecordMutexLockProfileData(nullptr, 1, 2'000'000);
    base::RecordMutexUnlockProfileData(nullptr, 1, 3);
    base::internal::DetachProfileCollection(&collection);
    uint64_t lock_bucket_1 = 0;
    uint64_t lock_total = 0;
    uint64_t unlock_total = 0;
    // Sums over all rows, as the test does not know where an entry lands. 2'000'000 is above the
    // first bound and goes to bucket 1; had the early 5 been kept, the lock total would be
    // 2'000'005.
    for (int row = 0; row < 128; ++row) {
      for (const base::ProfileEntry& entry : collection.lock.rows[row]) {
        lock_bucket_1 += entry.halves[0].bucket_count[1];
        lock_total += entry.halves[0].total_cycles;
      }
      for (const base::ProfileEntry& entry : collection.unlock.rows[row]) {
        unlock_total += entry.halves[0].total_cycles;
      }
    }
    EXPECT_EQ(lock_bucket_1, 1u);
    EXPECT_EQ(lock_total, 2'000'000u);
    EXPECT_EQ(unlock_total, 3u);
  });
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

int WriteFromDepth(int depth) {
  if (depth > 0) return WriteFromDepth(depth - 1) + 1;
  base::internal::TraceSynchEvent("probe", nullptr, 12);
  return 0;
}

TEST(TraceTest, WritesAtMostFortyFrames) {
  test::InFreshProcess([&] {
    const test::TempDirectory directory;
    absl::SetFlag(&FLAGS_log_directories, std::vector<std::string>{directory.path()});
    // Both this limit and the 60 nested calls exceed the cap of 40, so the cap decides. Each frame
    // brings one tab.
    absl::SetFlag(&FLAGS_synch_trace_stack_depth, 100);
    EXPECT_GT(WriteFromDepth(60), 0);
    const std::string trace = ReadFile(directory / "orvane_synch.trace");
    const std::string line = trace.substr(trace.find(" probe  obj "));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 40);
  });
}

TEST(TraceTest, WithoutLogDirectoriesNothingIsWritten) {
  test::InFreshProcess([&] {
    absl::SetFlag(&FLAGS_synch_trace_enabled, true);
    base::internal::TraceSynchEvent("probe", nullptr, 1);
    // Having no directory does not count as a failed file, so the switch stays on.
    EXPECT_TRUE(base::internal::TraceEnabled());
  });
}

TEST(TraceTest, AnEmptyFileNameSwitchesTracingOff) {
  test::InFreshProcess([&] {
    const test::TempDirectory directory;
    absl::SetFlag(&FLAGS_log_directories, std::vector<std::string>{directory.path()});
    absl::SetFlag(&FLAGS_synch_trace_enabled, true);
    absl::SetFlag(&FLAGS_synch_trace_file, "");
    base::internal::TraceSynchEvent("probe", nullptr, 1);
    EXPECT_FALSE(base::internal::TraceEnabled());
  });
}

TEST(TraceTest, AFileThatCannotOpenSwitchesTracingOff) {
  test::InFreshProcess([&] {
    absl::SetFlag(&FLAGS_log_directories, std::vector<std::string>{"/nonexistent/dir"});
    absl::SetFlag(&FLAGS_synch_trace_enabled, true);
    testing::internal::CaptureStderr();
    base::internal::TraceSynchEvent("probe", nullptr, 1);
    // The missing directory gives errno 2, ENOENT. Reading the captured text also ends the
    // capture, so later failure messages reach the real standard error, which InFreshProcess
    // relies on.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::HasSubstr("synchronization: failed to open trace file "
                                   "/nonexistent/dir/orvane_synch.trace, errno 2\n"));
    EXPECT_FALSE(base::internal::TraceEnabled());
  });
}

TEST(TraceTest, RepeatedStacksGetShortLines) {
  test::InFreshProcess([&] {
    const test::TempDirectory directory;
    absl::SetFlag(&FLAGS_log_directories, std::vector<std::string>{directory.path()});
    absl::SetFlag(&FLAGS_synch_trace_abbreviate_repeats, true);
    // Both events come from the same call, so the second stack repeats the first and its line ends
    // in @ instead of frames.
    for (int i = 0; i < 2; ++i) base::internal::TraceSynchEvent("probe", nullptr, 5);
    const std::string trace = ReadFile(directory / "orvane_synch.trace");
    EXPECT_THAT(trace, testing::ContainsRegex(" probe  obj [^\n]*\n *[0-9.]+ 5 [0-9]+ @\n$"));
  });
}

}  // namespace
