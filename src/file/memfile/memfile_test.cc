/*
 * Exercises the in-memory file system through its registration functions and the FileFactory
 * interface. The factory and its tables last as long as the process, so MemFactory runs start-up
 * before it looks the factory up, and the fixture unregisters what a test has served. Most tests
 * serve a few files, act on factory_ and compare with fixed values; the glob test compares with
 * what the local file system finds. What holds before start-up is checked in a fresh process.
 */
#include "file/memfile/memfile.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "absl/log/check.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/testing/fresh_process.h"
#include "file/base/factory_registry.h"
#include "file/base/file_factory.h"
#include "file/base/testing/local_file_factory.h"
#include "file/base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "tests/support/status_matchers.h"

namespace file {
namespace {

using ::file::testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Finds the factory by path prefix, as the concrete class is local to its source file. The 9 is
// the length of "/memfile/". Start-up has to come first, or there would be no factory to find.
FileFactory* MemFactory() {
  testing::StartUp();
  FileFactory* factory = nullptr;
  CHECK(FileFactory::FindFactory("/memfile/", 9, &factory, nullptr, DefaultOptions()).ok());
  return factory;
}

std::string ReadAll(File* file) {
  std::string contents;
  // Smaller than most of the test contents, so that a file takes several reads and the reader's
  // position is tested as well.
  char buffer[3];
  for (;;) {
    absl::StatusOr<int64_t> count = file->Read(buffer, sizeof(buffer));
    CHECK(count.ok()) << count.status();
    // Only a count of 0 marks the end; a short read such as the last 2 of 8 bytes does not. The
    // file stays open, and closing it is up to the caller.
    if (*count == 0) return contents;
    contents.append(buffer, static_cast<size_t>(*count));
  }
}

std::vector<std::string> Matches(FileFactory* factory, const std::string& pattern, int flags = 0) {
  std::vector<std::string> matches;
  EXPECT_TRUE(factory->ExtendedMatch(pattern.c_str(), &matches, flags, nullptr));
  return matches;
}

// The file table belongs to the process: each test takes back the files it served.
class MemFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Errors are expected here: a test may have unregistered the path itself, and a path served
    // twice is listed twice.
    for (const std::string& path : served_) UnregisterMemFile(path).IgnoreError();
  }

  // Notes the path before registering it, so that it is cleaned up whatever the outcome. Not for
  // use from several threads, since served_ has no lock.
  absl::Status Serve(const std::string& path, std::string contents) {
    served_.push_back(path);
    return RegisterMemFile(path, std::move(contents));
  }

  // Initialised before the test body runs, which also makes sure that start-up is done before the
  // first Serve.
  FileFactory* factory_ = MemFactory();

 private:
  std::vector<std::string> served_;
};

// Needs a process of its own, because start-up happens once per process and another test may
// already have triggered it. The file it registers goes away with that process.
TEST(MemFileStartUpTest, IsEmptyAndClosedUntilStartUp) {
  ::test::InFreshProcess([] {
    EXPECT_THAT(RegisterMemFile("/memfile/a", "x"),
                StatusIs(absl::StatusCode::kFailedPrecondition));
    testing::StartUp();
    EXPECT_OK(RegisterMemFile("/memfile/a", "x"));
  });
}

// Start-up has already registered the factory, so the direct call is the second one and must die.
// The message is matched as a regular expression, hence the escaped question mark.
TEST(MemFileStartUpTest, RegistersTheFactoryOnce) {
  testing::StartUp();
  EXPECT_DEATH(RegisterMemFileFactory(),
               "mem_file_factory already registered. Did you call InitOrvane already\\?");
}

TEST(CanonicalMemFilePathTest, CleansTheRestOnly) {
  EXPECT_EQ(CanonicalMemFilePath("/memfile//a/./b"), "/memfile/a/b");
  EXPECT_EQ(CanonicalMemFilePath("/memfile/a/../b/"), "/memfile/b");
  EXPECT_EQ(CanonicalMemFilePath("/memfile"), "/memfile");
  // Capturing starts just before the one path outside /memfile, which must come back unchanged,
  // double slash included, and leave exactly one error in the log.
  LogCapture log;
  EXPECT_EQ(CanonicalMemFilePath("/data//x"), "/data//x");
  EXPECT_THAT(log.Messages(absl::LogSeverity::kError),
              ElementsAre("Registering/unregistering memfile without /memfile/ prefix. /data//x"));
}

