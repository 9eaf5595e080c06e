/*
 * Runs one contended mutex hold through the probe library and checks that the wait shows up in the
 * contention table, the attached collection and the trace file.
 */
#include <cstdint>
#include <fstream>
#include <sstream>

#include "gmock/gmock.h"
#include "tests/support/process.h"

extern "C" {
// Returned by value across C linkage, so the fields must match the probe's own definition in order
// and type.
struct ProbeContention {
  uint64_t table_max_cycles;
  uint64_t lock_cycles;
  uint64_t unlock_cycles;
};
ProbeContention probe_contended_hold(int hold_ms, const char* directory);
}

namespace {

using ::testing::ContainsRegex;
using ::testing::Ge;
using ::testing::HasSubstr;

TEST(ProfilingHooksTest, AContendedHoldShowsInTheProfileAndTheTrace) {
  const test::TempDirectory directory;
  const ProbeContention result = probe_contended_hold(100, directory.path().c_str());
  // Ten milliseconds less than the hold, as the waiter may reach the lock a little late.
  constexpr uint64_t kNinetyMilliseconds = 90'000'000;  // Cycles are nanoseconds.
  EXPECT_THAT(result.table_max_cycles, Ge(kNinetyMilliseconds));
  EXPECT_THAT(result.lock_cycles, Ge(kNinetyMilliseconds));
  EXPECT_THAT(result.unlock_cycles, Ge(kNinetyMilliseconds));

  std::ifstream file(directory / "orvane_synch.trace");
  std::stringstream trace;
  trace << file.rdbuf();
  EXPECT_THAT(trace.str(), HasSubstr("--- Memory map: ---"));
  EXPECT_THAT(trace.str(), HasSubstr("--- Trace: ---\nsampling period = 1\n"));
  // The wait must have 90 to 199 as its leading digits and six more after them, so from 90 ms to
  // just under 200 ms in nanoseconds.
  EXPECT_THAT(trace.str(), ContainsRegex("[0-9.]+ slow release  obj 0x[0-9a-f]+ thread [0-9]+ "
                                         "(9[0-9]|1[0-9][0-9])[0-9]{6} [0-9]+ @\t0x"));
}

}  // namespace
