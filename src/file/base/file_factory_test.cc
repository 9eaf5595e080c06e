/*
 * Drives the operations that the factory base builds on a concrete factory's core, using a local
 * factory over a temporary directory. Set-stats are recorded instead of made, so a setter can be
 * judged by the mask and record it produces, even for a path that does not exist. Bodies that
 * resolve a path afresh reach the registered local factory instead, so deadlines of deletions are
 * read from that one. Results are checked along three routes: the returned value, the status left
 * in an operation, and the captured log.
 */
#include "file/base/file_factory.h"

#include <string>
#include <vector>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "base/thread_context.h"
#include "file/base/factory_registry.h"
#include "file/base/testing/local_file_factory.h"
#include "file/base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"
#include "util/status.h"

namespace file {
namespace {

using ::file::testing::LogCapture;
using ::file::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A local factory that records the set-stats asked of it instead of making them. Each test has
// its own, unregistered: what a base body resolves by path goes to the registered one.
class RecordingFactory : public testing::LocalFileFactory {
 public:
  struct SetStatCall {
    std::string path;
    // Kept as a plain integer so that tests can compare it with the number of the mask.
    uint32_t mask;
    tech::file::StatProto stat;
  };

  // Succeeds for any path and touches no file, which lets tests pass names such as "/p". The lock
  // is needed because a factory must accept concurrent calls.
  absl::Status SetStat(absl::string_view path, tech::file::StatMask mask,
                       const tech::file::StatProto& stat, const Options&) override {
    absl::MutexLock lock(&mutex_);
    set_stats_.push_back({std::string(path), static_cast<uint32_t>(mask), stat});
    return absl::OkStatus();
  }

  // Returns a copy made under the lock, so a caller's list does not change when more set-stats are
  // recorded.
  std::vector<SetStatCall> set_stats() {
    absl::MutexLock lock(&mutex_);
    return set_stats_;
  }

 private:
  absl::Mutex mutex_;
  std::vector<SetStatCall> set_stats_ ABSL_GUARDED_BY(mutex_);
};

// The registered factory outlives each test, so the deadlines it has collected are taken and
// dropped before a test starts; otherwise an earlier test's deletions would show up in a later
// one's list. The recording factory and the directory are new for each test.
class FileFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::LocalFileFactory::Installed()->TakeDeleteDeadlines(); }

  RecordingFactory own_factory_;
  RecordingFactory* factory_ = &own_factory_;
  TempDir dir_;
};

TEST_F(FileFactoryTest, CoreOperationsAnswerEveryStatForm) {
  dir_.Write("f", "12345");
  const std::string path = dir_.Path("f");

  FileStat legacy;
  ASSERT_TRUE(factory_->Stat(path.c_str(), &legacy, nullptr));
  FileStat status_form;
  ASSERT_OK(factory_->Stat(absl::string_view(path), &status_form, DefaultOptions()));
  tech::file::StatProto record;
  ASSERT_OK(factory_->Stat(path, &record, DefaultOptions()));
  EXPECT_EQ(legacy.length, 5);
  EXPECT_EQ(status_form.length, 5);
  EXPECT_EQ(record.length(), 5);
  EXPECT_EQ(legacy.mtime, status_form.mtime);
  EXPECT_EQ(legacy.mode, status_form.mode);
  EXPECT_FALSE(legacy.IsDirectory());

  FileStat directory;
  ASSERT_TRUE(factory_->Stat(dir_.path().c_str(), &directory, nullptr));
  EXPECT_TRUE(directory.IsDirectory());
  // A null stat is accepted by the status form, which then only reports whether the stat succeeds.
  // The cast is needed to choose between the FileStat and StatProto overloads.
  EXPECT_OK(
      factory_->Stat(absl::string_view(path), static_cast<FileStat*>(nullptr), DefaultOptions()));
}

TEST_F(FileFactoryTest, LegacyStatRecordsInTheOperationOnly) {
  const std::string missing = dir_.Path("missing");
  LogCapture log;
  FileStat stat;
  // With a null operation the failure shows in the result alone; unlike the owner setter, for
  // example, this form logs no error.
  EXPECT_FALSE(factory_->Stat(missing.c_str(), &stat, nullptr));
  EXPECT_THAT(log.Messages(absl::LogSeverity::kError), IsEmpty());
  FileOperation op;
  EXPECT_FALSE(factory_->Stat(missing.c_str(), &stat, &op));
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kNotFound));
  // The operation ends as DONE although the stat failed: the state tells that the call has
  // finished, and the status how.
  EXPECT_EQ(op.state(), FileOperation::DONE);
}