// Registration and Open clean paths alike, so "a//b" is served as "a/b", is found through
// "//a/./b" and blocks a second "a/b". Case is kept: "A" is a file of its own and "a/B" does not
// exist.
TEST_F(MemFileTest, OpensRegisteredFilesByCanonicalPathAndReadsThemBack) {
  ASSERT_OK(Serve("/memfile/a//b", "contents"));
  ASSERT_OK(Serve("/memfile/A", "upper"));
  EXPECT_THAT(Serve("/memfile/a/b", "again"), StatusIs(absl::StatusCode::kAlreadyExists));

  File* file = nullptr;
  ASSERT_OK(factory_->Open("/memfile//a/./b", "r", &file, DefaultOptions()));
  EXPECT_EQ(ReadAll(file), "contents");
  EXPECT_OK(file->Close(DefaultOptions()));
  ASSERT_OK(factory_->Open("/memfile/A", "rb", &file, DefaultOptions()));
  EXPECT_EQ(ReadAll(file), "upper");
  EXPECT_OK(file->Close(DefaultOptions()));

  // A marker value that is compared but never dereferenced. It shows that a failed Open leaves the
  // output pointer alone.
  File* untouched = reinterpret_cast<File*>(1);
  EXPECT_THAT(factory_->Open("/memfile/a/B", "r", &untouched, DefaultOptions()),
              StatusIs(absl::StatusCode::kNotFound, "File not found: /memfile/a/B"));
  EXPECT_EQ(untouched, reinterpret_cast<File*>(1));
  // Only Open canonicalises.
  EXPECT_THAT(factory_->Stat("/memfile//a/./b", static_cast<tech::file::StatProto*>(nullptr),
                             DefaultOptions()),
              StatusIs(absl::StatusCode::kNotFound, "/memfile//a/./b not found"));
}

// The overload that returns a status accepts "r", "rb" and "rt", while the one that returns a
// File* accepts "r" alone, so "rb" gives null there.
TEST_F(MemFileTest, OpensForReadingOnly) {
  ASSERT_OK(Serve("/memfile/f", "x"));
  for (const char* mode : {"r", "rb", "rt"}) {
    File* file = nullptr;
    ASSERT_OK(factory_->Open("/memfile/f", mode, &file, DefaultOptions())) << mode;
    EXPECT_OK(file->Close(DefaultOptions()));
  }
  for (const char* mode : {"w", "r+", "rw", ""}) {
    File* file = nullptr;
    EXPECT_THAT(factory_->Open("/memfile/f", mode, &file, DefaultOptions()),
                StatusIs(absl::StatusCode::kInvalidArgument,
                         absl::StrCat("Invalid mode string: ", mode,
                                      ", only read-only modes are supported.")));
  }
  // Captures the log to show that the File* overload fails without an error message, both for a
  // refused mode and for a missing file.
  LogCapture log;
  File* file = factory_->Open("/memfile//f", "r");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file), "x");
  EXPECT_OK(file->Close(DefaultOptions()));
  EXPECT_EQ(factory_->Open("/memfile/f", "rb"), nullptr);
  EXPECT_EQ(factory_->Open("/memfile/missing", "r"), nullptr);
  EXPECT_THAT(log.Messages(absl::LogSeverity::kError), IsEmpty());
}

// An open reader holds its own reference, so it goes on reading "old" after the path has been
// unregistered and served again with "new".
TEST_F(MemFileTest, OpenFilesOutliveTheirUnregistration) {
  ASSERT_OK(Serve("/memfile/f", "old"));
  File* file = nullptr;
  ASSERT_OK(factory_->Open("/memfile/f", "r", &file, DefaultOptions()));
  // Creates a stored stat record. Without it the empty owner at the end would not prove that
  // unregistering forgets such records.
  ASSERT_TRUE(factory_->SetOwner("/memfile/f", "u"));
  ASSERT_OK(UnregisterMemFile("/memfile//f"));
  EXPECT_THAT(UnregisterMemFile("/memfile/f"), StatusIs(absl::StatusCode::kNotFound));
  EXPECT_THAT(
      factory_->Stat("/memfile/f", static_cast<tech::file::StatProto*>(nullptr), DefaultOptions()),
      StatusIs(absl::StatusCode::kNotFound));
  ASSERT_OK(Serve("/memfile/f", "new"));
  EXPECT_EQ(ReadAll(file), "old");
  EXPECT_OK(file->Close(DefaultOptions()));
  tech::file::StatProto stat;
  ASSERT_OK(factory_->Stat("/memfile/f", &stat, DefaultOptions()));
  EXPECT_EQ(stat.owner(), "");
  EXPECT_EQ(stat.length(), 3);
}

