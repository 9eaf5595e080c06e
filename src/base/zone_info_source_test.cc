#include "base/zone_info_source.h"

#include <cstdlib>
#include <ctime>

#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "tests/support/process.h"

namespace {

using ::testing::HasSubstr;

TEST(MemZoneInfoSourceTest, ReadsAndSkipsNoFurtherThanItsEnd) {
  const char data[] = "abcdef";
  base::MemZoneInfoSource source(data, 6);
  char buffer[8] = {};
  EXPECT_EQ(source.Read(buffer, 2), 2u);
  EXPECT_EQ(source.Skip(1), 0);
  EXPECT_EQ(source.Read(buffer, 8), 3u);
  EXPECT_STREQ(buffer, "def");
  EXPECT_EQ(source.Read(buffer, 8), 0u);
  EXPECT_EQ(source.Skip(100), 0);
  EXPECT_EQ(source.Version(), "");
}

TEST(ZoneInfoSourceTest, UnknownIsGmt) {
  absl::TimeZone zone;
  ASSERT_TRUE(absl::LoadTimeZone("Etc/Unknown", &zone));
  EXPECT_EQ(zone.At(absl::UnixEpoch()).offset, 0);
}

// Without the system's data, only the zone that the library carries loads.
TEST(ZoneInfoSourceTest, FallsBackToTheCarriedZoneOnly) {
  const test::TempDirectory empty;
  setenv("TZDIR", empty.path().c_str(), 1);
  absl::TimeZone zone;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(absl::LoadTimeZone("crit:America/Los_Angeles", &zone));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Falling back to critical America/Los_Angeles zoneinfo data"));
  EXPECT_FALSE(absl::LoadTimeZone("crit:Europe/Paris", &zone));
  EXPECT_FALSE(absl::LoadTimeZone("Europe/Paris", &zone));
  unsetenv("TZDIR");
}

TEST(ZoneInfoSourceTest, TheCarriedZoneAgreesWithTheCLibrary) {
  // Under its plain name, as the fallback test loads it under the other: zones load once each.
  const test::TempDirectory empty;
  setenv("TZDIR", empty.path().c_str(), 1);
  absl::TimeZone carried;
  ASSERT_TRUE(absl::LoadTimeZone("America/Los_Angeles", &carried));
  unsetenv("TZDIR");
  setenv("TZ", "America/Los_Angeles", 1);
  tzset();
  int transitions = 0;
  long previous_offset = 0;
  // Every hour from 1990 to 2040, which crosses each daylight-saving change.
  for (int64_t t = 631152000; t < 2208988800; t += 3600) {
    const time_t seconds = t;
    tm local;
    ASSERT_NE(localtime_r(&seconds, &local), nullptr);
    const absl::TimeZone::CivilInfo info = carried.At(absl::FromUnixSeconds(t));
    ASSERT_EQ(info.offset, local.tm_gmtoff) << t;
    ASSERT_EQ(info.is_dst, local.tm_isdst > 0) << t;
    if (local.tm_gmtoff != previous_offset) ++transitions;
    previous_offset = local.tm_gmtoff;
  }
  EXPECT_GT(transitions, 90);  // Two a year, and the first sample.
}

}  // namespace
