#include "base/process_info.h"

#include <csignal>
#include <filesystem>
#include <fstream>

#include "absl/flags/flag.h"
#include "base/proc_file.h"
#include "gtest/gtest.h"
#include "tests/support/process.h"

namespace base {
namespace {

TEST(ProcessInfoTest, FindsATracerInTheFirst150BytesOfTheStatus) {
  const struct {
    size_t lead;
    const char* field;
    bool traced;
  } kCases[] = {{40, "TracerPid:\t0\n", false},  {40, "TracerPid:\t512\n", true},
                {40, "Uid:\t1\n", false},        {150, "TracerPid:\t512\n", false},
                {138, "TracerPid:\t0\n", false}, {139, "TracerPid:\t0\n", false}};
  const test::TempDirectory root;
  std::filesystem::create_directories(root / "proc/self");
  absl::SetFlag(&FLAGS_proc_root_prefix, root.path());
  EXPECT_FALSE(IsBeingTraced());
  for (const auto& c : kCases) {
    std::ofstream(root / "proc/self/status") << std::string(c.lead, '\n') << c.field;
    EXPECT_EQ(IsBeingTraced(), c.traced) << c.lead << c.field;
  }
  absl::SetFlag(&FLAGS_proc_root_prefix, "");
}

TEST(ProcessInfoTest, ReadsProcFilesUpToALimit) {
  std::string text = "stale";
  EXPECT_EQ(ReadProcFileToString("/proc/%d/task/%d/status", 0, 5, &text), 5);
  EXPECT_EQ(text, "Name:");
  EXPECT_EQ(ReadProcFileToString("/proc/%d/absent", 0, 5, &text), -1);
  EXPECT_EQ(text, "");

  char small[8];
  EXPECT_DEATH(ConstructProcFilename("/proc/%d/maps", 0, small, sizeof(small)), "Output truncated");
}

TEST(ProcessInfoTest, OnlyFatalSignalsUseTheAlternateStack) {
  EXPECT_TRUE(UseAlternateSignalStack(SIGSEGV));
  EXPECT_FALSE(UseAlternateSignalStack(SIGUSR1));
  absl::SetFlag(&FLAGS_alternate_signal_stack_signals, false);
  EXPECT_FALSE(UseAlternateSignalStack(SIGSEGV));
}

}  // namespace
}  // namespace base