// The same files on the host and in memory; the patterns must find the same files. The memory
// has no directories of its own.
TEST_F(MemFileTest, MatchesAsGlobDoes) {
  testing::LocalFileFactory* local = testing::LocalFileFactory::Installed();
  testing::TempDir dir;
  // Includes hidden files and names that themselves contain "[", "]" and "?", so that escaped and
  // unescaped patterns give different results.
  const std::vector<std::string> tree = {"d/x", "d/x2/y", "d/.hidden", "d/a[1]", "e",
                                         "ex",  "d/b?",   "A",         "a.txt",  "d/x2/.z"};
  for (const std::string& name : tree) {
    dir.Write(name, name);
    ASSERT_OK(Serve("/memfile/" + name, name));
  }
  // In the C++ source "\\" is one backslash. "d/a\\[1]" thus asks for the file named a[1],
  // "d/b\\?" for the one named b?, and "d/\\*" for a file named "*", which the tree does not have.
  const std::vector<std::string> patterns = {"d/*",    "d/*/*",    "*",        "e*",      "?",
                                             "d/x",    "d/\\*",    "d/a\\[1]", "d/[ab]*", "*/x*/*",
                                             "d/b\\?", "nothing*", "d/x2/*"};
  for (const std::string& pattern : patterns) {
    for (const int flags : {0, kMatchLeadingPeriod}) {
      SCOPED_TRACE(absl::StrCat(pattern, " with flags ", flags));
      std::vector<std::string> expected;
      for (std::string& path : Matches(local, dir.Path(pattern), flags)) {
        // Cuts off the temporary directory and the slash after it, leaving the name as it stands
        // in `tree`.
        const std::string name = path.substr(dir.path().size() + 1);
        FileStat stat;
        ASSERT_TRUE(local->Stat(path.c_str(), &stat, nullptr));
        if (!stat.IsDirectory()) {
          expected.push_back("/memfile/" + name);
        }
      }
      // The in-memory factory reports names in the byte order of its map, so the host's list is
      // sorted the same way before the two are compared.
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(Matches(factory_, "/memfile/" + pattern, flags), expected);
    }
  }
}

// A wildcard does not cross a slash, which rules out d/x/y, and skips a leading period unless
// kMatchLeadingPeriod is given. With the flag ".hidden" comes first, as "." sorts before "x".
TEST_F(MemFileTest, ExtendedMatchAppendsInKeyOrder) {
  ASSERT_OK(Serve("/memfile/d/x", ""));
  ASSERT_OK(Serve("/memfile/d/x/y", ""));
  ASSERT_OK(Serve("/memfile/d/.hidden", ""));
  // The entry already in the vector must survive, since matches are appended and the vector is not
  // cleared.
  std::vector<std::string> matches = {"kept"};
  EXPECT_TRUE(factory_->ExtendedMatch("/memfile/d/*", &matches, 0, nullptr));
  EXPECT_THAT(matches, ElementsAre("kept", "/memfile/d/x"));
  EXPECT_THAT(Matches(factory_, "/memfile/d/*", kMatchLeadingPeriod),
              ElementsAre("/memfile/d/.hidden", "/memfile/d/x"));
  // Without a wildcard the whole pattern is the search prefix. "/memfile/d/x/y" begins with it
  // too, and only fnmatch rejects that name.
  EXPECT_THAT(Matches(factory_, "/memfile/d/x"), ElementsAre("/memfile/d/x"));
  EXPECT_THAT(Matches(factory_, "/memfile/none*"), IsEmpty());
  EXPECT_FALSE(factory_->ExtendedMatchCore(nullptr, &matches, 0, nullptr));
  EXPECT_FALSE(factory_->ExtendedMatchCore("/memfile/*", nullptr, 0, nullptr));
}

