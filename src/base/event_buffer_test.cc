/*
 * Checks the text that an event buffer dumps, the order and number of its entries and what a full
 * buffer drops. The first two tests fill buffers of their own, while the last sets a global size,
 * runs the start-up initialisers and reads what reaches standard error.
 */
#include "base/event_buffer.h"

#include "absl/flags/flag.h"
#include "base/module_initializer.h"
#include "base/process_state.h"
#include "gmock/gmock.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(EventBufferTest, DumpsAtMostItsCapacityAndSkipsEmptySlots) {
  EventBuffer buffer(4);
  buffer.Record("frame %lld of %lld", 1, 2);
  buffer.RecordText("owned text");
  std::string newest_first;
  // The limit of 100 exceeds both the 4 slots and the 2 entries. MatchesRegex must match the whole
  // text, so an empty slot that printed anything would fail here.
  buffer.Dump(&newest_first, 100, true);
  EXPECT_THAT(newest_first, MatchesRegex("Cycles/Sec: 1000000000\n"
                                         "E [0-9]+ owned text\n"
                                         "E [0-9]+ frame 1 of 2\n"));
  std::string oldest_first;
  // With false the older entry comes first; the closing $ proves that nothing follows the newer
  // one.
  buffer.Dump(&oldest_first, 2, false);
  EXPECT_THAT(oldest_first, ContainsRegex("frame 1 of 2\nE [0-9]+ owned text\n$"));
}

TEST(EventBufferTest, OverwritesTheOldest) {
  EventBuffer buffer(2);
  buffer.RecordText("one");
  buffer.RecordText("two");
  // The third entry needs a slot in a buffer of two, so "one" has to go.
  buffer.Record("three");
  std::string dump;
  buffer.Dump(&dump, 2, true);
  EXPECT_THAT(dump, ContainsRegex("three\nE [0-9]+ two\n$"));
}

TEST(EventBufferTest, StartUpMakesTheGlobalBufferAndItsDump) {
  // Start-up runs once in a process, however often the test does.
  static const std::string started = [] {
    base::internal::SetGlobalEventBufferSize(8);
    testing::internal::CaptureStderr();
    base::internal::RunModuleInitializers();
    return testing::internal::GetCapturedStderr();
  }();
  EXPECT_THAT(started, HasSubstr("New global event buffer: 8 entries"));
  ASSERT_NE(GlobalEventBuffer(), nullptr);
  testing::internal::CaptureStderr();
  GlobalEventBuffer()->RecordText("shutter");
  DumpGlobalEventBuffer();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, ContainsRegex("Global EventBuffer:\nCycles/Sec: 1000000000\nE [0-9]+ "
                                     "shutter\n\nDone"));
  EXPECT_EQ(base::internal::ProcessStateCallbackCount(0), 1);

  // The flag belongs to the whole process, so it is put back below for tests that run later.
  absl::SetFlag(&FLAGS_skip_event_buffer_dump, true);
  testing::internal::CaptureStderr();
  DumpGlobalEventBuffer();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  absl::SetFlag(&FLAGS_skip_event_buffer_dump, false);
}

}  // namespace
