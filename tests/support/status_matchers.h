#pragma once

#include <string>

#include "absl/status/status_matchers.h"
#include "gmock/gmock.h"
#include "util/status.h"
#include "util/status_macros.h"

using ::absl_testing::IsOk;          // NOLINT(misc-unused-using-decls)
using ::absl_testing::IsOkAndHolds;  // NOLINT(misc-unused-using-decls)
using ::absl_testing::StatusIs;      // NOLINT(misc-unused-using-decls)

#define EXPECT_OK(expression) EXPECT_THAT(expression, ::absl_testing::IsOk())
#define ASSERT_OK(expression) ASSERT_THAT(expression, ::absl_testing::IsOk())
#define ASSERT_OK_AND_ASSIGN(target, ...) \
  VORA_ASSIGN_OR_RETURN_WITH_(ASSERT_OK, VORA_UNIQUE_NAME_(__LINE__), target, __VA_ARGS__)

// Matches a log line's text that prints a status's trace in the trace's own form, as
// util::StatusToString does, rather than among the payloads, where streaming a status puts it.
inline ::testing::Matcher<const std::string&> HasStatusTrace() {
  return ::testing::AllOf(
      ::testing::HasSubstr("\n=== Source Location Trace: ===\n"),
      ::testing::Not(::testing::HasSubstr(std::string(util::status_internal::kTraceUrl))));
}