// The callback registers files while Match is running, which would deadlock if Match still held
// the factory's mutex at that point.
TEST_F(MemFileTest, MatchSeesWhatItsCallbackRegisters) {
  ASSERT_OK(Serve("/memfile/m/a", "1"));
  ASSERT_OK(Serve("/memfile/m/c", "333"));
  std::vector<std::string> names;
  std::vector<int64_t> lengths;
  // Lets the callback register its files once; on the second walk the same paths would fail as
  // already registered.
  bool registered = false;
  const FileFactory::StatProtoCallback record =
      [&](absl::string_view name, const absl::StatusOr<tech::file::StatProto>& stat, bool*) {
        ASSERT_OK(stat.status());
        names.emplace_back(name);
        lengths.push_back(stat->length());
        if (name == "/memfile/m/a" && !registered) {
          registered = true;
          EXPECT_OK(Serve("/memfile/m/b", "22"));
          // "0" sorts before "a", the name being visited, so this walk has already passed its
          // place and does not report it. "b" lies ahead and is reported.
          EXPECT_OK(Serve("/memfile/m/0", ""));
        }
      };
  ASSERT_OK(factory_->Match("/memfile/m/*", record, DefaultOptions()));
  EXPECT_THAT(names, ElementsAre("/memfile/m/a", "/memfile/m/b", "/memfile/m/c"));
  EXPECT_THAT(lengths, ElementsAre(1, 2, 3));

  Options no_stats;
  no_stats.mutable_stat_options()->set_stat_mask(0);
  names.clear();
  lengths.clear();
  ASSERT_OK(factory_->Match("/memfile/m/*", record, no_stats));
  // The file named "0", missed by the first walk, now makes four. Their lengths read as 0 because
  // a stat mask of 0 yields empty records.
  EXPECT_EQ(names.size(), 4u);
  EXPECT_THAT(lengths, ElementsAre(0, 0, 0, 0));

  names.clear();
  ASSERT_OK(factory_->Match(
      "/memfile/m/*",
      [&](absl::string_view name, const absl::StatusOr<tech::file::StatProto>&, bool* stop) {
        names.emplace_back(name);
        *stop = true;
      },
      DefaultOptions()));
  EXPECT_THAT(names, ElementsAre("/memfile/m/0"));
}

// Before a change the record is built from the defaults and the size of the contents. The first
// SetStat stores a copy of it, in which only the named field differs.
TEST_F(MemFileTest, StatsADefaultRecordUntilOneIsSet) {
  ASSERT_OK(Serve("/memfile/s", "12345"));
  tech::file::StatProto stat;
  ASSERT_OK(factory_->Stat("/memfile/s", &stat, DefaultOptions()));
  EXPECT_EQ(stat.file_id(), "0");
  EXPECT_EQ(stat.length(), 5);
  EXPECT_EQ(stat.type(), tech::file::StatProto::FILE);
  EXPECT_EQ(stat.permissions(), 0666u);
  // These fields are zero or false yet present, which is not the same as unset; fixed32_11 is
  // truly unset.
  EXPECT_TRUE(stat.has_time_nanos() && stat.has_int32_15() && stat.has_attribute_8());
  EXPECT_FALSE(stat.has_fixed32_11());

  tech::file::StatProto owner;
  owner.set_owner("u");
  ASSERT_OK(factory_->SetStat("/memfile/s", tech::file::STAT_OWNER, owner, DefaultOptions()));
  tech::file::StatProto after;
  ASSERT_OK(factory_->Stat("/memfile/s", &after, DefaultOptions()));
  stat.set_owner("u");
  // Comparing the serialized bytes covers the whole record at once, including which fields are
  // present, so a stray change beside the owner would show.
  EXPECT_EQ(after.SerializeAsString(), stat.SerializeAsString());

  FileStat plain;
  ASSERT_TRUE(factory_->Stat("/memfile/s", &plain, nullptr));
  EXPECT_EQ(plain.owner, "u");
  EXPECT_EQ(plain.length, 5);
}

