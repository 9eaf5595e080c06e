/*
 * Checks the memory map dump, once against the running program and once against a maps file
 * written under a temporary root. The second test compares the whole text, so it also proves which
 * lines are left out.
 */
#include "base/memory_map.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "absl/flags/flag.h"
#include "absl/strings/str_format.h"
#include "base/proc_file.h"
#include "gmock/gmock.h"
#include "tests/support/process.h"

namespace {

std::string MemoryMap() {
  std::string text;
  DumpMemoryMap(AppendToStringWriter, &text);
  return text;
}

TEST(MemoryMapTest, ListsThisProgram) {
  EXPECT_THAT(MemoryMap(), testing::HasSubstr("/stack_trace_test"));
}

TEST(MemoryMapTest, ListsNamedCodeAndAbbreviatesBuildFolders) {
  const test::TempDirectory root;
  absl::SetFlag(&FLAGS_proc_root_prefix, root.path());
  // The new root has no maps file yet, and the dump then lacks even its heading.
  EXPECT_EQ(MemoryMap(), "");

  const std::string task = root / absl::StrFormat("proc/%d/task/%d", getpid(), getpid());
  std::filesystem::create_directories(task);
  std::ofstream maps(task + "/maps");
  maps << "1000-2000 r-xp 0 08:01 7   /out/arm-opt/bin/a\n";
  // Enough to be skipped that lines straddle the reader's buffer.
  for (int i = 0; i < 400; ++i) maps << "2000-3000 rw-p 0 08:01 7   /data\n";
  // The first two lines must vanish, one malformed and one without a name. The last has a blank in
  // its path and no line break at the end, and must still be listed whole.
  maps << "not a mapping\n"
          "3000-4000 r-xp 0 00:00 0\n"
          "4000-5000 r-xp 1f000 08:01 8   /out/arm-opt/lib/b.so\n"
          "7f0000005000-7f0000006000 r-xp 0 08:01 9   /lib/with blank.so";
  maps.close();

  EXPECT_EQ(MemoryMap(),
            "--- Memory map: ---\n"
            "  build=/out/arm-opt\n"
            "  00001000-00002000: $build/bin/a\n"
            "  00004000-00005000: $build/lib/b.so (@1f000)\n"
            "  7f0000005000-7f0000006000: /lib/with blank.so\n");
  absl::SetFlag(&FLAGS_proc_root_prefix, "");
}

}  // namespace
