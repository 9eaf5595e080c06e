// For tests of what a process does once: start-up, registration, a log line rate-limited per
// process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gtest/gtest-spi.h"
#include "gtest/gtest.h"

namespace file::testing {

// Runs `body` in a new run of this test program that goes straight to the calling test, so
// that the body sees the process as it is at load, whatever the tests before it did. The calling
// test runs again up to this call in that process, so call it first. A failure in the body fails
// the calling test and is printed with the body's output.
template <typename Body>
void InFreshProcess(Body body) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::testing::TestPartResultArray failures;
        {
          const ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
          body();
        }
        for (int i = 0; i < failures.size(); ++i) {
          const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
          std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "?",
                       failure.line_number(), failure.message());
        }
        std::exit(failures.size() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// EXPECT_DEATH of `statement()` in a fresh process, as InFreshProcess.
template <typename Statement>
void ExpectDeathInFreshProcess(Statement statement, const char* message) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(statement(), message);
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace file::testing
