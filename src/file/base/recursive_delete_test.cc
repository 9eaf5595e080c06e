/*
 * Runs recursive deletes on real trees in temporary directories and checks what is left on disk,
 * the two failure counts, the recorded status and the log. The parameterised tests put the same
 * trees through both walks, whose totals must mostly agree although they reach them by different
 * counters. The plain tests cover what DeleteRecursively does before a walk starts, such as
 * normalising or refusing the root, and some details of the delete-first walk. Failures are
 * injected by path into the shared local factory, so paths in fresh temporary directories keep the
 * cases apart.
 */
#include "file/base/recursive_delete.h"

#include <string>

#include "absl/log/globals.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/types/span.h"
#include "base/thread_context.h"
#include "file/base/path_functions.h"
#include "file/base/testing/local_file_factory.h"
#include "file/base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"
#include "util/status.h"

namespace file {
namespace {

using ::file::testing::LocalFileFactory;
using ::file::testing::LogCapture;
using ::file::testing::TempDir;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

enum class Walk { kDeleteFirst, kLevelByLevel };

// The counts start at -1, which no walk reports, so a count that was left unwritten cannot pass
// for zero.
struct Outcome {
  int dir_failures = -1;
  int file_failures = -1;
  absl::Status status;
  std::vector<std::string> info;
};

// Runs one walk with its own operation and log capture, so that the status and messages in the
// outcome belong to this call alone.
Outcome DeleteRecursively(Walk walk, const std::string& path,
                          FileFactory* factory = LocalFileFactory::Installed()) {
  Outcome outcome;
  FileOperation op;
  LogCapture log;
  // For local paths the public entry point picks the delete-first walk, so the other one is called
  // directly. That skips normalisation and the check that the root exists, and its callers must
  // pass a path that needs neither.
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
  // DeleteRecursively looks up the factory of its path and gives up when there is none, so one
  // must be registered first.
  void SetUp() override { LocalFileFactory::Installed(); }

  TempDir dir_;
};

TEST_P(RecursiveDeleteTest, ClearsATreeWithHiddenEntries) {
  for (const char* file :
       {"root/f", "root/.hidden", "root/sub/.h", "root/sub/g", "root/sub/deeper/x"}) {
    dir_.Write(file, "data");
  }
  dir_.MakeDir("root/sub/.empty");
  // Without failures the summary is logged only at verbosity 1. The level is global and is put
  // back right after the call.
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
  // The tree has five files and four directories: root, sub, deeper and .empty. A bulk delete that
  // succeeds counts as a file whatever it removed, so .empty moves the first walk from 5 and 4 to
  // 6 and 3. ElementsAre also rules out any other INFO message, such as a failed delete.
  EXPECT_THAT(outcome.info, ElementsAre("Delete recursively " + dir_.Path("root") + ": " + counts +
                                        " #bad-filenames=0 #delete-file-failures=0 "
                                        "#delete-dir-failures=0 #other-failures=0"));
}

// The root that "X/." becomes.
TEST_P(RecursiveDeleteTest, ClearsATreeNamedWithAFinalSlash) {
  dir_.Write("X/f", "");
  dir_.Write("X/sub/g", "");
  const Outcome outcome = DeleteRecursively(GetParam(), dir_.Path("X/"));
  EXPECT_FALSE(dir_.Exists("X"));
  EXPECT_EQ(outcome.dir_failures, 0);
  EXPECT_EQ(outcome.file_failures, 0);
  EXPECT_OK(outcome.status);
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
  // Only d/locked and d itself remain: free goes, sub is emptied and removed, and d fails because
  // it still holds locked. That makes one file failure and one directory failure.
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
  // The summary comes last, after the lines that the delete-first walk logs for each failed path.
  EXPECT_THAT(outcome.info.back(), HasSubstr("#delete-file-failures=1 #delete-dir-failures=1"));
}

TEST_P(RecursiveDeleteTest, NeverFollowsALinkOutOfTheTree) {
  struct Case {
    const char* name;
    const char* root;  // Relative to the temporary directory.
    bool link_deletable;
    int dir_failures;
    int file_failures;
  };
  const Case cases[] = {
      {"a link in the tree", "tree", true, 0, 0},
      // The tree's directory keeps the link and fails too.
      {"an undeletable link in the tree", "tree", false, 1, 1},
      {"an undeletable link as the root", "tree/link", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir outside;
    // The outside tree has a plain file, a hidden one and a nested one, so a walk that entered the
    // link would lose at least one of them.
    for (const char* file : {"a", ".hidden", "sub/b"}) outside.Write(file, "kept");
    dir.Write("tree/f", "");
    dir.Link("tree/link", outside.path());
    // The delete-first walk stats only what it failed to delete, so a locked link is what tests
    // that the stat describes the link and not the directory behind it.
    if (!c.link_deletable) LocalFileFactory::Installed()->FailDeletesOf(dir.Path("tree/link"));
    const Outcome outcome = DeleteRecursively(GetParam(), dir.Path(c.root));
    for (const char* file : {"a", ".hidden", "sub/b"}) EXPECT_TRUE(outside.Exists(file)) << file;
    EXPECT_EQ(dir.Exists("tree/link"), !c.link_deletable);
    EXPECT_EQ(outcome.dir_failures, c.dir_failures);
    EXPECT_EQ(outcome.file_failures, c.file_failures);
    if (c.link_deletable) {
      EXPECT_FALSE(dir.Exists("tree"));
      EXPECT_OK(outcome.status);
    } else {
      EXPECT_THAT(outcome.status, StatusIs(absl::StatusCode::kPermissionDenied));
    }
  }
}

// Answers one bulk form with no entries at all, and does nothing there.
class ShortAnswerFactory : public LocalFileFactory {
 public:
  // Names the one bulk form that answers short; the others go to the local factory.
  enum Form { kNone, kBulkDelete, kBulkDeleteDir, kBulkStat };

  using LocalFileFactory::BulkDelete;
  using LocalFileFactory::BulkDeleteDir;
  using LocalFileFactory::BulkStat;

  explicit ShortAnswerFactory(Form form) : form_(form) {}

  bool BulkDelete(const std::vector<std::string>& paths, std::vector<bool>* results,
                  FileOperation* op) override {
    if (form_ != kBulkDelete) return LocalFileFactory::BulkDelete(paths, results, op);
    // An emptied list says nothing about any path, and the walk must take each missing entry as a
    // failure. Only an empty request still succeeds, as it has nothing to leave out.
    results->clear();
    return paths.empty();
  }
  bool BulkDeleteDir(const std::vector<std::string>& paths, std::vector<bool>* results,
                     FileOperation* op) override {
    if (form_ != kBulkDeleteDir) return LocalFileFactory::BulkDeleteDir(paths, results, op);
    results->clear();
    return paths.empty();
  }
  absl::Status BulkStat(const std::vector<absl::string_view>& paths,
                        std::vector<absl::Status>* statuses, std::vector<FileStat>* stats,
                        const Options& options) override {
    // The walk ignores the returned status and goes by the length of the two lists, so clearing
    // them is what makes each type unknown.
    if (form_ != kBulkStat) return LocalFileFactory::BulkStat(paths, statuses, stats, options);
    statuses->clear();
    stats->clear();
    return paths.empty() ? absl::OkStatus() : util::UnknownError("no answer");
  }

 private:
  const Form form_;
};

// A bulk form that answers short fails each entry it left out.
TEST_P(RecursiveDeleteTest, CountsWhatAShortAnswerLeavesOut) {
  struct Case {
    const char* name;
    ShortAnswerFactory::Form form;
    int dir_failures;
    int file_failures;
    absl::StatusCode code;
  };
  // The tree holds d/f and d/sub/g.
  const Case delete_first[] = {
      {"bulk delete", ShortAnswerFactory::kBulkDelete, 2, 2, absl::StatusCode::kPermissionDenied},
      {"bulk directory delete", ShortAnswerFactory::kBulkDeleteDir, 2, 0,
       absl::StatusCode::kPermissionDenied},
      // The root is not entered when its type is unknown.
      {"bulk stat", ShortAnswerFactory::kBulkStat, 0, 1, absl::StatusCode::kUnknown},
  };
  // There is no bulk delete row here, because this walk checks that the answer has one result per
  // file and a short one would end the process.
  const Case level_by_level[] = {
      {"bulk directory delete", ShortAnswerFactory::kBulkDeleteDir, 2, 0,
       absl::StatusCode::kPermissionDenied},
      {"bulk stat, which this walk does not use", ShortAnswerFactory::kBulkStat, 0, 0,
       absl::StatusCode::kOk},
  };
  // With a silent bulk delete, the first walk finds d, f, sub and g undeleted. The stat calls f
  // and g files, giving two file failures, and sub and d are entered but cannot be removed, giving
  // two directory failures. With a silent directory delete f and g do go, and only the two
  // directories are counted.
  const bool first = GetParam() == Walk::kDeleteFirst;
  for (const Case& c :
       first ? absl::MakeConstSpan(delete_first) : absl::MakeConstSpan(level_by_level)) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("d/f", "");
    dir.Write("d/sub/g", "");
    ShortAnswerFactory factory(c.form);
    // The walk lists and stats through this instance. The factory found for the path may be a
    // different one, provided that both serve the same file system.
    const Outcome outcome = DeleteRecursively(GetParam(), dir.Path("d"), &factory);
    EXPECT_EQ(outcome.dir_failures, c.dir_failures);
    EXPECT_EQ(outcome.file_failures, c.file_failures);
    EXPECT_EQ(outcome.status.code(), c.code);
    EXPECT_EQ(dir.Exists("d"), c.code != absl::StatusCode::kOk);
  }
}

TEST_P(RecursiveDeleteTest, CountsAnEntryThatCannotBeStattedOnce) {
  dir_.Write("d/sub/g", "");
  dir_.Write("d/f", "");
  // The two walks meet this at different points: the first when it stats sub after failing to
  // delete it, the second when it lists d.
  LocalFileFactory::Installed()->FailStatsOf(dir_.Path("d/sub"));
  const Outcome outcome = DeleteRecursively(GetParam(), dir_.Path("d"));
  EXPECT_TRUE(dir_.Exists("d/sub/g"));
  if (GetParam() == Walk::kDeleteFirst) {
    // Neither entered nor deleted, so its parent is not empty either.
    EXPECT_FALSE(dir_.Exists("d/f"));
    EXPECT_THAT(outcome.info, Contains("Failed to stat pathname " + dir_.Path("d/sub")));
  } else {
    // The listing of d fails whole: one bad filename.
    EXPECT_TRUE(dir_.Exists("d/f"));
  }
  // An unknown type and a failed listing go into different counters, but both are added to the
  // file failures. The directory failure is d, which is not empty.
  EXPECT_EQ(outcome.file_failures, 1);
  EXPECT_EQ(outcome.dir_failures, 1);
  // Directory failures take precedence in the status, so the failed stat or listing shows only in
  // the counts and the log.
  EXPECT_THAT(outcome.status, StatusIs(absl::StatusCode::kPermissionDenied));
}

INSTANTIATE_TEST_SUITE_P(BothWalks, RecursiveDeleteTest,
                         ::testing::Values(Walk::kDeleteFirst, Walk::kLevelByLevel));

TEST(DeleteRecursivelyTest, AMissingPathIsOneFileFailureWithoutSummary) {
  LocalFileFactory::Installed();
  TempDir dir;
  for (const std::string prefix : {"", "localhost:"}) {
    SCOPED_TRACE(prefix);
    // At this level a walk logs its summary even when it finds nothing to count.
    absl::SetGlobalVLogLevel(1);
    const Outcome outcome = DeleteRecursively(Walk::kDeleteFirst, prefix + dir.Path("missing"));
    absl::SetGlobalVLogLevel(0);
    EXPECT_EQ(outcome.dir_failures, 0);
    EXPECT_EQ(outcome.file_failures, 1);
    // The existence check ends the call before any walk and records no error, so a caller learns
    // of a missing path from the file count alone.
    EXPECT_OK(outcome.status);
    EXPECT_THAT(outcome.info, IsEmpty());
  }
}

TEST(DeleteRecursivelyTest, WalksThePathWithoutItsHostPrefix) {
  LocalFileFactory::Installed();
  for (const std::string& prefix : {std::string("localhost:"), LocalHostName() + ":"}) {
    for (const bool locked : {false, true}) {
      SCOPED_TRACE(absl::StrCat(prefix, locked ? " with a locked file" : ""));
      TempDir dir;
      dir.Write("tree/f", "");
      dir.Write("tree/sub/g", "");
      // The locked file tests the stats as well: a failed path whose stat finds nothing is not
      // counted, so a host prefix left on the name could hide the failure.
      if (locked) LocalFileFactory::Installed()->FailDeletesOf(dir.Path("tree/sub/g"));
      const Outcome outcome = DeleteRecursively(Walk::kDeleteFirst, prefix + dir.Path("tree"));
      EXPECT_FALSE(dir.Exists("tree/f"));
      EXPECT_EQ(dir.Exists("tree/sub/g"), locked);
      EXPECT_EQ(outcome.file_failures, locked ? 1 : 0);
      // The locked g keeps sub, and sub keeps the tree's root, hence two directory failures for
      // one file.
      EXPECT_EQ(outcome.dir_failures, locked ? 2 : 0);
      EXPECT_EQ(dir.Exists("tree"), locked);
    }
  }
}

// A root that ends in "." or ".." names a directory that the walk would empty from within. "X/."
// names what "X/" names, so it becomes that; "X/sub/.." would lose sub before its own turn, so
// it is refused and nothing goes.
TEST(DeleteRecursivelyTest, FoldsATrailingDotAndRefusesATrailingDotDot) {
  LocalFileFactory::Installed();
  struct Case {
    const char* root;  // Relative to the temporary directory, which holds X/f and X/sub/g.
    bool deleted;
  };
  // "X/./" is already "X/" after normalisation, while "X/." loses its dot in a later step.
  // "X/sub/../." first loses its dot as well and becomes "X/sub/../", and the check for a final
  // ".." looks past that slash.
  const Case cases[] = {
      {"X/", true},        {"X/.", true},        {"X/./", true},
      {"X/sub/..", false}, {"X/sub/../", false}, {"X/sub/../.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    TempDir dir;
    dir.Write("X/f", "");
    dir.Write("X/sub/g", "");
    const Outcome outcome = DeleteRecursively(Walk::kDeleteFirst, dir.Path(c.root));
    if (c.deleted) {
      EXPECT_FALSE(dir.Exists("X"));
      EXPECT_EQ(outcome.dir_failures, 0);
      EXPECT_EQ(outcome.file_failures, 0);
      EXPECT_OK(outcome.status);
    } else {
      // The refusal comes before any delete, so both files stay, and it is reported as one file
      // failure with no walk behind it.
      EXPECT_TRUE(dir.Exists("X/f"));
      EXPECT_TRUE(dir.Exists("X/sub/g"));
      EXPECT_EQ(outcome.dir_failures, 0);
      EXPECT_EQ(outcome.file_failures, 1);
      EXPECT_THAT(outcome.status,
                  StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("ends in \"..\"")));
    }
  }
}

// A root that names a link removes the link alone. A final "/" asks for the directory that the
// link names, as it does of the system's own calls: the walk empties that directory, and the link
// stays, a directory that could not be removed.
TEST(DeleteRecursivelyTest, ARootLinkGoesAloneUnlessAFinalSlashAsksForItsDirectory) {
  LocalFileFactory::Installed();
  struct Case {
    const char* root;  // Relative to the temporary directory; "link" names the target.
    bool followed;
  };
  for (const Case& c : {Case{"link", false}, Case{"link/", true}, Case{"link/.", true}}) {
    SCOPED_TRACE(c.root);
    TempDir dir;
    TempDir target;
    target.Write("a", "");
    target.Write("sub/b", "");
    dir.Link("link", target.path());
    // The bare link goes with the first bulk delete. With a final slash that delete fails and the
    // stat reports a directory, so its entries are listed and deleted, and the last step cannot
    // remove "link/" itself.
    const Outcome outcome = DeleteRecursively(Walk::kDeleteFirst, dir.Path(c.root));
    EXPECT_EQ(dir.Exists("link"), c.followed);
    EXPECT_EQ(target.Exists("a"), !c.followed);
    EXPECT_EQ(target.Exists("sub/b"), !c.followed);
    // The target directory itself survives in each case, even when it has been emptied.
    EXPECT_TRUE(target.Exists(""));
    EXPECT_EQ(outcome.dir_failures, c.followed ? 1 : 0);
    EXPECT_EQ(outcome.file_failures, 0);
    EXPECT_EQ(outcome.status.code(),
              c.followed ? absl::StatusCode::kPermissionDenied : absl::StatusCode::kOk);
  }
}

TEST(DeleteRecursivelyTest, StatsUnderTheOperationDeadline) {
  LocalFileFactory* factory = LocalFileFactory::Installed();
  TempDir dir;
  dir.Write("d/locked", "");
  dir.Write("d/sub/free", "");
  // Only paths that failed to delete are statted, so the locked file makes sure that there are
  // stats to look at.
  factory->FailDeletesOf(dir.Path("d/locked"));
  const absl::Time deadline = absl::Now() + absl::Hours(1);
  FileOperation op;
  op.set_deadline(deadline);
  // The factory is shared, so deadlines recorded by earlier tests are thrown away first.
  factory->TakeStatDeadlines();
  int dir_failures = -1, file_failures = -1;
  factory->DeleteRecursively(dir.Path("d"), &dir_failures, &file_failures, &op);
  EXPECT_EQ(dir_failures, 1);
  EXPECT_EQ(file_failures, 1);
  const std::vector<absl::Time> deadlines = factory->TakeStatDeadlines();
  // Each() accepts an empty list, so this line is needed to prove that any stat ran.
  EXPECT_THAT(deadlines, Not(IsEmpty()));
  EXPECT_THAT(deadlines, Each(deadline));
  // The deadline is set on the thread only while the stat runs, and must not leak into the
  // caller's later work.
  EXPECT_EQ(ThreadContext::Current()->deadline(), absl::InfiniteFuture());
}

TEST(DeleteRecursivelyTest, AFileGoesWithTheFirstDelete) {
  LocalFileFactory* factory = LocalFileFactory::Installed();
  TempDir dir;
  dir.Write("f", "");
  // The counter is shared with other tests, so only its growth counts.
  const int deletes = factory->delete_calls();
  int dir_failures = -1, file_failures = -1;
  LogCapture log;
  // A null operation is allowed: the walk then deletes under a private one and records no status.
  factory->DeleteRecursively(dir.Path("f"), &dir_failures, &file_failures, nullptr);
  EXPECT_FALSE(dir.Exists("f"));
  EXPECT_EQ(factory->delete_calls() - deletes, 1);
  EXPECT_EQ(dir_failures, 0);
  EXPECT_EQ(file_failures, 0);
  // With no failure and verbosity at 0 even the summary is left out.
  EXPECT_THAT(log.Messages(absl::LogSeverity::kInfo), IsEmpty());
}

}  // namespace
}  // namespace file