TEST_F(MemFileTest, SetStatCopiesOnlyTheSettableFields) {
  ASSERT_OK(Serve("/memfile/s", "x"));
  // Each value is a single bit outside the settable mask. The path does not exist, so getting
  // UNIMPLEMENTED and not NOT_FOUND shows that the mask is checked first.
  for (const int mask : {2, 4, 1 << 20, 1 << 24, 1 << 30}) {
    EXPECT_THAT(factory_->SetStat("/memfile/missing", static_cast<tech::file::StatMask>(mask),
                                  tech::file::StatProto(), DefaultOptions()),
                StatusIs(absl::StatusCode::kUnimplemented,
                         absl::StrCat("Unsupported property requested in SetStat mask: ", mask)));
  }
  // An empty mask has no unsupported bit, so the call goes on to the lookup and fails there.
  EXPECT_THAT(factory_->SetStat("/memfile/missing", static_cast<tech::file::StatMask>(0),
                                tech::file::StatProto(), DefaultOptions()),
              StatusIs(absl::StatusCode::kNotFound, "Path not found"));

  tech::file::StatProto source;
  source.set_file_id("7");
  source.set_owner("o");
  source.set_group("g");
  source.set_permissions(0600);
  source.set_fixed32_11(11);
  source.set_string_12("s12");
  source.set_string_14("s14");
  source.set_int64_17(17);
  source.set_int32_19(19);
  source.mutable_content_properties()->set_string_1("c");
  source.set_is_fifo(true);
  source.set_length(99);  // Not settable: stays.
  const auto all = static_cast<tech::file::StatMask>(0xEFFFF9);
  ASSERT_OK(factory_->SetStat("/memfile/s", all, source, DefaultOptions()));
  tech::file::StatProto stored;
  ASSERT_OK(factory_->Stat("/memfile/s", &stored, DefaultOptions()));
  EXPECT_EQ(stored.file_id(), "7");
  EXPECT_EQ(stored.owner(), "o");
  EXPECT_EQ(stored.group(), "g");
  EXPECT_EQ(stored.permissions(), 0600u);
  EXPECT_EQ(stored.fixed32_11(), 11u);
  EXPECT_EQ(stored.string_12(), "s12");
  EXPECT_EQ(stored.string_14(), "s14");
  EXPECT_EQ(stored.int64_17(), 17);
  EXPECT_EQ(stored.int32_19(), 19);
  EXPECT_EQ(stored.content_properties().string_1(), "c");
  EXPECT_TRUE(stored.is_fifo());
  // The file holds the one byte "x", and the 99 in the source has no bit in the mask to carry it
  // over.
  EXPECT_EQ(stored.length(), 1);
  // Named but unset in the source: copied as the default and present.
  EXPECT_TRUE(stored.has_int32_18());
  EXPECT_EQ(stored.int32_18(), 0);
  EXPECT_TRUE(stored.has_space_usage());
}

TEST_F(MemFileTest, SetsTimesAndPropertiesThroughSetStat) {
  ASSERT_OK(Serve("/memfile/t", "x"));
  EXPECT_TRUE(factory_->SetModificationTime("/memfile/t", 100));
  EXPECT_FALSE(factory_->SetModificationTime("/memfile/none", 100));
  tech::file::StatProto stat;
  ASSERT_OK(factory_->Stat("/memfile/t", &stat, DefaultOptions()));
  // 100 seconds are stored as nanoseconds; the plain FileStat below gives them back as seconds.
  EXPECT_EQ(stat.time_nanos(), 100'000'000'000);
  FileStat plain;
  ASSERT_TRUE(factory_->Stat("/memfile/t", &plain, nullptr));
  EXPECT_EQ(plain.mtime, 100);

  PropertyRecord properties;
  // Stands for the default permissions. The mode is set to 0600 first, so that the 438 read later,
  // which is octal 0666, must have been written by SetProperties.
  properties.permissions = kUnsetCreationValue;
  properties.group = "g";
  properties.attributes = 8;
  properties.time_seconds = 5;
  properties.string_25 = "s";
  ASSERT_TRUE(factory_->SetPermissions("/memfile/t", 0600));
  FileOperation op;
  EXPECT_TRUE(factory_->SetProperties("/memfile/t", properties, &op));
  ASSERT_OK(factory_->Stat("/memfile/t", &stat, DefaultOptions()));
  EXPECT_EQ(stat.permissions(), 438u);
  EXPECT_EQ(stat.group(), "g");
  EXPECT_TRUE(stat.attribute_8());
  // The attributes are written as a group: the value 8 turns attribute_8 on, and attribute_32 is
  // stored as false.
  EXPECT_FALSE(stat.attribute_32());
  EXPECT_EQ(stat.time_nanos(), 5'000'000'000);
  EXPECT_EQ(stat.string_25(), "s");
  // The failure arrives twice, as the false result and as the status in `op`, which carries
  // SetStat's message.
  EXPECT_FALSE(factory_->SetProperties("/memfile/none", properties, &op));
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kNotFound, "Path not found"));
}