TEST_F(FileFactoryTest, MatchStatAppendsNamesAndStatsTogether) {
  dir_.Write("a", "1");
  dir_.Write("b", "22");
  const std::string pattern = dir_.Path("*");

  // One name and one stat are already present, to show that both lists are appended to and not
  // replaced.
  std::vector<std::string> names = {"kept"};
  std::vector<FileStat> stats(1);
  ASSERT_TRUE(factory_->MatchStat(pattern, &names, &stats, 0, 0, nullptr));
  EXPECT_THAT(names, ElementsAre("kept", dir_.Path("a"), dir_.Path("b")));
  // A mask of 0 asks for names alone, so the two matches leave the single earlier stat as it was.
  EXPECT_EQ(stats.size(), 1u);

  ASSERT_TRUE(factory_->MatchStat(pattern, &names, &stats, 0, tech::file::STAT_LENGTH, nullptr));
  // One earlier stat and two new ones make three, so indexes 1 and 2 belong to "a" and "b". The
  // names were not cleared and now hold both rounds of matches.
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[1].length, 1);
  EXPECT_EQ(stats[2].length, 2);

  factory_->FailStatsOf(dir_.Path("b"));
  names.clear();
  stats.clear();
  FileOperation op;
  // "a" can still be statted, but the failure of "b" withholds both names and both stats, so the
  // caller's lists never get out of step.
  EXPECT_FALSE(factory_->MatchStat(pattern, &names, &stats, 0, tech::file::STAT_LENGTH, &op));
  EXPECT_THAT(names, IsEmpty());
  EXPECT_THAT(stats, IsEmpty());
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kDataLoss));
}

TEST_F(FileFactoryTest, MatchDeliversUntilStoppedAndSharesOneEmptyStat) {
  dir_.Write("a", "1");
  dir_.Write("b", "22");
  dir_.Write(".hidden", "");
  const std::string pattern = dir_.Path("*");

  std::vector<std::string> names;
  // The type of the lambda's second parameter selects the FileStat overload of Match over the
  // StatProto one.
  ASSERT_OK(factory_->Match(
      pattern,
      [&](absl::string_view name, const FileStat*, bool* stop) {
        names.emplace_back(name);
        *stop = true;
      },
      DefaultOptions()));
  // Setting the flag on the first name ends the delivery, so "b" is not reported.
  EXPECT_THAT(names, ElementsAre(dir_.Path("a")));

  Options options;
  // With no stat fields requested, the callback still gets a non-null stat, whose length of -1
  // marks it as unfilled.
  options.mutable_stat_options()->set_stat_mask(0);
  options.mutable_match_options()->set_match_leading_dot(true);
  std::vector<const FileStat*> stats;
  names.clear();
  ASSERT_OK(factory_->Match(
      pattern,
      [&](absl::string_view name, const FileStat* stat, bool*) {
        names.emplace_back(name);
        // The pointers are kept only to compare addresses after the call; they must not be
        // dereferenced then, as the stat need not outlive Match.
        stats.push_back(stat);
        EXPECT_EQ(stat->length, -1);
      },
      options));
  // Like glob, the local factory lists "." and ".." when wildcards match a leading period.
  EXPECT_THAT(names,
              ::testing::UnorderedElementsAre(dir_.Path("."), dir_.Path(".."), dir_.Path(".hidden"),
                                              dir_.Path("a"), dir_.Path("b")));
  ASSERT_EQ(stats.size(), 5u);
  for (const FileStat* stat : stats) EXPECT_EQ(stat, stats[0]);
}

