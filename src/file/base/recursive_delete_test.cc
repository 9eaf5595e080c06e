#include "file/base/recursive_delete.h"

#include <string>

#include "absl/log/globals.h"
#include "file/base/testing/local_file_factory.h"
#include "file/base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"

namespace file {
namespace {

using ::file::testing::LocalFileFactory;
using ::file::testing::LogCapture;
using ::file::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

enum class Walk { kDeleteFirst, kLevelByLevel };

struct Outcome {
  int dir_failures = -1;
  int file_failures = -1;
  absl::Status status;
  std::vector<std::string> info;
};

Outcome DeleteRecursively(Walk walk, const std::string& path) {
  LocalFileFactory* factory = LocalFileFactory::Installed();
  Outcome outcome;
  FileOperation op;
  LogCapture log;
  if (walk == Walk::kDeleteFirst) {
    factory->DeleteRecursively(path, &outcome.dir_failures, &outcome.file_failures, &op);
  } else {
    internal::LevelByLevelWalk(factory, path, &outcome.dir_failures, &outcome.file_failures, &op);
  }
  outcome.status = op.status();
  outcome.info = log.Messages(absl::LogSeverity::kInfo);
  return outcome;
}

class RecursiveDeleteTest : public ::testing::TestWithParam<Walk> {
 protected:
  void SetUp() override { LocalFileFactory::Installed(); }

  TempDir dir_;
};

TEST_P(RecursiveDeleteTest, ClearsATreeWithHiddenEntries) {
  for (const char* file :
       {"root/f", "root/.hidden", "root/sub/.h", "root/sub/g", "root/sub/deeper/x"}) {
    dir_.Write(file, "data");
  }
  dir_.MakeDir("root/sub/.empty");
  absl::SetGlobalVLogLevel(1);
  const Outcome outcome = DeleteRecursively(GetParam(), dir_.Path("root"));
  absl::SetGlobalVLogLevel(0);
  EXPECT_FALSE(dir_.Exists("root"));
  EXPECT_EQ(outcome.dir_failures, 0);
  EXPECT_EQ(outcome.file_failures, 0);
  EXPECT_OK(outcome.status);
  // The delete-first walk removes the empty directory with the files.
  const char* counts = GetParam() == Walk::kDeleteFirst ? "#files-deleted=6 #dirs-deleted=3"
                                                        : "#files-deleted=5 #dirs-deleted=4";
  EXPECT_THAT(outcome.info, ElementsAre("Delete recursively " + dir_.Path("root") + ": " + counts +
                                        " #bad-filenames=0 #delete-file-failures=0 "
                                        "#delete-dir-failures=0 #other-failures=0"));
}

TEST_P(RecursiveDeleteTest, TakesWildcardsInNamesLiterally) {
  dir_.Write("a*/in", "");
  dir_.Write("a*/nested/y", "");
  dir_.Write("ab/keep", "");
  dir_.Write("a?c", "");
  const Outcome outcome = DeleteRecursively(GetParam(), dir_.Path("a*"));
  EXPECT_FALSE(dir_.Exists("a*"));
  EXPECT_TRUE(dir_.Exists("ab/keep"));
  EXPECT_TRUE(dir_.Exists("a?c"));
  EXPECT_EQ(outcome.dir_failures, 0);
  EXPECT_EQ(outcome.file_failures, 0);
}

TEST_P(RecursiveDeleteTest, CountsAnUndeletableFileAndItsDirectoryOnceEach) {
  dir_.Write("d/locked", "");
  dir_.Write("d/free", "");
  dir_.Write("d/sub/free", "");
  LocalFileFactory::Installed()->FailDeletesOf(dir_.Path("d/locked"));
  const Outcome outcome = DeleteRecursively(GetParam(), dir_.Path("d"));
  EXPECT_TRUE(dir_.Exists("d/locked"));
  EXPECT_FALSE(dir_.Exists("d/free"));
  EXPECT_FALSE(dir_.Exists("d/sub"));
  EXPECT_EQ(outcome.dir_failures, 1);
  EXPECT_EQ(outcome.file_failures, 1);
  EXPECT_THAT(outcome.status,
              StatusIs(absl::StatusCode::kPermissionDenied,
                       "Deletion failed, 1 files could not be deleted (permissions) and 1 "
                       "directories could not be deleted (notempty or permissions)"));
  EXPECT_THAT(outcome.info.back(), HasSubstr("#delete-file-failures=1 #delete-dir-failures=1"));
}

INSTANTIATE_TEST_SUITE_P(BothWalks, RecursiveDeleteTest,
                         ::testing::Values(Walk::kDeleteFirst, Walk::kLevelByLevel));

TEST(DeleteRecursivelyTest, AMissingPathIsOneFileFailureWithoutSummary) {
  LocalFileFactory::Installed();
  TempDir dir;
  const Outcome outcome = DeleteRecursively(Walk::kDeleteFirst, dir.Path("missing"));
  EXPECT_EQ(outcome.dir_failures, 0);
  EXPECT_EQ(outcome.file_failures, 1);
  EXPECT_OK(outcome.status);
  EXPECT_THAT(outcome.info, IsEmpty());
}

TEST(DeleteRecursivelyTest, AFileGoesWithTheFirstDelete) {
  LocalFileFactory* factory = LocalFileFactory::Installed();
  TempDir dir;
  dir.Write("f", "");
  const int deletes = factory->delete_calls();
  int dir_failures = -1, file_failures = -1;
  LogCapture log;
  factory->DeleteRecursively(dir.Path("f"), &dir_failures, &file_failures, nullptr);
  EXPECT_FALSE(dir.Exists("f"));
  EXPECT_EQ(factory->delete_calls() - deletes, 1);
  EXPECT_EQ(dir_failures, 0);
  EXPECT_EQ(file_failures, 0);
  EXPECT_THAT(log.Messages(absl::LogSeverity::kInfo), IsEmpty());
}

}  // namespace
}  // namespace file
