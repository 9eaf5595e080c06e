/*
 * Checks where a trace begins and how single program counters are printed, with and without
 * symbols.
 */
#include "base/stack_trace.h"

#include "absl/flags/flag.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"

// Must keep a frame of its own for the first test to find its name.
ABSL_ATTRIBUTE_NOINLINE void KnownFunction(std::string* trace) {
  CurrentStackTraceString(trace);
  ABSL_BLOCK_TAIL_CALL_OPTIMIZATION();
}

namespace {

using ::testing::HasSubstr;

TEST(StackTraceTest, BeginsAtTheCaller) {
  std::string trace;
  KnownFunction(&trace);
  const std::vector<std::string> lines = absl::StrSplit(trace, '\n');
  // The heading and the empty piece after the last newline count as lines, so this asks for at
  // least two frames.
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Stack trace:");
  EXPECT_THAT(lines[1], HasSubstr("KnownFunction"));
}

TEST(StackTraceTest, NamesProgramCountersWhenAsked) {
  void* const nowhere = reinterpret_cast<void*>(0x10);
  std::string text;
  // Four bytes in, the address less one still lies inside the function.
  DumpSymbolizedPCs(reinterpret_cast<char*>(&KnownFunction) + 4, &nowhere, 1, AppendToStringWriter,
                    &text);
  EXPECT_THAT(text, testing::MatchesRegex(".*KnownFunction.*\n    @ +0x10  \\(unknown\\)\n"));

  absl::SetFlag(&FLAGS_symbolize_stack_traces, false);
  text.clear();
  DumpSymbolizedPCs(nullptr, &nowhere, 1, AppendToStringWriter, &text);
  EXPECT_EQ(text, "    @               0x10\n");
  // The flag is global, so it is put back for later tests.
  absl::SetFlag(&FLAGS_symbolize_stack_traces, true);
}

}  // namespace