TEST_F(FileFactoryTest, LegacyBulkFormsKeepTheFirstFailure) {
  // Starts with a stale entry, to show that the results are replaced even when there are no paths.
  std::vector<bool> results = {true};
  std::vector<FileStat> stats;
  EXPECT_TRUE(factory_->BulkStat(std::vector<std::string>(), &results, &stats, nullptr));
  EXPECT_THAT(results, IsEmpty());

  dir_.Write("a", "");
  dir_.Write("d", "");
  const std::vector<std::string> paths = {dir_.Path("a"), dir_.Path("b"), dir_.Path("c"),
                                          dir_.Path("d")};
  FileOperation op;
  EXPECT_FALSE(factory_->BulkStat(paths, &results, &stats, &op));
  // "b" and "c" are missing, yet "d" is still statted: a failure does not end the loop. The
  // operation keeps the error of "b", the first in path order.
  EXPECT_THAT(results, ElementsAre(true, false, false, true));
  // Failed paths get an entry too, so stats[i] always belongs to paths[i].
  EXPECT_EQ(stats.size(), 4u);
  EXPECT_THAT(op.status().message(), HasSubstr(dir_.Path("b")));
  // The caller's operation takes over the status but is not itself started, in contrast to a
  // single Stat, which leaves it DONE.
  EXPECT_EQ(op.state(), FileOperation::NOT_STARTED);
}

TEST_F(FileFactoryTest, LegacyBulkDeleteRunsUnderTheOperationDeadline) {
  dir_.Write("a", "");
  const absl::Time deadline = absl::Now() + absl::Hours(1);
  FileOperation op;
  op.set_deadline(deadline);
  std::vector<bool> results;
  EXPECT_FALSE(factory_->BulkDelete({dir_.Path("a"), dir_.Path("missing")}, &results, &op));
  EXPECT_THAT(results, ElementsAre(true, false));
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kNotFound));
  EXPECT_FALSE(dir_.Exists("a"));
  // The operation's deadline reaches the factory through the thread's context. It is seen twice,
  // once per path, so the missing file was also tried under it.
  EXPECT_THAT(testing::LocalFileFactory::Installed()->TakeDeleteDeadlines(),
              ElementsAre(deadline, deadline));
  // The thread's own deadline must be back afterwards, or later unrelated calls on this thread
  // would inherit the limit of one hour.
  EXPECT_EQ(ThreadContext::Current()->deadline(), absl::InfiniteFuture());
}

// The bulk setters send each path to its own factory, here the registered local one, which sets
// permissions and nothing else.
TEST_F(FileFactoryTest, LegacyBulkSettersReachEveryPath) {
  dir_.Write("a", "");
  dir_.Write("c", "");
  const std::vector<std::string> paths = {dir_.Path("a"), dir_.Path("missing"), dir_.Path("c")};
  std::vector<bool> results;
  LogCapture log;
  EXPECT_FALSE(factory_->BulkSetPermissions(paths, 0600, &results));
  EXPECT_THAT(results, ElementsAre(true, false, true));
  for (const char* name : {"a", "c"}) {
    FileStat stat;
    ASSERT_TRUE(factory_->Stat(dir_.Path(name).c_str(), &stat, nullptr));
    // The mask drops the file type bits of the mode and keeps the permission bits.
    EXPECT_EQ(stat.mode & 07777, 0600u) << name;
  }
  // The results may be null when the caller needs just the overall answer.
  EXPECT_TRUE(factory_->BulkSetPermissions({dir_.Path("a")}, 0640, nullptr));
  EXPECT_FALSE(factory_->BulkSetGroup(paths, "g", &results));
  EXPECT_THAT(results, ElementsAre(false, false, false));
  // Those two keep their failures in private operations; the owner's are logged.
  EXPECT_THAT(log.Messages(absl::LogSeverity::kError), IsEmpty());
  EXPECT_FALSE(factory_->BulkSetOwner(paths, "o", &results));
  EXPECT_THAT(results, ElementsAre(false, false, false));
  // One error per path, because this form has no operation to hold a failure.
  EXPECT_EQ(log.Messages(absl::LogSeverity::kError).size(), 3u);

  // The default attribute word and an empty group change nothing, and succeed.
  EXPECT_TRUE(factory_->BulkSetAttributes(paths, kDefaultAttributes, &results));
  EXPECT_THAT(results, ElementsAre(true, true, true));
  EXPECT_TRUE(factory_->BulkSetGroup(paths, "", &results));
  EXPECT_THAT(results, ElementsAre(true, true, true));
  // 8 is a supported bit, so it passes the check of the word; the failure comes from the factory,
  // which cannot store attributes.
  EXPECT_FALSE(factory_->BulkSetAttributes(paths, 8, &results));
  EXPECT_THAT(results, ElementsAre(false, false, false));

  // Both calls run, in this order, before the loop body, so the results are seen as the second
  // call left them. No paths means success.
  for (const bool all : {factory_->BulkSetAttributes({}, 8, &results),
                         factory_->BulkSetProperties({}, PropertyRecord(), &results, nullptr)}) {
    EXPECT_TRUE(all);
    EXPECT_THAT(results, IsEmpty());
  }
}

