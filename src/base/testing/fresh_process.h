// Runs a test's body where the process-wide state is as loading left it: start-up not yet run,
// settings at their defaults, tables empty, values read once per process not yet read. Such a test
// passes run alone, whole or shuffled.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"

namespace test {

namespace fresh_process_internal {

// Only what the new process writes to its standard error reaches the calling test.
inline void PrintFailures() {
  const testing::TestResult& result =
      *testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result.total_part_count(); ++i) {
    const testing::TestPartResult& part = result.GetTestPartResult(i);
    if (part.failed()) {
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                   part.line_number(), part.message());
    }
  }
}

}  // namespace fresh_process_internal

// Runs `body` in a new run of this test program that goes straight to the calling test (a new
// program, not a fork of this one). The calling test runs again up to this call in that process,
// so call it first. A failure in the body fails the calling test and is printed.
template <typename Body>
void InFreshProcess(Body body) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        fresh_process_internal::PrintFailures();
        std::exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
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

}  // namespace test