// Starts from zero, so it depends on earlier tests having removed their files. One byte already
// counts as 1 KiB, and 1 + 1024 = 1025 bytes round up to 2.
TEST_F(MemFileTest, ReportsItsSizeAsCapacity) {
  int64_t first = -1, second = -1, third = -1;
  EXPECT_TRUE(factory_->GetCapacity("/memfile/", &first, &second, &third));
  EXPECT_EQ(std::vector<int64_t>({first, second, third}), std::vector<int64_t>({0, 0, 0}));
  ASSERT_OK(Serve("/memfile/one", "x"));
  EXPECT_TRUE(factory_->GetCapacity("/memfile/", &first, &second, &third));
  EXPECT_EQ(std::vector<int64_t>({first, second, third}), std::vector<int64_t>({1, 1, 0}));
  ASSERT_OK(Serve("/memfile/kib", std::string(1024, 'k')));
  EXPECT_TRUE(factory_->GetCapacity("/memfile/", &first, &second, &third));
  EXPECT_EQ(std::vector<int64_t>({first, second, third}), std::vector<int64_t>({2, 2, 0}));

  Capacity capacity;
  // A value left over from the caller, which the call must clear and not merely leave beside the
  // new low part.
  capacity.counters[2].set_high(9);
  ASSERT_OK(factory_->GetCapacity(absl::string_view("/memfile/"), &capacity));
  EXPECT_EQ(capacity.counters[0].low(), 1025u);
  EXPECT_EQ(capacity.counters[1].low(), 1025u);
  EXPECT_FALSE(capacity.counters[1].has_high());
  EXPECT_TRUE(capacity.counters[2].has_low());
  EXPECT_FALSE(capacity.counters[2].has_high());
}

TEST_F(MemFileTest, RefusesEveryChange) {
  ASSERT_OK(Serve("/memfile/f", "x"));
  EXPECT_THAT(factory_->Rename("/memfile/f", "/memfile/g", DefaultOptions()),
              StatusIs(absl::StatusCode::kUnimplemented,
                       "Rename is not implemented for read-only filesystems: /memfile/f"));
  EXPECT_THAT(factory_->CreateDir("/memfile/d", DefaultOptions()),
              StatusIs(absl::StatusCode::kUnimplemented,
                       "CreateDir is not implemented for read-only filesystems: /memfile/d"));
  EXPECT_THAT(factory_->Delete("/memfile/f", DefaultOptions()),
              StatusIs(absl::StatusCode::kUnimplemented,
                       "Delete is not implemented for read-only filesystems: /memfile/f"));
  // Starts with more entries than there are paths, to show that the vector is resized to one
  // status per path: 3 here, then 1 for the rename below.
  std::vector<absl::Status> statuses(5);
  EXPECT_THAT(
      factory_->BulkDelete({"/memfile/f", "/memfile/g", "/memfile/h"}, &statuses, DefaultOptions()),
      StatusIs(absl::StatusCode::kUnimplemented,
               "BulkDelete is not implemented for read-only filesystems"));
  ASSERT_EQ(statuses.size(), 3u);
  for (const absl::Status& status : statuses) {
    EXPECT_THAT(status, StatusIs(absl::StatusCode::kUnimplemented));
  }
  EXPECT_THAT(factory_->BulkRename({"/memfile/f"}, {"/memfile/g"}, &statuses, DefaultOptions()),
              StatusIs(absl::StatusCode::kUnimplemented,
                       "BulkRename is not implemented for read-only filesystems"));
  EXPECT_EQ(statuses.size(), 1u);
  // The recursive delete finds the file and fails to remove it.
  int dir_failures = 0, file_failures = 0;
  FileOperation op;
  factory_->DeleteRecursively("/memfile/f", &dir_failures, &file_failures, &op);
  EXPECT_EQ(file_failures, 1);
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kPermissionDenied));
  EXPECT_TRUE(factory_->Exists("/memfile/f", nullptr));
  // The paths are empty because only the identity of the factory counts.
  EXPECT_TRUE(factory_->IsSameFileSystem("", "", factory_));
  EXPECT_FALSE(factory_->IsSameFileSystem("", "", testing::LocalFileFactory::Installed()));
}