// Each path starts from a clear copy of the caller's operation, and the first failure stays.
TEST_F(FileFactoryTest, LegacyBulkSettersKeepTheFirstFailingPath) {
  dir_.Write("a", "");
  const std::vector<std::string> paths = {dir_.Path("a"), dir_.Path("b"), dir_.Path("c")};
  std::vector<bool> results;
  FileOperation op;
  // An old failure in the operation must not be taken for the first failure of this run.
  op.set_status(util::AbortedError("before"));
  EXPECT_FALSE(factory_->BulkSetProperties(paths, PropertyRecord(), &results, &op));
  EXPECT_THAT(results, ElementsAre(false, false, false));
  EXPECT_THAT(op.status(),
              StatusIs(absl::StatusCode::kUnimplemented, "No properties for " + paths[0]));

  op.set_status(util::AbortedError("before"));
  // 41 is 32 + 8 + 1, and bit 1 is not supported, so the word is refused as a whole.
  EXPECT_FALSE(factory_->BulkSetAttributes(paths, 41, nullptr, &op));
  EXPECT_THAT(op.status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Cannot set \"" + paths[0] + "\" with unsupported attributes: 41"));
  // The operation still holds the previous error on entry; the result depends on the paths alone.
  EXPECT_TRUE(factory_->BulkSetAttributes(paths, kDefaultAttributes, nullptr, &op));
}

TEST_F(FileFactoryTest, OpenWithCreationValuesOnlyWhenNoneIsSet) {
  dir_.Write("f", "x");
  const std::string path = dir_.Path("f");
  // Two unset values and empty attributes amount to a plain open, as does a default CreationRecord
  // below.
  File* file = factory_->Open(path.c_str(), "r", kUnsetCreationValue, kUnsetCreationValue, "");
  ASSERT_NE(file, nullptr);
  EXPECT_OK(file->Close(DefaultOptions()));
  file = factory_->Open(path.c_str(), "r", CreationRecord());
  ASSERT_NE(file, nullptr);
  EXPECT_OK(file->Close(DefaultOptions()));

  LogCapture log;
  // Permissions alone are enough to refuse the open, even for reading an existing file. The form
  // has no operation, so the reason goes to the log.
  EXPECT_EQ(factory_->Open(path.c_str(), "r", 0644, kUnsetCreationValue, nullptr), nullptr);
  EXPECT_THAT(log.Messages(absl::LogSeverity::kError),
              ElementsAre(HasSubstr("Cannot set group or attributes/permissions for file \"" +
                                    path + "\"")));
}

TEST_F(FileFactoryTest, SetAttributesChecksTheWordFirst) {
  LogCapture log;
  EXPECT_TRUE(factory_->SetAttributes("/p", kDefaultAttributes));
  EXPECT_THAT(log.Messages(absl::LogSeverity::kInfo),
              ElementsAre("Ignored attempts to set \"/p\" to default  attributes"));
  EXPECT_THAT(factory_->set_stats(), IsEmpty());

  FileOperation op;
  EXPECT_FALSE(factory_->SetAttributes("/p", 41, &op));
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kInvalidArgument,
                                    "Cannot set \"/p\" with unsupported attributes: 41"));
  EXPECT_THAT(factory_->set_stats(), IsEmpty());

  EXPECT_TRUE(factory_->SetAttributes("/p", 40, &op));
  const auto calls = factory_->set_stats();
  ASSERT_EQ(calls.size(), 1u);
  // 40 is 32 + 8 in the attribute word. The mask has a numbering of its own: 56 is 8 + 16 + 32,
  // three mask bits, while just two attributes are true in the record.
  EXPECT_EQ(calls[0].mask, 56u);
  EXPECT_TRUE(calls[0].stat.attribute_8());
  EXPECT_TRUE(calls[0].stat.attribute_32());
  EXPECT_FALSE(calls[0].stat.attribute_2());
}

