#include <dlfcn.h>

#include <cstdlib>

#include "gmock/gmock.h"
#include "tests/support/process.h"

namespace {

// Loading registers the start-up initialisers; none may run, and no thread may start.
TEST(LibraryLoadTest, LoadingRunsNoInitializerAndStartsNoThread) {
  const int threads = test::ThreadCount();
  testing::internal::CaptureStderr();
  void* library = dlopen("libvora_saliency.so", RTLD_NOW | RTLD_LOCAL);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(test::ThreadCount(), threads);
  EXPECT_THAT(printed, testing::Not(testing::HasSubstr("GetImageInfo not implemented.")));
  EXPECT_THAT(printed, testing::Not(testing::HasSubstr("Check failed")));
}

// Without the system's zone data, loading falls back to the carried zone, and says so in a line
// that carries the usual prefix: severity, date, thread and source.
TEST(LibraryLoadTest, TheZoneFallbackLineIsPrefixed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // A fresh process, which loads the library.
  EXPECT_EXIT(
      {
        bool loaded;
        {
          const test::TempDirectory empty;
          setenv("TZ", "America/Los_Angeles", 1);
          setenv("TZDIR", empty.path().c_str(), 1);
          loaded = dlopen("libvora_saliency.so", RTLD_NOW | RTLD_LOCAL) != nullptr;
        }
        std::exit(loaded ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "W[0-9]{4} [0-9:.]+ +[0-9]+ zone_info_source\\.cc:[0-9]+\\] RAW: Falling back to critical "
      "America/Los_Angeles zoneinfo data");
}

}  // namespace
