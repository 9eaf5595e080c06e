// Runs a test's body where the process-wide state is as loading left it: start-up not yet run,
// settings at their defaults, tables empty. Such a test passes run alone, whole or shuffled.
#pragma once

#include <cstdlib>

#include "absl/functional/function_ref.h"
#include "gmock/gmock.h"

namespace test {

// Runs `body` in a new process of this test program; a failure there fails the calling test.
inline void InFreshProcess(absl::FunctionRef<void()> body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // A new program, not a fork of this one.
  EXPECT_EXIT(
      {
        body();
        std::exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace test
