/*
 * Checks the string work on paths from tables of inputs and results, then the calls that look up a
 * factory for a path and pass the operation on to it. Those calls run once where the look-up fails
 * and then against the local factory on temporary directories. The failing look-ups get a process
 * of their own, because a local factory registered by another test would stay and answer for them.
 */
#include "file/base/path_functions.h"

#include <string>

#include "base/testing/fresh_process.h"
#include "file/base/testing/local_file_factory.h"
#include "file/base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"

namespace file {
namespace {

using ::file::testing::LocalFileFactory;
using ::file::testing::LogCapture;
using ::file::testing::TempDir;
using ::testing::IsEmpty;

TEST(NormalizeLocalPathTest, RemovesLocalHostPrefixesAndCompactsSeparators) {
  const std::string& h = LocalHostName();
  ASSERT_FALSE(h.empty());
  struct Case {
    std::string path;
    std::string normalized;
  };
  // The real host name is built into the inputs, and a prefix counts only as a whole: "other"
  // before it or "x" after it leaves the path alone. In "/a/.//./b" both "/." go and the slashes
  // left over collapse, giving "/a/b", while the dot of "/a/." stays because no "/" follows it.
  const Case cases[] = {
      {h + ":/a/b", "/a/b"},
      {"localhost:/a/b", "/a/b"},
      {"other" + h + ":/a/b", "other" + h + ":/a/b"},
      {h + ":/", "/"},
      {"/remote/" + h + "/a/b", "/a/b"},
      {"//remote/" + h + "/a/b", "/a/b"},
      {"/remote//" + h + "/a/b", "/a/b"},
      {"/remote/" + h, ""},
      {"/remote/" + h + "x/a", "/remote/" + h + "x/a"},
      {"a//b/./c", "a/b/c"},
      {"/a/../b", "/a/../b"},
      {"/a/", "/a/"},
      {"./a", "./a"},
      {"/a/.", "/a/."},
      {"/a/.//./b", "/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeLocalPath(c.path), c.normalized) << c.path;
}

TEST(ClassifyPathTest, SplitsTheRestAfterTheMountPrefix) {
  struct Case {
    const char* path;
    const char* factory;
    const char* mount_prefix;
    bool is_local;
    const char* directory;
    const char* base_name;
  };
  // The directory is split from what follows the mount prefix, so "/memfile/y/z" gives "y" without
  // a leading slash. A local path has no mount prefix and keeps its slash, as in "/a/b".
  const Case cases[] = {
      {"/a/b/c", "local-file", "", true, "/a/b", "c"},
      {"relative", "local-file", "", true, "", "relative"},
      {"/memfile/y/z", "mem-file", "/memfile/", false, "y", "z"},
      {"/memfile/z", "mem-file", "/memfile/", false, "", "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathClassification out;
    // A leftover value shows that ClassifyPath resets a reused struct.
    out.cell = "stale";
    ClassifyPath(c.path, &out);
    EXPECT_EQ(out.factory_name, c.factory);
    EXPECT_EQ(out.mount_prefix, c.mount_prefix);
    EXPECT_EQ(out.is_local, c.is_local);
    EXPECT_FALSE(out.is_remote || out.level_walk_a || out.level_walk_b || out.level_walk_c);
    EXPECT_EQ(out.cell, "");
    EXPECT_EQ(out.directory, c.directory);
    EXPECT_EQ(out.base_name, c.base_name);
  }
}

TEST(ResolvingFunctionsTest, FailedLookUpsAreRecordedOrDropped) {
  // Without a local factory, which a process registers for good.
  ::test::InFreshProcess([] {
    testing::StartUp();
    LogCapture log;
    EXPECT_FALSE(ResolvingSetOwner("/x/y", "u"));
    EXPECT_THAT(log.Messages(absl::LogSeverity::kError), IsEmpty());

    FileOperation op;
    EXPECT_FALSE(ResolvingDeleteDir("/x/y", &op));
    EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kFailedPrecondition));
    // With no operation to hold the error it is logged. The single message is this one, since the
    // call before recorded its error in `op`.
    EXPECT_FALSE(ResolvingExists("/x/y", nullptr));
    EXPECT_EQ(log.Messages(absl::LogSeverity::kError).size(), 1u);

    // `op` still holds the earlier error, which the new one replaces. The null list does no harm
    // here because the look-up fails first.
    EXPECT_FALSE(ResolvingExtendedMatch("/x/*", nullptr, 0, &op));
    EXPECT_THAT(op.status(),
                StatusIs(absl::StatusCode::kUnknown, "/x/* does not map to a valid FileFactory"));
    EXPECT_THAT(
        ResolvingDelete("/x/y", DefaultOptions()),
        StatusIs(absl::StatusCode::kInvalidArgument, "FileFactory not found for file: /x/y"));
  });
}

TEST(ResolvingFunctionsTest, NormaliseBeforeCallingTheFactory) {
  LocalFileFactory::Installed();
  TempDir dir;
  dir.Write("f", "");
  const std::string& host = LocalHostName();
  FileOperation op;
  EXPECT_TRUE(ResolvingExists((host + ":" + dir.path() + "//f").c_str(), &op));
  EXPECT_TRUE(ResolvingSetPermissions(dir.Path("./f").c_str(), 0600));
  tech::file::StatProto stat;
  ASSERT_OK(LocalFileFactory::Installed()->Stat(dir.Path("f"), &stat, DefaultOptions()));
  EXPECT_EQ(stat.permissions(), 0600u);
  // The same file was resolved just above, so this error comes from the operation and not from the
  // look-up.
  EXPECT_FALSE(ResolvingSetGroup(dir.Path("f").c_str(), "g", &op));
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kUnimplemented));
}

TEST(ResolvingFunctionsTest, DeleteHonoursTheCallersAllowlist) {
  LocalFileFactory::Installed();
  TempDir dir;
  dir.Write("kept", "");
  Options options;
  options.mutable_security_options()->add_prefix_allowlist("/elsewhere");
  EXPECT_THAT(ResolvingDelete(dir.Path("kept"), options),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "FileFactory not found for file: " + dir.Path("kept")));
  EXPECT_TRUE(dir.Exists("kept"));

  // This entry joins "/elsewhere" on the list, and one entry that admits the path is enough.
  options.mutable_security_options()->add_prefix_allowlist("/local");
  EXPECT_OK(ResolvingDelete(dir.Path("kept"), options));
  EXPECT_FALSE(dir.Exists("kept"));
}

}  // namespace
}  // namespace file