TEST_F(MemFileTest, RecursiveDeleteFailsWithOrWithoutAHostPrefix) {
  ASSERT_OK(Serve("/memfile/f", "x"));
  for (const std::string path : {"/memfile/f", "localhost:/memfile/f"}) {
    // Both spellings must reach the same file and give the same counts.
    SCOPED_TRACE(path);
    // Starting from -1 shows that both counters are really written, including the 0 for
    // directories.
    int dir_failures = -1, file_failures = -1;
    FileOperation op;
    factory_->DeleteRecursively(path, &dir_failures, &file_failures, &op);
    EXPECT_EQ(dir_failures, 0);
    EXPECT_EQ(file_failures, 1);
    EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kPermissionDenied));
  }
  EXPECT_TRUE(factory_->Exists("/memfile/f", nullptr));
}

// The walk would list and stat here but delete there, and miss every failure.
TEST_F(MemFileTest, RecursiveDeleteRefusesAnotherFileSystem) {
  testing::LocalFileFactory::Installed();
  testing::TempDir dir;
  dir.Write("tree/f", "");
  int dir_failures = -1, file_failures = -1;
  FileOperation op;
  factory_->DeleteRecursively(dir.Path("tree"), &dir_failures, &file_failures, &op);
  EXPECT_TRUE(dir.Exists("tree/f"));
  EXPECT_EQ(dir_failures, 0);
  EXPECT_EQ(file_failures, 1);
  // A different code from the PERMISSION_DENIED that the factory's own files give. The host file
  // must still be there, and the refusal counts as one file failure.
  EXPECT_THAT(op.status(), StatusIs(absl::StatusCode::kInvalidArgument));
}

TEST_F(MemFileTest, BulkFormsReachEveryPath) {
  // Runs each bulk call with one path and with up to a thousand. The count is part of the file
  // names, because files from earlier rounds stay served until TearDown.
  for (const int count : {1, 100, 101, 1000}) {
    SCOPED_TRACE(count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back(absl::StrCat("/memfile/bulk", count, "/", i));
      // Leaves exactly one path unserved: index 0 of 1, or 50 of 101. As the only failure, it is
      // the one the overall status must name.
      if (i != count / 2) {
        ASSERT_OK(Serve(names.back(), std::string(i % 5, 'b')));
      }
    }
    const std::vector<absl::string_view> paths(names.begin(), names.end());
    std::vector<absl::Status> statuses;
    std::vector<FileStat> stats;
    const absl::Status stat_result = factory_->BulkStat(paths, &statuses, &stats, DefaultOptions());
    EXPECT_THAT(stat_result, StatusIs(absl::StatusCode::kNotFound,
                                      absl::StrCat(names[count / 2], " not found")));
    std::vector<File*> files;
    EXPECT_THAT(factory_->BulkOpen(paths, "r", &statuses, &files, DefaultOptions()),
                StatusIs(absl::StatusCode::kNotFound));
    for (int i = 0; i < count; ++i) {
      // Results line up with the paths by index. The missing file gives a null entry and does not
      // keep the others from opening.
      ASSERT_EQ(files[i] == nullptr, i == count / 2) << i;
      if (files[i] == nullptr) continue;
      EXPECT_EQ(stats[i].length, i % 5);
      EXPECT_EQ(ReadAll(files[i]), std::string(i % 5, 'b'));
      EXPECT_OK(files[i]->Close(DefaultOptions()));
    }
  }
}

// Each thread works in its own directory, so registrations cannot collide, while all of them share
// the factory's tables and mutex.
TEST_F(MemFileTest, ServesManyThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string path = absl::StrCat("/memfile/t", t, "/", i);
        // Calls RegisterMemFile and not Serve, whose list of paths must not be changed from
        // several threads. The path doubles as the contents, so a mix-up between files would show.
        ASSERT_OK(RegisterMemFile(path, path));
        File* file = nullptr;
        ASSERT_OK(factory_->Open(path, "r", &file, DefaultOptions()));
        std::vector<std::string> matches;
        // Run only to scan the table while other threads change it; the result depends on timing
        // and is not checked.
        factory_->ExtendedMatch("/memfile/*/*", &matches, 0, nullptr);
        ASSERT_OK(UnregisterMemFile(path));
        // Read after the path is gone, so the bytes are held by the reader's reference alone, and
        // the Close that follows releases the last one.
        EXPECT_EQ(ReadAll(file), path);
        EXPECT_OK(file->Close(DefaultOptions()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Checked only after the join, when each thread has unregistered its own files.
  EXPECT_THAT(Matches(factory_, "/memfile/*/*"), IsEmpty());
}

}  // namespace
}  // namespace file
