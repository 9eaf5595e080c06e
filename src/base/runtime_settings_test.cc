/*
 * Checks how the environment's text becomes a deadlock mode, and that defaults hold and a changed
 * flag reaches its stored copy.
 */
#include "base/runtime_settings.h"

#include "absl/flags/flag.h"
#include "gmock/gmock.h"

namespace {

TEST(RuntimeSettingsTest, DeadlockDetectionDefaultsFromTheEnvironment) {
  const struct {
    const char* text;
    int mode;
  } kCases[] = {{nullptr, 2}, {"1", 1}, {"0", 0}, {"-3", 0}, {"7", 2}, {"seven", 2}, {"", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text == nullptr ? "unset" : c.text);
    // Chains both functions as the flag does, so "7" parses to 7 and only then becomes mode 2.
    EXPECT_EQ(
        base::internal::DeadlockDetectionMode(base::internal::DeadlockDetectionDefault(c.text)),
        c.mode);
  }
}

TEST(RuntimeSettingsTest, KeepTheirDefaults) {
  EXPECT_EQ(absl::GetFlag(FLAGS_cordz_mean_interval), 50000);
  EXPECT_EQ(absl::GetFlag(FLAGS_hashtablez_max_samples), 1048576);
  EXPECT_EQ(base::internal::ArenaMaxBlockSize(), 32768);
  // The new value stays for the rest of the process, so the defaults are checked first.
  absl::SetFlag(&FLAGS_arena_max_block_size, 65536);
  EXPECT_EQ(base::internal::ArenaMaxBlockSize(), 65536);
}

}  // namespace
