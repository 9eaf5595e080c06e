/*
 * Checks the path splitter with tables of accepted and rejected paths, its log limit in a process
 * of its own, and the separation of the per-thread texts. The outputs start as "untouched", so the
 * tests can tell a cleared output from one that was never written.
 */
#include "file/base/deprecated.h"

#include <string>
#include <thread>

#include "base/testing/fresh_process.h"
#include "file/base/testing/log_capture.h"
#include "gmock/gmock.h"

namespace file {
namespace {

using ::file::testing::LogCapture;

TEST(SplitDeprecatedRemotePathTest, SplitsHostAndPath) {
  struct Case {
    const char* path;
    int port;
    const char* host_port;
    const char* file_name;
  };
  // Port -1 adds nothing, 80 is added only to a host without a port, and 4901 becomes 4903.
  const Case cases[] = {
      {"/remote/h/a/b", -1, "h", "/a/b"},       {"/remote/h", -1, "h", ""},
      {"/remote/h/a", 80, "h:80", "/a"},        {"/remote/h:81/a", 80, "h:81", "/a"},
      {"/remote/h:4901/x", -1, "h:4903", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string host_port = "untouched", file_name = "untouched";
    const absl::string_view rest =
        SplitDeprecatedRemotePath(c.path, c.port, &host_port, &file_name);
    EXPECT_EQ(host_port, c.host_port);
    EXPECT_EQ(file_name, c.file_name);
    EXPECT_EQ(rest, c.file_name);
    // Holds for the empty rest of "/remote/h" too; only a path of another form gives a null view.
    EXPECT_NE(rest.data(), nullptr);
  }
}

TEST(SplitDeprecatedRemotePathTest, LeavesOtherPathsAlone) {
  // Near misses: a longer first component, a prefix cut short, and no leading slash.
  for (const char* path : {"/remotex/a", "/remot", "remote/h/a"}) {
    std::string host_port = "untouched", file_name = "untouched";
    const absl::string_view rest = SplitDeprecatedRemotePath(path, 80, &host_port, &file_name);
    EXPECT_EQ(rest.data(), nullptr) << path;
    EXPECT_EQ(host_port, "untouched");
    EXPECT_EQ(file_name, "untouched");
  }
}

TEST(SplitDeprecatedRemotePathTest, LogsTheRetiredPortAtMostOnceAMinute) {
  // The limit holds for the whole process, so the count starts in a new one.
  ::test::InFreshProcess([] {
    LogCapture log;
    std::string host_port;
    SplitDeprecatedRemotePath("/remote/h:4901/x", -1, &host_port, nullptr);
    // Another host, yet still no second message, because the limit belongs to the log statement
    // and not to the host.
    SplitDeprecatedRemotePath("/remote/g:4901/y", -1, &host_port, nullptr);
    EXPECT_EQ(host_port, "g:4903");
    ASSERT_EQ(log.Messages(absl::LogSeverity::kError).size(), 1u);
    EXPECT_THAT(log.Messages(absl::LogSeverity::kError)[0],
                ::testing::AllOf(::testing::HasSubstr("4901"), ::testing::HasSubstr("4903")));
  });
}

TEST(ThreadLocalStringTest, BelongsToEachThread) {
  // Needs a thread on which no earlier test left a text.
  EXPECT_EQ(GetThreadLocalString(), "");
  SetThreadLocalString("caller", 6);
  // A value other than empty, so the check below also proves that the thread ran.
  std::string seen_by_other = "unset";
  std::thread other([&] {
    seen_by_other = GetThreadLocalString();
    SetThreadLocalString("other", 5);
  });
  // Must precede the read of `seen_by_other`, which the other thread writes.
  other.join();
  EXPECT_EQ(seen_by_other, "");
  EXPECT_EQ(GetThreadLocalString(), "caller");
  // The length 3 is ignored when the text is null.
  SetThreadLocalString(nullptr, 3);
  EXPECT_EQ(GetThreadLocalString(), "");
}

TEST(DataDirectoryTest, DefaultsToTheWorkingDirectory) { EXPECT_EQ(*FileDataDirectory(), "."); }

}  // namespace
}  // namespace file