TEST_F(FileFactoryTest, SettersBuildOneSetStatEach) {
  EXPECT_TRUE(factory_->SetGroup("/p", ""));
  EXPECT_TRUE(factory_->SetGroup("/p", nullptr));
  EXPECT_THAT(factory_->set_stats(), IsEmpty());
  EXPECT_TRUE(factory_->SetGroup("/p", "g"));
  EXPECT_TRUE(factory_->SetOwner("/p", "o"));
  EXPECT_TRUE(factory_->SetPermissions("/p", 0600));
  const auto calls = factory_->set_stats();
  ASSERT_EQ(calls.size(), 3u);
  // Each setter names a single mask bit, so a factory that honours the mask leaves the other
  // fields of the file alone.
  EXPECT_EQ(calls[0].mask, 128u);
  EXPECT_EQ(calls[0].stat.group(), "g");
  EXPECT_EQ(calls[1].mask, 64u);
  EXPECT_EQ(calls[1].stat.owner(), "o");
  EXPECT_EQ(calls[2].mask, 256u);
  EXPECT_EQ(calls[2].stat.permissions(), 0600u);
}

TEST_F(FileFactoryTest, ExistsTakesWildcardsLiterally) {
  dir_.Write("ab", "");
  dir_.Write("x[1]", "");
  EXPECT_TRUE(factory_->Exists(dir_.Path("ab").c_str(), nullptr));
  // As a pattern this would match "ab"; as a name it does not exist yet.
  EXPECT_FALSE(factory_->Exists(dir_.Path("a*").c_str(), nullptr));
  EXPECT_FALSE(factory_->Exists(dir_.Path("a?").c_str(), nullptr));
  // The reverse case: read as a pattern, "x[1]" would match "x1" and not the file that bears this
  // name.
  EXPECT_TRUE(factory_->Exists(dir_.Path("x[1]").c_str(), nullptr));
  dir_.Write("a*", "");
  EXPECT_TRUE(factory_->Exists(dir_.Path("a*").c_str(), nullptr));
}

TEST_F(FileFactoryTest, DeleteDirStartsAndFinishesItsOperation) {
  dir_.MakeDir("d");
  FileOperation op;
  EXPECT_TRUE(factory_->DeleteDir(dir_.Path("d"), &op));
  EXPECT_EQ(op.state(), FileOperation::DONE);
  EXPECT_FALSE(dir_.Exists("d"));
  EXPECT_FALSE(factory_->DeleteDir(dir_.Path("d"), &op));
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kNotFound));
}

TEST_F(FileFactoryTest, SnapshotIsNotSupported) {
  LogCapture log;
  EXPECT_FALSE(factory_->Snapshot("/s", "/t", 1, 2));
  FileOperation op;
  EXPECT_FALSE(factory_->Snapshot("/s", "/t", tech::file::SnapshotOptions(), &op));
  // The operation gets a bare UNKNOWN without text; the explanation is in the log, once for each
  // legacy call. The status form carries it in its status.
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kUnknown, ""));
  EXPECT_THAT(
      log.Messages(absl::LogSeverity::kError),
      ElementsAre("Snapshot() not implemented for /s", "Snapshot() not implemented for /s"));
  EXPECT_THAT(
      factory_->Snapshot(absl::string_view("/s"), "/t", DefaultOptions()),
      StatusIs(absl::StatusCode::kUnimplemented, "New-style Snapshot() not implemented for /s"));
}

TEST_F(FileFactoryTest, AsynchronousFormsAreFatal) {
  // The statement runs in a child process, so the abort does not end the test run. The expected
  // text is a regular expression, hence the escaped star.
  EXPECT_DEATH(factory_->MatchAsync("/p*", nullptr),
               "MatchAsync not supported on files like: /p\\*");
  EXPECT_DEATH(factory_->StatAsync("/p", nullptr), "StatAsync not supported on files like: /p");
}

}  // namespace
}  // namespace file
